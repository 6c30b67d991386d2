// Prints what a start costs, from Vite's manifest, brotli quality 11, in KiB:
// the sign-in path (the entry chunk, the chunks it imports and their CSS),
// the home path (that plus the home route chunk and its imports), their
// ratio, and the five largest modules on the home path. The manifest and
// the module table are removed afterwards: they are not page files.
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const outDir = process.env.VANTRO_WEB_OUT_DIR ?? 'dist'
const metaDir = join(outDir, '.vite')
const manifest = JSON.parse(readFileSync(join(metaDir, 'manifest.json'), 'utf8'))
const modulesByChunk = existsSync(join(metaDir, 'modules.json'))
  ? JSON.parse(readFileSync(join(metaDir, 'modules.json'), 'utf8'))
  : {}
rmSync(metaDir, { recursive: true, force: true })

const packedSizes = new Map()
function packed(file) {
  if (!packedSizes.has(file)) {
    const bytes = readFileSync(join(outDir, file))
    packedSizes.set(file, brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length)
  }
  return packedSizes.get(file)
}

// A chunk with everything it imports statically, and their CSS.
function closure(keys, files = new Set(), seen = new Set()) {
  for (const key of keys) {
    if (seen.has(key)) continue
    seen.add(key)
    const entry = manifest[key]
    if (!entry) continue
    files.add(entry.file)
    for (const css of entry.css ?? []) files.add(css)
    closure(entry.imports ?? [], files, seen)
  }
  return files
}

const entryKey = Object.keys(manifest).find((key) => manifest[key].isEntry)
if (!entryKey) throw new Error('the manifest names no entry chunk')
const homeKey = Object.keys(manifest).find((key) => /(^|\/)home\/HomePage\.tsx$/.test(key))

// The canvas engine and the reorder list belong to the workspace's own
// chunk: a start that reaches them statically pays for a page it may never
// open, so the build fails.
const WORKSPACE_ONLY = [/(^|\/)node_modules\/konva\//, /(^|\/)node_modules\/react-konva\//, /(^|\/)node_modules\/@dnd-kit\//]
function staticModules(keys, found = new Set(), seen = new Set()) {
  for (const key of keys) {
    if (seen.has(key)) continue
    seen.add(key)
    const entry = manifest[key]
    if (!entry) continue
    found.add(key)
    for (const id of Object.keys(modulesByChunk[entry.file] ?? {})) found.add(id)
    staticModules(entry.imports ?? [], found, seen)
  }
  return found
}
const leaked = [...staticModules([entryKey])].filter((id) => WORKSPACE_ONLY.some((pattern) => pattern.test(id)))
if (leaked.length > 0) {
  console.error('the entry reaches workspace-only modules through static imports:')
  for (const id of leaked.slice(0, 10)) console.error(`  ${id}`)
  process.exit(1)
}

const signInFiles = closure([entryKey])
const homeFiles = closure(homeKey ? [entryKey, homeKey] : [entryKey])
const total = (files) => [...files].reduce((sum, file) => sum + packed(file), 0)
const kib = (bytes) => (bytes / 1024).toFixed(1)

const signIn = total(signInFiles)
const home = total(homeFiles)
console.log(`sign-in path: ${kib(signIn)} KiB (${signInFiles.size} files)`)
console.log(`home path:    ${kib(home)} KiB (${homeFiles.size} files)${homeKey ? '' : ' (no home route chunk in this build)'}`)
console.log(`home / sign-in: ${(home / signIn).toFixed(2)}`)
// English comes with the entry as the fallback; a start in another language
// also loads that language's chunk.
const languages = Object.entries(manifest)
  .filter(([key]) => /locales\/[^/]+\.json$/.test(key))
  .map(([key, entry]) => [key.replace(/^.*locales\//, ''), packed(entry.file)])
  .sort((a, b) => b[1] - a[1])
if (languages.length > 0) {
  const [name, size] = languages[0]
  console.log(`a start in another language adds its texts: at most ${kib(size)} KiB (${name})`)
}

// Sizes as bundled, before minifying: the bundler knows no compressed size
// per module, and the order is what matters here.
const modules = [...homeFiles]
  .flatMap((file) => Object.entries(modulesByChunk[file] ?? {}))
  .sort((a, b) => b[1] - a[1])
  .slice(0, 5)
if (modules.length > 0) {
  console.log('largest modules on the home path (as bundled, before minifying and compression):')
  const root = process.cwd()
  for (const [id, size] of modules) console.log(`  ${kib(size).padStart(7)} KiB  ${id.replace(root + '/', '').replace(/^.*node_modules\//, '')}`)
}
