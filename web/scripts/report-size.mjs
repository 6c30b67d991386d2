// Prints what the first screen costs: the JavaScript and CSS that index.html
// loads before anything else, brotli-compressed, in KiB.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const outDir = process.env.VANTRO_WEB_OUT_DIR ?? 'dist'
const html = readFileSync(join(outDir, 'index.html'), 'utf8')
const refs = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1])
let plain = 0
let packed = 0
for (const ref of new Set(refs)) {
  const bytes = readFileSync(join(outDir, ref))
  plain += bytes.length
  packed += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length
}
const kib = (n) => (n / 1024).toFixed(1)
console.log(`initial JavaScript and CSS: ${kib(plain)} KiB, ${kib(packed)} KiB brotli-compressed (${refs.length} files)`)
