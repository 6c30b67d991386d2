// The product workspace as a new user takes it, on the real executable and
// the doubles: a product from the library opens with its base image centred;
// files come in by dialog and by drop; the view pans, zooms and fits; the
// local file actions (crop, merge, split) and the cloud edits (content erase,
// text edit) write files that are read back; a task made beside the page is
// kept when the user moves an item; a card whose task is gone, or whose task
// succeeded without a file, fails and can be deleted; a reload shows the
// stored document; and long use leaves no pictures alive. Media are made and
// read back by the doubles' process; the canvas is read from the stored
// document, never through a hook in the page.
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { after, before, test } from 'node:test'
import { serveCommand, waitForTask } from './support/command.mjs'
import { screenshot, signedInStart, startDoubles, writeAppConfig } from './support/index.mjs'
import { eachRoadOnCanvas } from './support/roads.mjs'

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test', 'e2e-artifacts', 'workspace')
const shot = (page, name) => screenshot(page, name, { folder: ARTIFACTS })

const RED = [255, 0, 0]
const BLUE = [0, 0, 255]
const GREEN = [0, 255, 0]
const near = (actual, expected, tolerance = 3) =>
  actual.length >= expected.length && expected.every((value, index) => Math.abs(actual[index] - value) <= tolerance)

// Waits for the stored document to satisfy `holds`, as the page stores it
// on its own schedule; after `within` ms the wait fails showing the last one.
async function storedUntil(serve, productId, holds, within = 90_000) {
  const end = Date.now() + within
  let document = null
  while (Date.now() < end) {
    const text = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } })
    document = text ? JSON.parse(text) : null
    if (document && (await holds(document))) return document
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`the stored document never held: ${JSON.stringify(document)}`)
}

// The task of `productType` the cloud took: the native side sends a task
// after `create_task` has answered, on its own worker.
async function cloudTaskOf(productType, within = 90_000) {
  const end = Date.now() + within
  while (Date.now() < end) {
    const [task] = (await doubles.control.cloudTasks()).filter((one) => one.productType === productType)
    if (task) return task
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`the cloud never took a ${productType} task`)
}

async function stored(serve, productId) {
  return JSON.parse(await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } }))
}

// A press where the canvas itself is uppermost: a notice standing over the
// point is waited away.
async function pressCanvas(page, at) {
  await page.waitForFunction(([x, y]) => document.elementFromPoint(x, y)?.tagName === 'CANVAS', [at.x, at.y], { timeout: 90_000 })
  await page.mouse.click(at.x, at.y)
}

// Where a point of an item (in its own units) is on screen.
function screenOf(box, document, item, fx, fy) {
  return {
    x: box.x + document.viewOffsetX + (item.x + fx * item.scaleX) * document.zoomScale,
    y: box.y + document.viewOffsetY + (item.y + fy * item.scaleY) * document.zoomScale,
  }
}

// A drop of files from the file manager, as an address list.
async function dropFiles(page, canvas, box, paths) {
  const transfer = await page.evaluateHandle((addresses) => {
    const data = new DataTransfer()
    data.setData('text/uri-list', addresses.join('\r\n'))
    return data
  }, paths.map((path) => pathToFileURL(path).href))
  const at = { clientX: box.x + box.width - 40, clientY: box.y + box.height - 40 }
  await canvas.dispatchEvent('dragover', { dataTransfer: transfer, ...at })
  await canvas.dispatchEvent('drop', { dataTransfer: transfer, ...at })
}

// Fails the run on the answer a command gives where this build lacks it.
function watchUnavailable(page, seen) {
  page.on('console', (message) => {
    if (/not available in this build/i.test(message.text())) seen.push(message.text())
  })
}

// The recogniser's two lines, boxes in source pixels of the picture it reads.
const OCR_ROWS = [
  [[[20, 20], [180, 20], [180, 60], [20, 60]], 'Warm light', 0.98],
  [[[20, 200], [380, 200], [380, 240], [20, 240]], 'Made of oak', 0.97],
]

let doubles
let run
let catalog
let box
let canvas
let media
const unavailable = []
const files = {}
// The natural size of each file on the canvas, by path.
const sizes = new Map()

// Presses the empty corner of the canvas until the page sends a save. A
// canvas opened without a stored document counts its presses only a moment
// after its base image is in and fitted, which the page does not show; a
// press the page did not take is made again, up to four times.
async function pressUntilSaved(page) {
  for (let presses = 1; ; presses += 1) {
    const saving = page.waitForRequest((sent) => sent.url().includes('/ipc/save_product_workspace_snapshot'), { timeout: 30_000 })
    await page.mouse.click(box.x + 3, box.y + 3)
    try {
      await saving
      return
    } catch (error) {
      if (presses >= 4) throw error
    }
  }
}

// The stored document. A canvas no road has touched yet has none: a press
// on its empty corner stores the one it shows.
async function snapshotNow() {
  const document = await stored(run.serve, files.product.id)
  if (document) return document
  await pressUntilSaved(run.page)
  return storedUntil(run.serve, files.product.id, () => true)
}
const itemOf = (document, path) => document.items.find((item) => item.assetPath === path)

// The middle of an item on screen, from the stored document.
// The middle of a picture on screen, or, where the selected picture's tool
// bar stands over it, the point of the picture nearest its middle that the
// bar leaves free: a press there reaches the picture, as a person's would.
async function middleOf(path) {
  const document = await snapshotNow()
  const item = itemOf(document, path)
  assert.ok(item, `${path} is on the canvas`)
  const [width, height] = sizes.get(path) ?? [640, 640]
  const points = []
  for (let fy = 1; fy < 10; fy += 1) {
    for (let fx = 1; fx < 10; fx += 1) points.push([fx / 10, fy / 10])
  }
  points.sort((a, b) => Math.hypot(a[0] - 0.5, a[1] - 0.5) - Math.hypot(b[0] - 0.5, b[1] - 0.5))
  for (const [fx, fy] of points) {
    const point = screenOf(box, document, item, width * fx, height * fy)
    const free = await run.page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.tagName === 'CANVAS', point)
    if (free) return point
  }
  assert.fail(`no point of ${path} is free of the tool bars`)
}

// The product opened as a person opens it: from the library's list. The page
// keeps its place in memory only, so after a reload it starts at home again.
async function openProduct() {
  const { page } = run
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Products/ }).click()
  await page.getByRole('button', { name: /Desk lamp/ }).click()
  canvas = page.getByRole('region', { name: 'Product canvas' })
  await canvas.waitFor({ timeout: 90_000 })
  box = await canvas.boundingBox()
}

// Puts the files of `paths` that the canvas lacks on it by a drop, so that a
// road finds what it needs whether or not the road that brought it passed.
async function onCanvas(paths) {
  const document = await snapshotNow()
  const absent = paths.filter((path) => !itemOf(document, path))
  if (absent.length === 0) return
  await dropFiles(run.page, canvas, box, absent)
  const placed = await storedUntil(run.serve, files.product.id, (current) => absent.every((path) => itemOf(current, path)))
  // A free place may be outside the view: then the view is fitted round all.
  if (!absent.every((path) => inView(placed, itemOf(placed, path)))) await showAll()
}

// Whether an item of known size stands wholly inside the canvas area.
function inView(document, item) {
  const size = sizes.get(item.assetPath)
  if (!size) return true
  const left = document.viewOffsetX + item.x * document.zoomScale
  const top = document.viewOffsetY + item.y * document.zoomScale
  const right = left + size[0] * item.scaleX * document.zoomScale
  const bottom = top + size[1] * item.scaleY * document.zoomScale
  return left >= -1 && top >= -1 && right <= box.width + 1 && bottom <= box.height + 1
}

// The natural size of what an item shows: a card is 640 x 640; a file the
// test did not make is read back once.
async function sizeOf(item) {
  if (item.assetPath.startsWith('generating://')) return [640, 640]
  if (!sizes.has(item.assetPath)) {
    const facts = item.mediaType === 'video' ? await doubles.control.probeVideo(item.assetPath) : await doubles.control.readImage(item.assetPath)
    sizes.set(item.assetPath, [facts.width, facts.height])
  }
  return sizes.get(item.assetPath)
}

// Whether the document's view is the one Reset view gives its items: all of
// them inside the canvas area with 40 px to spare, centred.
async function fitted(document) {
  const rects = []
  for (const item of document.items) {
    const [width, height] = await sizeOf(item)
    rects.push({ left: item.x, top: item.y, right: item.x + width * item.scaleX, bottom: item.y + height * item.scaleY })
  }
  const left = Math.min(...rects.map((rect) => rect.left))
  const top = Math.min(...rects.map((rect) => rect.top))
  const width = Math.max(...rects.map((rect) => rect.right)) - left
  const height = Math.max(...rects.map((rect) => rect.bottom)) - top
  const zoom = Math.min(8, Math.max(0.01, Math.min((box.width - 80) / width, (box.height - 80) / height)))
  return (
    Math.abs(document.zoomScale - zoom) < 1e-9 &&
    Math.abs(document.viewOffsetX - ((box.width - width * zoom) / 2 - left * zoom)) < 1e-6 &&
    Math.abs(document.viewOffsetY - ((box.height - height * zoom) / 2 - top * zoom)) < 1e-6
  )
}

// Reset view, as a person does to see everything; the press after it
// stores the fitted view.
async function showAll() {
  await run.page.getByRole('button', { name: 'Reset view' }).click()
  await run.page.mouse.click(box.x + 3, box.y + 3)
  return storedUntil(run.serve, files.product.id, fitted)
}

// A press on empty canvas clears the selection; then one on the item selects
// it, once the view shows it.
async function selectAlone(path) {
  const { page } = run
  await page.mouse.click(box.x + 3, box.y + 3)
  const document = await snapshotNow()
  if (!inView(document, itemOf(document, path))) await showAll()
  const at = await middleOf(path)
  await page.mouse.click(at.x, at.y)
  const [width, height] = sizes.get(path)
  await page.getByText(`${width} x ${height}`).first().waitFor()
  return at
}

async function makeImage(name, size, pixel, rects) {
  const path = join(media, name)
  await doubles.control.makeImage(path, { width: size[0], height: size[1], pixel, rects })
  sizes.set(path, size)
  return path
}

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-workspace-media-'))
  // Left half red, right half blue: a centred square crop holds both.
  files.base = await makeImage('lamp.png', [400, 300], RED, [{ x: 200, y: 0, width: 200, height: 300, pixel: BLUE }])
  files.png = await makeImage('detail.png', [200, 100], GREEN)
  files.dropped = await makeImage('dropped.png', [120, 90], BLUE)
  files.mp4 = join(media, 'clip.mp4')
  await doubles.control.makeVideo(files.mp4, { width: 320, height: 180, seconds: 2 })
  sizes.set(files.mp4, [320, 180])
  files.long = join(media, 'long.mp4')
  await doubles.control.makeVideo(files.long, { width: 160, height: 90, seconds: 40 })
  sizes.set(files.long, [160, 90])
  // For a road that runs without the merge before it: a picture of the
  // merged one's size.
  files.tall = await makeImage('tall.png', [400, 500], GREEN, [{ x: 0, y: 200, width: 400, height: 300, pixel: RED }])
  files.many = []
  for (let index = 0; index < 30; index += 1) files.many.push(await makeImage(`many-${index}.png`, [60 + index, 40], [index * 8, 80, 160]))

  run = await signedInStart({
    doubles,
    setUp: async (control) => {
      catalog = await control.workspaceCatalog()
      await control.profile({ startingBalance: 500 })
    },
    // Local text recognition: the stand-in on the runtime's interpreter.
    beforeServe: async ({ folder, appRoot, control }) => {
      const runtimeRoot = join(folder, 'runtime')
      const packages = join(folder, 'ocr-packages')
      const ocr = await control.rapidOcr({ packageFolder: packages, runtimeRoot, rows: OCR_ROWS })
      const python = join(folder, 'python3')
      writeFileSync(python, `#!/bin/sh\nPYTHONPATH=${JSON.stringify(packages)} exec /usr/bin/python3 "$@"\n`)
      chmodSync(python, 0o700)
      writeAppConfig(appRoot, { runtimeRoot, python })
      return { STANDIN_ROWS: ocr.rowsFile, STANDIN_LOG: ocr.logFile }
    },
    dialogAnswers: [[files.png, files.mp4]],
  })
  watchUnavailable(run.page, unavailable)
  const product = await serveCommand(run.serve, 'create_product_with_base_image', {
    payload: { name: 'Desk lamp', sellingPoints: '', imagePath: files.base },
  })
  files.product = product
  sizes.set(product.baseImagePath, [400, 300])
})

after(async () => {
  await run?.stop()
  await doubles?.stop()
  rmSync(media, { recursive: true, force: true })
  assert.deepEqual(unavailable, [])
})

eachRoadOnCanvas(() => run, openProduct)

test('the workspace opens from the library with its base image centred, takes a PNG, an MP4 and a drop, and keeps its view', { timeout: 240_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.getByText('400 x 300').waitFor()
  await shot(page, '01-opened')
  // A press on empty canvas is an interaction: the document is stored with
  // the base image where the canvas centred it.
  await pressUntilSaved(page)
  const opened = await storedUntil(serve, product.id, (document) => document.items[0]?.centered !== true)
  assert.equal(opened.items.length, 1)
  assert.ok(Math.abs(opened.items[0].x - (box.width - 400) / 2) < 0.5, `x ${opened.items[0].x}`)
  assert.ok(Math.abs(opened.items[0].y - (box.height - 300) / 2) < 0.5, `y ${opened.items[0].y}`)

  // A PNG and an MP4 from one dialog, in order, and a picture dropped.
  await page.getByRole('button', { name: 'Import' }).click()
  await page.getByText('Imported 2 asset(s).').waitFor()
  await dropFiles(page, canvas, box, [files.dropped])
  await page.getByText('Added to canvas.').waitFor()
  const imported = await storedUntil(serve, product.id, (document) => document.items.length === 4)
  assert.deepEqual(
    imported.items.map((item) => [item.assetPath, item.mediaType]),
    [
      [product.baseImagePath, 'image'],
      [files.png, 'image'],
      [files.mp4, 'video'],
      [files.dropped, 'image'],
    ],
  )
  // Each found a free place: no two overlap.
  const rects = imported.items.map((item) => {
    const [width, height] = sizes.get(item.assetPath)
    return { left: item.x, top: item.y, right: item.x + width * item.scaleX, bottom: item.y + height * item.scaleY }
  })
  for (let a = 0; a < rects.length; a += 1)
    for (let b = a + 1; b < rects.length; b += 1) {
      const apart = rects[a].right <= rects[b].left || rects[b].right <= rects[a].left || rects[a].bottom <= rects[b].top || rects[b].bottom <= rects[a].top
      assert.ok(apart, `items ${a} and ${b} overlap: ${JSON.stringify([rects[a], rects[b]])}`)
    }
  await shot(page, '02-imported')

  // A wheel without Ctrl pans by its deltas; with Ctrl it zooms about the pointer.
  const before = imported
  await page.mouse.move(box.x + 200, box.y + 150)
  await page.mouse.wheel(30, 40)
  const panned = await storedUntil(serve, product.id, (document) => document.viewOffsetX !== before.viewOffsetX)
  assert.ok(Math.abs(panned.viewOffsetX - (before.viewOffsetX - 30)) < 1e-6, `x ${panned.viewOffsetX}`)
  assert.ok(Math.abs(panned.viewOffsetY - (before.viewOffsetY - 40)) < 1e-6, `y ${panned.viewOffsetY}`)
  const pointer = { x: 500, y: 260 }
  await page.mouse.move(box.x + pointer.x, box.y + pointer.y)
  await page.keyboard.down('Control')
  await page.mouse.wheel(0, 120)
  await page.keyboard.up('Control')
  const zoomed = await storedUntil(serve, product.id, (document) => document.zoomScale !== panned.zoomScale)
  assert.ok(Math.abs(zoomed.zoomScale - panned.zoomScale / 1.02) < 1e-9, `zoom ${panned.zoomScale} → ${zoomed.zoomScale}`)
  const fixedX = pointer.x - ((pointer.x - panned.viewOffsetX) / panned.zoomScale) * zoomed.zoomScale
  const fixedY = pointer.y - ((pointer.y - panned.viewOffsetY) / panned.zoomScale) * zoomed.zoomScale
  assert.ok(Math.abs(zoomed.viewOffsetX - fixedX) < 1e-6 && Math.abs(zoomed.viewOffsetY - fixedY) < 1e-6, JSON.stringify(zoomed))
  await shot(page, '03-zoomed-out')

  // Reset view fits every item inside the canvas with 40 px to spare.
  await page.getByRole('button', { name: 'Reset view' }).click()
  await page.mouse.click(box.x + 3, box.y + 3)
  const fitted = await storedUntil(serve, product.id, (document) => document.zoomScale !== zoomed.zoomScale)
  const left = Math.min(...rects.map((rect) => rect.left))
  const top = Math.min(...rects.map((rect) => rect.top))
  const width = Math.max(...rects.map((rect) => rect.right)) - left
  const height = Math.max(...rects.map((rect) => rect.bottom)) - top
  const zoom = Math.min(8, Math.max(0.01, Math.min((box.width - 80) / width, (box.height - 80) / height)))
  assert.ok(Math.abs(fitted.zoomScale - zoom) < 1e-9, `zoom ${fitted.zoomScale} not ${zoom}`)
  assert.ok(Math.abs(fitted.viewOffsetX - ((box.width - width * zoom) / 2 - left * zoom)) < 1e-6)
  assert.ok(Math.abs(fitted.viewOffsetY - ((box.height - height * zoom) / 2 - top * zoom)) < 1e-6)
  await shot(page, '04-reset-view')
})

test('crop to 1:1 writes a square of the middle of the picture beside it', { timeout: 240_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  await selectAlone(product.baseImagePath)
  await page.getByRole('button', { name: 'Crop' }).click()
  await page.getByRole('combobox', { name: 'Crop ratio' }).selectOption('1:1')
  await shot(page, '05-crop-frame')
  await page.getByRole('button', { name: 'Apply crop' }).click()
  await page.getByText('Cropped image saved and added to canvas.').waitFor()
  const stem = product.baseImagePath.split('/').pop().replace(/\.[^.]+$/, '')
  const output = `${product.productDirPath.replace(/\/+$/, '')}/${stem}_crop.png`
  const document = await storedUntil(serve, product.id, (current) => Boolean(itemOf(current, output)))
  assert.ok(document)
  const facts = await doubles.control.readImage(output)
  assert.equal(facts.width, facts.height, `a square, not ${facts.width} x ${facts.height}`)
  assert.ok(facts.width > 100 && facts.width <= 300, `side ${facts.width}`)
  // Centred on the seam between the two halves: red on its left, blue on its right.
  assert.ok(near((await doubles.control.readImage(output, { x: 2, y: 2 })).pixel, RED), 'red at the left')
  assert.ok(near((await doubles.control.readImage(output, { x: facts.width - 3, y: 2 })).pixel, BLUE), 'blue at the right')
  sizes.set(output, [facts.width, facts.height])
  files.crop = output
  await shot(page, '06-cropped')
})

test('two pictures reordered by keyboard merge into one of the widest width, the first on top', { timeout: 240_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  await onCanvas([files.png])
  await selectAlone(product.baseImagePath)
  const green = await middleOf(files.png)
  await page.keyboard.down('Control')
  await page.mouse.click(green.x, green.y)
  await page.keyboard.up('Control')
  await page.mouse.click(green.x, green.y, { button: 'right' })
  await page.getByRole('menuitem', { name: 'Merge images' }).click()
  const dialog = page.getByRole('dialog', { name: 'Merge images' })
  await dialog.waitFor()
  await dialog.getByText('Final width: 400 px').waitFor()
  // The base image goes behind the green one: picked up, moved right, dropped.
  const opened = await snapshotNow()
  const baseName = itemOf(opened, product.baseImagePath).assetName
  const greenName = itemOf(opened, files.png).assetName
  // Each key waits for what the page announces: the list listens for the
  // next key only once the pick-up has been taken.
  await dialog.getByRole('button', { name: `Move ${baseName}, position 1 of 2` }).focus()
  await page.keyboard.press('Space')
  await page.getByText(`Picked up ${baseName}, position 1 of 2.`).waitFor({ state: 'attached' })
  // The list hears keys from the task after the pick-up on: one turn of the
  // page's task queue lets it start listening.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))
  await page.keyboard.press('ArrowRight')
  await page.getByText(`${baseName} moved to position 2 of 2.`).waitFor({ state: 'attached' })
  await page.keyboard.press('Space')
  await page.getByText(`${baseName} dropped at position 2 of 2.`).waitFor({ state: 'attached' })
  await dialog.getByRole('button', { name: `Move ${greenName}, position 1 of 2` }).waitFor()
  await dialog.getByRole('button', { name: `Move ${baseName}, position 2 of 2` }).waitFor()
  await shot(page, '07-merge-reordered')
  await dialog.getByRole('button', { name: 'Confirm' }).click()
  await page.getByText('Merge complete. Added to canvas.').waitFor()
  const output = `${product.productDirPath.replace(/\/+$/, '')}/Merge images.png`
  await storedUntil(serve, product.id, (current) => Boolean(itemOf(current, output)))
  const facts = await doubles.control.readImage(output, { x: 5, y: 5 })
  assert.equal(facts.width, 400)
  // The green picture, 200 x 100, scaled to 400 wide, stands on the 400 x 300 one.
  assert.equal(facts.height, 200 + 300)
  assert.ok(near(facts.pixel, GREEN), `top colour ${facts.pixel}`)
  sizes.set(output, [facts.width, facts.height])
  files.merged = output
  await shot(page, '08-merged')
})

test('a 40 s video splits into pieces of 15, 15 and 10 s on the canvas', { timeout: 300_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  await dropFiles(page, canvas, box, [files.long])
  await storedUntil(serve, product.id, (current) => Boolean(itemOf(current, files.long)))
  await page.mouse.click(box.x + 3, box.y + 3)
  // Beside the play button that stands in the middle of a video, once the
  // view shows the video.
  let document = await snapshotNow()
  if (!inView(document, itemOf(document, files.long))) document = await showAll()
  const at = screenOf(box, document, itemOf(document, files.long), 20, 45)
  await page.mouse.click(at.x, at.y, { button: 'right' })
  await page.getByRole('menuitem', { name: 'Split 15s' }).click()
  await page.getByText('Split into 3 segment(s) and added to canvas.').waitFor({ timeout: 120_000 })
  const folder = product.productDirPath.replace(/\/+$/, '')
  const pieces = readdirSync(folder).filter((name) => name.startsWith('Segment')).sort()
  assert.equal(pieces.length, 3, pieces.join(', '))
  const durations = []
  for (const name of pieces) durations.push((await doubles.control.probeVideo(join(folder, name))).duration)
  for (const [index, expected] of [15, 15, 10].entries())
    assert.ok(Math.abs(durations[index] - expected) < 0.6, `piece ${index + 1}: ${durations[index]} s`)
  const placed = await storedUntil(serve, product.id, (current) => pieces.every((name) => itemOf(current, join(folder, name))))
  assert.ok(pieces.every((name) => itemOf(placed, join(folder, name)).mediaType === 'video'))
  for (const name of pieces) sizes.set(join(folder, name), sizes.get(files.long))
  await shot(page, '09-split')
})

test('text edit over the local recogniser asks for the one changed line', { timeout: 240_000 }, async () => {
  const { page } = run
  await doubles.control.scriptProductTasks('cloud.image_text_edit', { statuses: ['running', 'success'], images: [{ width: 400, height: 500, pixel: [20, 20, 20] }] })
  // The merged picture: nothing stands over it, and the card of this task
  // covers no picture a later road uses. Without it, one of its size.
  const picture = files.merged ?? files.tall
  await onCanvas([picture])
  await selectAlone(picture)
  await page.getByRole('toolbar', { name: 'Image tools' }).getByRole('button', { name: 'Edit text' }).click()
  // One box per recognised line, each named by the text it was read as.
  const panel = page.getByRole('region', { name: 'Edit text' })
  const first = panel.getByRole('textbox', { name: 'Warm light' })
  await first.waitFor()
  assert.equal(await panel.getByRole('textbox').count(), 2)
  assert.equal(await first.inputValue(), 'Warm light')
  assert.equal(await panel.getByRole('textbox', { name: 'Made of oak' }).inputValue(), 'Made of oak')
  await first.fill('Bright light')
  await shot(page, '12-text-edit')
  await panel.getByRole('button', { name: /^Apply changes/ }).click()
  await page.getByText('Text edit task created.').waitFor()
  const task = await cloudTaskOf('cloud.image_text_edit')
  // The picture read is the one sent.
  assert.ok(task.parts.some((part) => part.width === 400 && part.height === 500), JSON.stringify(task.parts))
  assert.deepEqual(task.input.text_edit_ocr_edits, [
    { lineIndex: 0, from: 'Warm light', to: 'Bright light', quadPixels: [[20, 20], [180, 20], [180, 60], [20, 60]] },
  ])
})

test('content erase sends a square picture and mask; its result takes the card as a file of the source\'s size', { timeout: 300_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  await doubles.control.scriptProductTasks('cloud.content_erase', { statuses: ['running', 'running', 'success'], paddedSquarePixel: [250, 250, 250] })
  await showAll()
  const at = await selectAlone(product.baseImagePath)
  await page.getByRole('button', { name: 'Brush' }).click()
  // A stroke across the picture's middle.
  await page.mouse.move(at.x - 20, at.y)
  await page.mouse.down()
  await page.mouse.move(at.x + 20, at.y + 10, { steps: 6 })
  await page.mouse.up()
  await page.getByRole('button', { name: 'Content erase' }).click()
  await shot(page, '10-erase-row')
  // The button shows the catalog's price of the model it starts with.
  const [model] = catalog.products.find((one) => one.productType === 'cloud.content_erase').form.fields.find((field) => field.key === 'model_key').options
  const rule = catalog.pointsRules.find((one) => one.productType === 'cloud.content_erase' && one.modelKey === model.value)
  const confirm = page.getByRole('button', { name: /^Confirm/ })
  assert.match(await confirm.textContent(), new RegExp(`${rule.pointsCost}$`))
  await confirm.click()
  await page.getByText('Content erase task created.').waitFor()
  const task = await cloudTaskOf('cloud.content_erase')
  const pictures = task.parts.filter((part) => part.width !== undefined)
  assert.ok(pictures.length >= 2, JSON.stringify(task.parts))
  for (const part of pictures) assert.equal(part.width, part.height, `${part.name} is square`)
  assert.equal(task.input.square_pad.original_width, 400)
  assert.equal(task.input.square_pad.original_height, 300)
  const tmp = join(product.productDirPath, '.tmp')
  // The mask painted at the source's size is named after the source.
  const stem = basename(product.baseImagePath).replace(/\.[^.]+$/, '')
  const masks = readdirSync(tmp).filter((name) => name.startsWith(`${stem}_mask_`) && /_mask_\d+\.jpg$/.test(name))
  assert.equal(masks.length, 1, masks.join(', '))
  const mask = await doubles.control.readImage(join(tmp, masks[0]))
  assert.deepEqual([mask.width, mask.height], [400, 300])
  // The card gives way to the saved result, cut back to the source's size.
  const document = await storedUntil(
    serve,
    product.id,
    (current) => current.items.some((item) => !item.generating && /_content erased/.test(item.assetPath ?? '')),
  )
  const result = document.items.find((item) => /_content erased/.test(item.assetPath ?? ''))
  assert.ok(!itemOf(document, `generating://${task.clientTaskId}`), 'the card gave way')
  const facts = await doubles.control.readImage(result.assetPath)
  assert.deepEqual([facts.width, facts.height], [400, 300])
  // A created task ends brush mode.
  await page.getByRole('button', { name: 'Brush', pressed: false }).waitFor()
  await shot(page, '11-erased')
})

test('deleting a picture with "Delete files too" removes its file', { timeout: 180_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  // The crop beside the base image; without it, another picture there.
  let picture = files.crop
  if (!picture) {
    picture = join(product.productDirPath, 'spare.png')
    await doubles.control.makeImage(picture, { width: 120, height: 120, pixel: RED })
    sizes.set(picture, [120, 120])
  }
  await onCanvas([picture])
  await selectAlone(picture)
  await page.getByRole('button', { name: 'Delete' }).click()
  const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await dialog.getByRole('button', { name: 'Delete files too' }).click()
  await page.getByText('Selected items deleted.').waitFor()
  assert.equal(existsSync(picture), false)
  await storedUntil(serve, product.id, (current) => !itemOf(current, picture))
  await shot(page, '13-deleted-with-file')
})

test('a task made beside the page and appended by the native sync stays when the user moves an item', { timeout: 240_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  // A viral replica's last step is one whose result the native side adds to
  // the product's document by itself, without a card on the canvas.
  await doubles.control.scriptProductTasks('cloud.storyboard_to_video', { statuses: ['running', 'success'], images: [{ width: 90, height: 90, pixel: [200, 0, 200] }] })
  const [token] = (await doubles.control.tokens()).slice(-1)
  const created = await serveCommand(serve, 'create_task', {
    payload: {
      productType: 'cloud.storyboard_to_video',
      input: { image: product.baseImagePath, output_dir: product.productDirPath, custom_base_name: 'Viral video replica' },
      accessToken: token,
    },
  })
  const finished = await waitForTask(serve, created.id)
  assert.equal(finished.status, 'success', JSON.stringify(finished))
  const output = finished.output.assets.find((asset) => asset.role === 'primary').url
  assert.match(output, /Viral video replica/)
  // The native synchronisation saved the result and appended it to the
  // stored document, where the page does not look while it is open.
  const appended = itemOf(await storedUntil(serve, product.id, (document) => Boolean(itemOf(document, output))), output)
  // The page still shows its own document; the user moves the green picture.
  await onCanvas([files.png])
  const at = await selectAlone(files.png)
  const beforeMove = itemOf(await snapshotNow(), files.png)
  await page.mouse.move(at.x, at.y)
  await page.mouse.down()
  await page.mouse.move(at.x + 25, at.y + 15, { steps: 4 })
  await page.mouse.up()
  const document = await storedUntil(serve, product.id, (current) => itemOf(current, files.png).x !== beforeMove.x)
  assert.ok(itemOf(document, appended.assetPath), 'the appended result is still there after the move')
  await shot(page, '14-race')
})

test('a stored card whose task does not exist fails and can be deleted; a reload shows the stored document', { timeout: 240_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  const document = await snapshotNow()
  document.items.push({
    assetPath: 'generating://ct-missing',
    assetName: 'Scene image',
    mediaType: 'image',
    x: -2000,
    y: -2000,
    scaleX: 1,
    scaleY: 1,
    generating: { parentTaskId: 'ct-missing', childTaskId: 'ct-missing', typeLabel: 'Scene image', status: 'pending' },
  })
  await serveCommand(serve, 'save_product_workspace_snapshot', { payload: { productId: product.id, snapshotJson: JSON.stringify(document) } })
  await page.reload()
  await openProduct()
  const failed = await storedUntil(serve, product.id, (current) => itemOf(current, 'generating://ct-missing')?.generating?.status === 'failed')
  await page.getByRole('button', { name: 'Reset view' }).click()
  await page.mouse.click(box.x + 3, box.y + 3)
  const fitted = await storedUntil(serve, product.id, (current) => current.zoomScale !== failed.zoomScale)
  const card = itemOf(fitted, 'generating://ct-missing')
  const centre = screenOf(box, fitted, card, 320, 320)
  await page.mouse.click(centre.x, centre.y)
  await shot(page, '15-failed-card')
  await page.getByRole('button', { name: 'Delete' }).click()
  const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await dialog.getByRole('button', { name: 'Delete items' }).click()
  await page.getByText('Selected items deleted.').waitFor()
  const left = await storedUntil(serve, product.id, (current) => !itemOf(current, 'generating://ct-missing'))

  // Reopened, the product shows that document item for item: the next
  // interaction stores the same items, each where it was.
  await page.reload()
  await openProduct()
  await page.mouse.click(box.x + 3, box.y + 3)
  await page.mouse.click(box.x + 4, box.y + 4)
  const again = await snapshotNow()
  assert.deepEqual(
    again.items.map((item) => [item.assetPath, item.x, item.y, item.scaleX]),
    left.items.map((item) => [item.assetPath, item.x, item.y, item.scaleX]),
  )
  await shot(page, '16-reloaded')
})

test('a card whose task succeeds without any file waits while the task runs, fails once its output is saved, and can be deleted', { timeout: 300_000 }, async () => {
  const { page, serve } = run
  const { product } = files
  const ANGLE = 'cloud.ecom_image_angle_adjust'
  // The cloud reports success with an empty result; until released the task runs.
  await doubles.control.scriptProductTasks(ANGLE, { statuses: ['running', 'success'], images: [] })
  await doubles.control.holdTasks({ productType: ANGLE })
  // A picture of its own, dropped where nothing stands over it.
  const picture = await makeImage('angle-source.png', [160, 160], [30, 140, 60])
  await onCanvas([picture])
  await selectAlone(picture)
  await page.getByRole('toolbar', { name: 'Image tools' }).getByRole('button', { name: 'Angle', exact: true }).click()
  await page.getByRole('group', { name: 'Angle adjust' }).getByRole('button', { name: /^Confirm/ }).click()
  await page.getByText('Angle adjust task created.').waitFor()
  const isCard = (item) => item.generating?.typeLabel === 'Angle adjust'
  const held = await storedUntil(serve, product.id, (current) => current.items.some(isCard))
  const childTaskId = held.items.find(isCard).generating.childTaskId

  // While the task runs its card waits, read after read, and cannot be deleted.
  await page.waitForResponse((answer) => answer.url().includes('/ipc/get_task') && answer.request().postData()?.includes(childTaskId), { timeout: 90_000 })
  // A press on empty canvas first: the picture's tool bar may stand over the card.
  await page.mouse.click(box.x + 3, box.y + 3)
  const waiting = await snapshotNow()
  assert.equal(waiting.items.find(isCard).generating.status, 'pending')
  await pressCanvas(page, screenOf(box, waiting, waiting.items.find(isCard), 320, 320))
  await page.getByRole('button', { name: 'Delete' }).click()
  await page.getByText('This item cannot be deleted.').waitFor()

  // Released, the synchronisation saves the task's output: a success that
  // names no file. Then the card fails.
  const linksBefore = await page.getByRole('button', { name: 'Click to view failure reason' }).count()
  await doubles.control.releaseTasks({ productType: ANGLE, status: 'success' })
  const ended = await waitForTask(serve, childTaskId)
  assert.equal(ended.status, 'success', JSON.stringify(ended))
  assert.ok(!ended.output?.primaryPath && !(ended.output?.savedPaths ?? []).length, JSON.stringify(ended.output))
  const failed = await storedUntil(serve, product.id, (current) => current.items.find(isCard)?.generating?.status === 'failed')
  // The failed card carries its own failure link.
  await page.waitForFunction(
    (count) => [...document.querySelectorAll('button')].filter((button) => button.textContent === 'Click to view failure reason').length === count,
    linksBefore + 1,
    { timeout: 90_000 },
  )
  const card = failed.items.find(isCard)
  await pressCanvas(page, screenOf(box, failed, card, 320, 320))
  // The refusal of the waiting card would stand over the failed one's picture.
  await page.getByText('This item cannot be deleted.').waitFor({ state: 'detached', timeout: 90_000 })
  await shot(page, '17-empty-success-failed-card')
  await page.getByRole('button', { name: 'Delete' }).click()
  const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await dialog.getByRole('button', { name: 'Delete items' }).click()
  await page.getByText('Selected items deleted.').waitFor()
  const left = await storedUntil(serve, product.id, (current) => !current.items.some(isCard))
  assert.ok(itemOf(left, picture), 'the picture it was made from stays')
})

test('twenty rounds of importing and deleting 30 pictures leave no more pictures alive than the first', { timeout: 600_000 }, async () => {
  const { page } = run
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.enable')
  const alive = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    const counts = {}
    for (const kind of ['HTMLImageElement', 'HTMLVideoElement']) {
      const { result: prototype } = await cdp.send('Runtime.evaluate', { expression: `${kind}.prototype` })
      const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: prototype.objectId })
      const { result } = await cdp.send('Runtime.callFunctionOn', { objectId: objects.objectId, functionDeclaration: 'function () { return this.length }', returnByValue: true })
      counts[kind] = result.value
      await cdp.send('Runtime.releaseObject', { objectId: objects.objectId })
    }
    return counts
  }
  // The rounds happen on an empty stretch of canvas, close up: new
  // pictures come in along the top of the view, and there the middles of
  // pictures shown at 1.8 to 2 times their size stand below the notices of
  // the last imports and below the image tools of a picture selected alone,
  // while all 30 still fit in the view.
  const start = await snapshotNow()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.wheel(0, 20_000)
  let view = await storedUntil(run.serve, files.product.id, (current) => current.viewOffsetY !== start.viewOffsetY)
  while (view.zoomScale < 1.8 || view.zoomScale > 1.98) {
    const zoom = view.zoomScale
    // The release of the press comes before the zoom, so a press on the
    // canvas after it stores the new view.
    await page.getByRole('button', { name: zoom < 1.8 ? 'Zoom in' : 'Zoom out' }).click()
    await page.mouse.click(box.x + 3, box.y + 3)
    view = await storedUntil(run.serve, files.product.id, (current) => current.zoomScale !== zoom)
  }
  let first
  for (let round = 1; round <= 20; round += 1) {
    const countBefore = (await snapshotNow()).items.length
    await dropFiles(page, canvas, box, files.many)
    await page.getByText('Imported 30 file(s).').last().waitFor({ timeout: 90_000 })
    await storedUntil(run.serve, files.product.id, (current) => current.items.length === countBefore + 30)
    // The 30 are selected by path: a marquee would catch the others too.
    const document = await snapshotNow()
    const outside = files.many.map((path) => itemOf(document, path)).filter((item) => !inView(document, item))
    assert.deepEqual(outside, [], `round ${round}: all 30 in view of ${JSON.stringify([box, document.zoomScale, document.viewOffsetX, document.viewOffsetY])}`)
    // On a machine this busy a notice can come up over a picture between
    // the check that the canvas is uppermost and the press, and that press
    // selects nothing: the selection is then made again from none, a few
    // times at most, before the 30 are deleted.
    for (let attempt = 1; ; attempt += 1) {
      await page.mouse.click(box.x + 3, box.y + 3)
      await page.keyboard.down('Control')
      for (const path of files.many) {
        const [width, height] = sizes.get(path)
        await pressCanvas(page, screenOf(box, document, itemOf(document, path), width / 2, height / 2))
      }
      await page.keyboard.up('Control')
      await shot(page, '17-thirty-selected')
      await page.getByRole('button', { name: 'Delete' }).click()
      const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
      await dialog.waitFor()
      const asked = await dialog.textContent()
      if (/You are deleting 30 selected item\(s\)/.test(asked)) {
        await dialog.getByRole('button', { name: 'Delete items' }).click()
        break
      }
      assert.ok(attempt < 3, `round ${round}, selection ${attempt}: ${asked}`)
      await dialog.getByRole('button', { name: 'Cancel' }).click()
      await dialog.waitFor({ state: 'hidden' })
    }
    await storedUntil(run.serve, files.product.id, (current) => current.items.length === countBefore)
    if (round === 1) first = await alive()
  }
  const last = await alive()
  assert.ok(last.HTMLImageElement <= first.HTMLImageElement, `images ${JSON.stringify({ first, last })}`)
  assert.ok(last.HTMLVideoElement <= first.HTMLVideoElement, `videos ${JSON.stringify({ first, last })}`)
  await shot(page, '17-long-use')
})
