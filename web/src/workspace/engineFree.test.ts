// @vitest-environment node
// The home page loads the snapshot module and the workspace's pure rules
// without the canvas engine: none of them may reach it, directly or through
// another module they import.
import { readFileSync, existsSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const here = dirname(fileURLToPath(import.meta.url))
const ENGINE = /^(konva|react-konva|@dnd-kit\/)/

function resolveModule(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier)
  for (const candidate of [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`, base]) {
    if (existsSync(candidate) && candidate.match(/\.(ts|tsx|json)$/)) return candidate
  }
  return null
}

// Every bare package a module reaches through its static and dynamic imports.
function packagesReached(entry: string): Set<string> {
  const packages = new Set<string>()
  const seen = new Set<string>()
  const pending = [entry]
  while (pending.length > 0) {
    const file = pending.pop()!
    if (seen.has(file) || file.endsWith('.json')) continue
    seen.add(file)
    const source = readFileSync(file, 'utf8')
    for (const match of source.matchAll(/(?:import|export)[^'"]*?from\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g)) {
      const specifier = match[1] ?? match[2]
      if (specifier.startsWith('.')) {
        const next = resolveModule(file, specifier)
        if (next) pending.push(next)
      } else {
        packages.add(specifier)
      }
    }
  }
  return packages
}

describe('modules without the canvas engine', () => {
  it.each([
    '../shared/workspaceSnapshot/index.ts',
    './timings.ts',
    './canvas/scene/geometry.ts',
    './canvas/placeholderCard.ts',
    './tools/orderedChecks.ts',
    './tools/textEditPrompt.ts',
    './split/splitVideo.ts',
    './mediaSource/pickerRules.ts',
    './mediaSource/MediaSourcePickerDialog.tsx',
    './mediaSource/MediaSourceAddMenu.tsx',
    './placeholders/usePlaceholderTracker.ts',
    './placeholders/restorePlaceholders.ts',
    './placeholders/placeholderDocument.ts',
    './placeholders/placeholderActions.ts',
  ])('%s reaches no engine', (module) => {
    const reached = [...packagesReached(resolve(here, module))]
    expect(reached.filter((name) => ENGINE.test(name))).toEqual([])
  })

  it('follows imports through other modules', () => {
    // The checks reach the translation library only through the shared texts.
    expect(packagesReached(resolve(here, './tools/orderedChecks.ts')).has('i18next')).toBe(true)
  })
})
