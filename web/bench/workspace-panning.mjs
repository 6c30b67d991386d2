// How smoothly the product canvas pans a crowded workspace: 200 distinct
// 1024 × 768 pictures placed by the stored document (20 to a row at a
// quarter of their size, the view at half zoom, so about 80 are on screen),
// panned by one mouse wheel event per display frame over 300 frames; the
// figure is the time between display frames (requestAnimationFrame) while
// that runs. The baseline, in the same page, is a plain 2D canvas of the
// same size laid over the workspace: the same 200 files decoded through
// their asset addresses into ImageBitmaps and drawn every frame under the
// same view and item transforms, panned by the same wheel events.
// Aim: the canvas's median within 1.5× of the plain loop's, its p95 under
// 25 ms.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { homeShown, screenshot, signedInStart } from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'
import { assetsLoaded, gridDocument, loadNote, median, ms, openWorkspace, percentile, productWith, writePictures } from './workspaceBench.mjs'

const COUNT = 200
const WIDTH = 1024
const HEIGHT = 768
const FRAMES = 300
// Untimed frames first, there and back again, so that both start from the
// same view with every picture decoded and the code paths compiled.
const WARM_FRAMES = 60
// Wheel deltas of one event: the view moves left and a little up.
const PAN = { x: 4, y: 1 }
const LAYOUT = { columns: 20, width: WIDTH, height: HEIGHT, scale: 0.25, view: { zoom: 0.5, x: 0, y: 0 } }
const LIMIT_MINUTES = 6
// The 200 pictures loaded, and the frames of one run (warm and timed).
const LOAD_LIMIT_MS = 180_000
const FRAMES_LIMIT_MS = 180_000

// One wheel event, then the next display frame, `count` times; the times
// between the frames the page drew meanwhile (the first `count` of them).
async function wheelFrames(page, at, count, delta) {
  await page.mouse.move(at.x, at.y)
  const from = await page.evaluate(() => window.__benchFrames.length)
  for (let frame = 0; frame < count; frame += 1) {
    await page.mouse.wheel(delta.x, delta.y)
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())))
  }
  const times = await page.evaluate((start) => window.__benchFrames.slice(start), from)
  return times.slice(1, count + 1).map((time, index) => time - times[index])
}

async function warmAndTime(page, at) {
  await wheelFrames(page, at, WARM_FRAMES, PAN)
  await wheelFrames(page, at, WARM_FRAMES, { x: -PAN.x, y: -PAN.y })
  return wheelFrames(page, at, FRAMES, PAN)
}

// The plain loop: a canvas over the workspace's own, the same pictures as
// ImageBitmaps, redrawn in the frame after a wheel event moved its view.
function installPlainLoop(page, { addresses, items, view, rect }) {
  return page.evaluate(
    async ({ addresses, items, view, rect }) => {
      const bitmaps = await Promise.all(
        addresses.map(async (address) => {
          // The asset protocol itself, as the page's pictures load.
          // eslint-disable-next-line no-restricted-globals
          const answer = await fetch(address)
          return createImageBitmap(await answer.blob())
        }),
      )
      const ratio = window.devicePixelRatio
      const canvas = document.createElement('canvas')
      canvas.width = Math.round(rect.width * ratio)
      canvas.height = Math.round(rect.height * ratio)
      Object.assign(canvas.style, {
        position: 'fixed',
        left: `${rect.x}px`,
        top: `${rect.y}px`,
        width: `${rect.width}px`,
        height: `${rect.height}px`,
        zIndex: '2147483647',
        background: '#0f1115',
      })
      document.body.append(canvas)
      const context = canvas.getContext('2d')
      const state = { ...view, dirty: true }
      canvas.addEventListener(
        'wheel',
        (event) => {
          event.preventDefault()
          state.x -= event.deltaX
          state.y -= event.deltaY
          state.dirty = true
        },
        { passive: false },
      )
      const draw = () => {
        if (state.dirty) {
          state.dirty = false
          context.setTransform(1, 0, 0, 1, 0, 0)
          context.clearRect(0, 0, canvas.width, canvas.height)
          context.setTransform(ratio * state.zoom, 0, 0, ratio * state.zoom, ratio * state.x, ratio * state.y)
          items.forEach((item, index) => {
            const bitmap = bitmaps[index]
            context.drawImage(bitmap, item.x, item.y, bitmap.width * item.scaleX, bitmap.height * item.scaleY)
          })
        }
        requestAnimationFrame(draw)
      }
      requestAnimationFrame(draw)
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
    },
    { addresses, items, view, rect },
  )
}

const root = mkdtempSync(join(tmpdir(), 'vantro-bench-panning-'))
const pictures = writePictures(join(root, 'pictures'), COUNT, { width: WIDTH, height: HEIGHT })
let run = null
const end = async () => {
  await run?.stop()
  rmSync(root, { recursive: true, force: true })
}
const limit = benchLimit('workspace panning', LIMIT_MINUTES, end)
run = await signedInStart()
try {
  const { page, serve } = run
  await homeShown(page)
  const document = gridDocument(pictures, LAYOUT)
  const product = await productWith(serve, { name: 'Panning bench', baseImage: pictures[0], document })
  console.log(`workspace panning: ${COUNT} pictures of ${WIDTH} × ${HEIGHT}, ${FRAMES} frames of one wheel event each`)
  const figures = (frames) => ({ median: median(frames), p95: percentile(frames, 95), worst: Math.max(...frames) })
  const row = (label, { median, p95, worst }) => `  ${label} median ${ms(median)}  p95 ${ms(p95)}  worst ${ms(worst)}`

  limit.stage('opening the crowded canvas')
  const loaded = assetsLoaded(page, pictures, LOAD_LIMIT_MS)
  const region = await openWorkspace(page, product.name)
  await loaded
  // Every display frame from now on, for both runs.
  await page.evaluate(() => {
    window.__benchFrames = []
    const tick = (time) => {
      window.__benchFrames.push(time)
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  const stage = await region.locator('canvas').first().boundingBox()
  const at = { x: stage.x + stage.width / 2, y: stage.y + stage.height / 2 }

  limit.stage(`the workspace canvas: ${2 * WARM_FRAMES} untimed and ${FRAMES} timed frames`)
  const canvasFrames = await within(warmAndTime(page, at), FRAMES_LIMIT_MS, "the workspace canvas's frames")
  await screenshot(page, 'bench-panning-canvas')
  const canvas = figures(canvasFrames)
  console.log(`  canvas ${stage.width} × ${stage.height} px`)
  console.log(row('workspace canvas:     ', canvas))

  limit.stage('the plain 2D loop (baseline): the same pictures decoded, then the same frames')
  const origin = new URL(serve.address).origin
  await within(
    installPlainLoop(page, {
    addresses: pictures.map((path) => `${origin}/asset/${encodeURIComponent(path)}`),
    items: document.items,
      view: LAYOUT.view,
      rect: stage,
    }),
    LOAD_LIMIT_MS,
    "the plain loop's pictures",
  )
  const plainFrames = await within(warmAndTime(page, at), FRAMES_LIMIT_MS, "the plain loop's frames")
  await screenshot(page, 'bench-panning-plain')
  const plain = figures(plainFrames)
  console.log(row('plain 2D loop (base): ', plain))
  console.log(`  ratio canvas/plain: median ${(canvas.median / plain.median).toFixed(2)} (aim: within 1.5), p95 ${(canvas.p95 / plain.p95).toFixed(2)}`)
  console.log(`  canvas p95 ${ms(canvas.p95)} (aim: under 25 ms)`)
  console.log(`  ${loadNote()}`)
} finally {
  limit.done()
  await end()
}
