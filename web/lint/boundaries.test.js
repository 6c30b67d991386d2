// The page's one road to the network and the native side: the lint config
// refuses fetch and the native call outside the command layer, and lets the
// command layer use both; and the canvas's scene stays plain TypeScript.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { fileURLToPath } from 'node:url'
import { ESLint } from 'eslint'

const eslint = new ESLint({ cwd: fileURLToPath(new URL('..', import.meta.url)) })

const BRIDGE_USE = [
  "import { call, fileAddress } from '../shared/commands/bridge'",
  "export const version = () => call('plugin:app|version')",
  'export const address = fileAddress',
].join('\n')

const cases = [
  { file: 'src/app/Screen.tsx', code: "export const load = () => fetch('/x')", rules: ['no-restricted-globals'] },
  { file: 'src/app/Screen.tsx', code: 'export const request = new XMLHttpRequest()', rules: ['no-restricted-globals'] },
  {
    file: 'src/app/Screen.tsx',
    code: "export const load = () => window.fetch('/x')\nexport const again = () => globalThis.fetch('/x')",
    rules: ['no-restricted-properties', 'no-restricted-properties'],
  },
  { file: 'src/app/Screen.tsx', code: BRIDGE_USE, rules: ['no-restricted-imports'] },
  {
    file: 'src/shared/i18n/extra.ts',
    code: "import { findBridge } from '../commands/bridge'\nexport const kind = () => findBridge().kind",
    rules: ['no-restricted-imports'],
  },
  {
    file: 'src/app/Screen.tsx',
    code: 'export const bridge = () => window.__VANTRO_SHELL__?.bridge',
    rules: ['no-restricted-syntax'],
  },
  // What screens may use: a command module, and the bridge's file addresses.
  {
    file: 'src/app/Screen.tsx',
    code: "import { fileAddress } from '../shared/commands/bridge'\nexport const address = fileAddress",
    rules: [],
  },
  { file: 'src/app/Screen.tsx', code: "import { appVersion } from '../shared/commands/shell'\nexport const v = appVersion", rules: [] },
  // A local name that is not the global is no fetch.
  { file: 'src/app/Screen.tsx', code: 'export function load(fetch: () => void) { fetch() }', rules: [] },
  { file: 'src/shared/commands/extra.ts', code: "export const load = () => fetch('/x')", rules: [] },
  // The cloud client fetches from the cloud, but reaches the native side only through the command layer.
  { file: 'src/shared/cloud/extra.ts', code: "export const load = () => fetch('/x')", rules: [] },
  {
    file: 'src/shared/cloud/extra.ts',
    code: "import { call } from '../commands/bridge'\nexport const v = () => call('x')",
    rules: ['no-restricted-imports'],
  },
  {
    file: 'src/shared/commands/extra.ts',
    code: "import { call } from './bridge'\nexport const v = () => call('x') || window.__VANTRO_SHELL__",
    rules: [],
  },
]

// The canvas's scene is plain TypeScript; its view may draw with Konva.
const sceneCases = [
  { file: 'src/workspace/canvas/scene/extra.ts', code: "import Konva from 'konva'\nexport const stage = Konva.Stage", rules: ['no-restricted-imports'] },
  { file: 'src/workspace/canvas/scene/extra.ts', code: "import { useState } from 'react'\nexport const hook = useState", rules: ['no-restricted-imports'] },
  { file: 'src/workspace/canvas/scene/extra.ts', code: "import { SceneView } from '../view/SceneView'\nexport const view = SceneView", rules: ['no-restricted-imports'] },
  { file: 'src/workspace/canvas/scene/extra.ts', code: 'export const width = () => window.innerWidth', rules: ['no-restricted-globals'] },
  { file: 'src/workspace/canvas/scene/extra.ts', code: "export const load = () => fetch('/x')", rules: ['no-restricted-globals'] },
  { file: 'src/workspace/canvas/scene/extra.ts', code: "import { boundingBox } from '../geometry'\nexport const box = boundingBox", rules: [] },
  { file: 'src/workspace/canvas/view/extra.ts', code: "import Konva from 'konva'\nexport const stage = Konva.Stage", rules: [] },
]

async function expectRules(cases) {
  for (const { file, code, rules } of cases) {
    const [result] = await eslint.lintText(code, { filePath: file })
    assert.deepEqual(
      result.messages.map((message) => message.ruleId),
      rules,
      `${file}: ${code}\n${result.messages.map((message) => message.message).join('\n')}`,
    )
  }
}

test('fetch and the native call stay in the command layer', () => expectRules(cases))

test('the canvas scene imports no React, Konva, page or command', () => expectRules(sceneCases))
