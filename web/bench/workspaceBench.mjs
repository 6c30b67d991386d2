// What the product workspace benchmarks share: figures, a folder of
// distinct pictures, a product whose stored document places them on a grid,
// and the way onto its canvas from the signed-in home page.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync } from 'node:fs'
import { cpus, loadavg } from 'node:os'
import { join } from 'node:path'
import { serveCommand } from '../e2e/support/index.mjs'

export function median(values) {
  return percentile(values, 50)
}

// Nearest-rank percentile.
export function percentile(values, rank) {
  const sorted = [...values].sort((a, b) => a - b)
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((rank / 100) * sorted.length) - 1))
  return sorted[index]
}

export const ms = (value) => `${value.toFixed(2)} ms`

// `count` PNG files of one size, each a different frame of ffmpeg's moving
// test pattern (so no two decode to the same pixels), made by one ffmpeg run.
export function writePictures(folder, count, { width, height }) {
  mkdirSync(folder, { recursive: true })
  execFileSync('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=s=${width}x${height}:r=25`,
    '-frames:v', String(count),
    '-pix_fmt', 'rgb24',
    join(folder, 'picture-%03d.png'),
  ])
  const names = readdirSync(folder).filter((name) => /^picture-\d+\.png$/.test(name)).sort()
  if (names.length !== count) throw new Error(`ffmpeg wrote ${names.length} pictures, not ${count}`)
  return names.map((name) => join(folder, name))
}

// A stored document placing the pictures row by row, `columns` to a row,
// each at `scale` of a `width` × `height` picture with a gap between them.
export function gridDocument(paths, { columns, width, height, scale, gap = 16, view = { zoom: 1, x: 0, y: 0 } }) {
  const cellX = width * scale + gap
  const cellY = height * scale + gap
  return {
    zoomScale: view.zoom,
    viewOffsetX: view.x,
    viewOffsetY: view.y,
    items: paths.map((path, index) => ({
      assetPath: path,
      assetName: path.slice(path.lastIndexOf('/') + 1),
      mediaType: 'image',
      x: gap + (index % columns) * cellX,
      y: gap + Math.floor(index / columns) * cellY,
      scaleX: scale,
      scaleY: scale,
    })),
  }
}

// A product made through the serve mode, its stored document replaced by
// `document` when one is given.
export async function productWith(serve, { name, baseImage, document }) {
  const product = await serveCommand(serve, 'create_product_with_base_image', {
    payload: { name, sellingPoints: 'bench', imagePath: baseImage },
  })
  if (document) {
    await serveCommand(serve, 'save_product_workspace_snapshot', {
      payload: { productId: product.id, snapshotJson: JSON.stringify(document) },
    })
  }
  return product
}

// From the home page to the product's workspace through the product
// library, as a person goes. Resolves with the canvas region once it shows.
export async function openWorkspace(page, productName) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Products', exact: true }).click()
  await page.getByRole('button', { name: new RegExp(`^${productName} `) }).click()
  const canvas = page.getByRole('region', { name: 'Product canvas' })
  await canvas.waitFor({ timeout: 60_000 })
  return canvas
}

// Resolves once the page has finished loading each of `paths` through the
// asset protocol at least once from now on; fails, telling how many it
// never loaded, once `limit` ms have passed.
export function assetsLoaded(page, paths, limit = 120_000) {
  const missing = new Set(paths)
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      page.off('requestfinished', seen)
      reject(new Error(`the page loaded ${paths.length - missing.size} of ${paths.length} pictures within ${limit / 1000} s`))
    }, limit)
    const seen = (request) => {
      const { pathname } = new URL(request.url())
      if (!pathname.startsWith('/asset/')) return
      missing.delete(decodeURIComponent(pathname.slice('/asset/'.length)))
      if (missing.size > 0) return
      page.off('requestfinished', seen)
      clearTimeout(timer)
      resolve()
    }
    page.on('requestfinished', seen)
  })
}

// The machine's load while a bench ran, for the printed report.
export function loadNote() {
  const [one, five] = loadavg()
  return `load average ${one.toFixed(2)} (1 min), ${five.toFixed(2)} (5 min) on ${cpus().length} cores`
}

// The page's heap by constructor: a heap snapshot (which collects garbage
// first) read into a count and a self size per kind of object, keyed as the
// snapshot names it ("Konva.Image"-like constructor names for objects,
// "(closure) release"-like for functions, "(string)" for strings); `native`
// marks the browser's own objects (elements, loaders, buffers), which are
// outside the JS heap.
export async function heapCensus(cdp) {
  const chunks = []
  const collect = ({ chunk }) => chunks.push(chunk)
  cdp.on('HeapProfiler.addHeapSnapshotChunk', collect)
  try {
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false, captureNumericValue: false })
  } finally {
    cdp.off('HeapProfiler.addHeapSnapshotChunk', collect)
  }
  const { snapshot, nodes, strings } = JSON.parse(chunks.join(''))
  const fields = snapshot.meta.node_fields
  const types = snapshot.meta.node_types[fields.indexOf('type')]
  const width = fields.length
  const at = { type: fields.indexOf('type'), name: fields.indexOf('name'), size: fields.indexOf('self_size') }
  const census = new Map()
  for (let index = 0; index < nodes.length; index += width) {
    const type = types[nodes[index + at.type]]
    const name = strings[nodes[index + at.name]]
    const key =
      type === 'object' || type === 'native'
        ? name
        : type === 'closure'
          ? `(closure) ${name || '(anonymous)'}`
          : `(${type})`
    const entry = census.get(key) ?? { count: 0, size: 0, native: type === 'native' }
    entry.count += 1
    entry.size += nodes[index + at.size]
    census.set(key, entry)
  }
  return census
}

// The kinds whose count rose from `before` to `after`, most added first.
export function censusGrowth(before, after, limit = 12) {
  const rows = []
  for (const [key, { count, size }] of after) {
    const earlier = before.get(key) ?? { count: 0, size: 0 }
    if (count > earlier.count) rows.push({ key, added: count - earlier.count, bytes: size - earlier.size })
  }
  return rows.sort((a, b) => b.added - a.added).slice(0, limit)
}

// All of a census, or only its native or only its JS kinds.
export const censusTotal = (census, { native } = {}) => {
  let count = 0
  let size = 0
  for (const entry of census.values()) {
    if (native !== undefined && entry.native !== native) continue
    count += entry.count
    size += entry.size
  }
  return { count, size }
}
