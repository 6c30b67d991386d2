// The workspace's video dialogs on the real executable and the doubles: a
// main product video whose shots come from the cloud's option list and
// whose script the cloud writes, and a viral video replica that runs its
// storyboard task and then its video task from the page, on with its dialog
// closed. Each card stands over the picture selected when it was asked for
// and becomes the MP4, with its cover. What the canvas holds is read from
// the stored document, what the cloud was asked from the doubles' records.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import { serveCommand } from './support/command.mjs'
import { screenshot, signedInStart, startDoubles } from './support/index.mjs'
import { eachRoadOnCanvas } from './support/roads.mjs'
import { storedDocumentUntil as storedUntil } from './support/storedDocument.mjs'

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test', 'e2e-artifacts', 'dialogs')
const shot = (page, name) => screenshot(page, `video-${name}`, { folder: ARTIFACTS })

const MAIN_VIDEO = 'cloud.product_image_video'
const STORYBOARD = 'cloud.video_script_storyboard'
const STORYBOARD_VIDEO = 'cloud.storyboard_to_video'
// The base image's natural size, and the doubles' result video's.
const BASE = { width: 400, height: 300 }
const RESULT_VIDEO = { width: 320, height: 240 }
const CARD_SIDE = 640
const SCREEN_CARD_SIDE = 250

let doubles
let run
let media
let product
let catalog
let referenceVideo
let character
let box
const unavailable = []

// A field's default in the served catalog, so the test keeps no copy of it.
function fieldDefault(productType, key) {
  const definition = catalog.products.find((entry) => entry.productType === productType)
  const field = definition?.form?.fields?.find((entry) => entry.key === key)
  assert.ok(field, `${productType} has a ${key} field`)
  return String(field.default)
}

const centreOf = (item, size) => ({ x: item.x + (size.width * item.scaleX) / 2, y: item.y + (size.height * item.scaleY) / 2 })

function assertSameCentre(item, size, frame, what) {
  const at = centreOf(item, size)
  const wanted = { x: frame.x + frame.width / 2, y: frame.y + frame.height / 2 }
  assert.ok(Math.abs(at.x - wanted.x) < 1 && Math.abs(at.y - wanted.y) < 1, `${what} centred at ${JSON.stringify(at)}, not ${JSON.stringify(wanted)}`)
}

// The base image's frame in canvas units, as a stored document holds it.
function baseFrameIn(document) {
  const item = document.items.find((entry) => entry.assetPath === product.baseImagePath)
  assert.ok(item, `the base image is on the canvas: ${JSON.stringify(document.items)}`)
  return { x: item.x, y: item.y, width: BASE.width * item.scaleX, height: BASE.height * item.scaleY }
}

// Selects the base image: by a press at the canvas's centre while no
// document is stored (it stands centred), else on its left margin, which no
// card or result over its centre covers.
async function selectBaseImage() {
  const text = await serveCommand(run.serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } })
  const document = text ? JSON.parse(text) : null
  let at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
  if (document) {
    const frame = baseFrameIn(document)
    at = {
      x: box.x + document.viewOffsetX + (frame.x + frame.width * 0.05) * document.zoomScale,
      y: box.y + document.viewOffsetY + (frame.y + frame.height / 2) * document.zoomScale,
    }
  }
  await run.page.waitForFunction(([x, y]) => document.elementFromPoint(x, y)?.tagName === 'CANVAS', [at.x, at.y], { timeout: 90_000 })
  await run.page.mouse.click(at.x, at.y)
  await run.page.getByText(`${BASE.width} x ${BASE.height}`).waitFor()
}

async function openVideoDialog(entry, title) {
  const { page } = run
  await page.getByRole('toolbar').getByRole('button', { name: '+ Videos' }).hover()
  await page.getByRole('menu').getByRole('menuitem', { name: entry }).click()
  const dialog = page.getByRole('dialog', { name: title })
  await dialog.waitFor()
  return dialog
}

// The one task of a product type the application created, as it lists it.
async function taskOf(productType) {
  const tasks = await serveCommand(run.serve, 'list_tasks_recent', { payload: { limit: 50 } })
  const found = tasks.filter((task) => task.productType === productType)
  assert.equal(found.length, 1, `one ${productType} task: ${JSON.stringify(tasks.map((task) => task.productType))}`)
  return found[0]
}

// The doubles' record of the cloud task a product type was created as,
// once `holds` is true of it.
async function cloudTaskUntil(productType, holds = () => true) {
  for (;;) {
    const records = (await doubles.control.cloudTasks()).filter((task) => task.productType === productType)
    assert.ok(records.length <= 1, `at most one ${productType} task in the cloud: ${records.length}`)
    if (records[0] && holds(records[0])) return records[0]
    await new Promise((resolve) => setImmediate(resolve))
  }
}

// A held task's card: centred over the base image; then, the task let go,
// the MP4 that replaced it, fitted into the card's place
// with a cover made from its frames.
async function assertCardBecomesVideo(productType, taskId, typeLabel) {
  const cardPath = `generating://${taskId}`
  const waiting = await storedUntil(run.serve, product.id, (document) => document.items.some((item) => item.assetPath === cardPath))
  const frame = baseFrameIn(waiting)
  const card = waiting.items.find((item) => item.assetPath === cardPath)
  assert.equal(card.generating.typeLabel, typeLabel)
  assert.equal(card.generating.childTaskId, taskId)
  assertSameCentre(card, { width: CARD_SIDE, height: CARD_SIDE }, frame, 'the card')
  await doubles.control.releaseTasks({ productType, status: 'success' })

  // The output is fitted into the card, which shows 250 px wide on screen,
  // once its first frame has loaded.
  const side = SCREEN_CARD_SIDE / waiting.zoomScale
  const addedIn = (document) => document.items.filter((item) => !waiting.items.some((before) => before.assetPath === item.assetPath))
  const finished = await storedUntil(
    run.serve,
    product.id,
    (document) =>
      document.items.every((item) => item.assetPath !== cardPath) &&
      addedIn(document).some((item) => Math.abs(item.scaleX - side / RESULT_VIDEO.width) < 1e-6),
    90_000,
  )
  const added = addedIn(finished)
  assert.equal(added.length, 1, JSON.stringify(finished.items))
  const [video] = added
  assert.equal(video.mediaType, 'video', JSON.stringify(video))
  assert.equal(video.generating, undefined)
  assert.match(video.assetPath, /\.mp4$/)
  assert.ok(video.assetPath.startsWith(product.productDirPath), video.assetPath)
  assert.ok(existsSync(video.assetPath), video.assetPath)
  assert.match(video.coverDataUrl ?? '', /^data:image\/jpeg;base64,/)
  assertSameCentre(video, RESULT_VIDEO, frame, 'the result video')
  const probed = await doubles.control.probeVideo(video.assetPath)
  assert.deepEqual([probed.width, probed.height], [RESULT_VIDEO.width, RESULT_VIDEO.height])
  return video
}

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-video-dialogs-'))
  const base = join(media, 'lamp.png')
  await doubles.control.makeImage(base, { width: BASE.width, height: BASE.height, pixel: [220, 60, 40] })
  // The reference of the viral replica: 3 s, its shorter side 480 px, as
  // the page's own probe accepts.
  referenceVideo = join(media, 'reference.mp4')
  execFileSync('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=640x480:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart',
    referenceVideo,
  ])
  character = join(media, 'mia.png')
  await doubles.control.makeImage(character, { width: 200, height: 300, pixel: [240, 200, 170] })
  run = await signedInStart({
    doubles,
    dialogAnswers: [referenceVideo, character],
    setUp: async (control) => {
      catalog = await control.workspaceCatalog()
      await control.profile({ startingBalance: 500 })
    },
  })
  // A command this build lacks fails the run, whether the page logs it or
  // only shows it.
  run.page.on('console', (message) => {
    if (/not available in this build/i.test(message.text())) unavailable.push(message.text())
  })
  run.page.on('response', async (response) => {
    if (!new URL(response.url()).pathname.startsWith('/ipc/') || response.status() === 200) return
    const text = await response.text().catch(() => '')
    if (/not available in this build/i.test(text)) unavailable.push(`${response.url()}: ${text}`)
  })
  product = await serveCommand(run.serve, 'create_product_with_base_image', {
    payload: { name: 'Desk lamp', sellingPoints: 'Warm light', imagePath: base },
  })
})

// The product opened from the library's list, as a person opens it.
async function openProduct() {
  const { page } = run
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Products/ }).click()
  await page.getByRole('button', { name: /Desk lamp/ }).click()
  const canvas = page.getByRole('region', { name: 'Product canvas' })
  await canvas.waitFor({ timeout: 90_000 })
  box = await canvas.boundingBox()
}

eachRoadOnCanvas(() => run, openProduct)

after(async () => {
  await run?.stop()
  await doubles?.stop()
  if (media) rmSync(media, { recursive: true, force: true })
})

test('a main product video: shots from the cloud in ticking order, the script the cloud writes, a card over the picture that becomes the MP4', { timeout: 300_000 }, async () => {
  const { page, errors } = run
  // Held running until the card has been seen; the doubles' result is their MP4.
  await doubles.control.holdTasks({ productType: MAIN_VIDEO })
  await selectBaseImage()
  const dialog = await openVideoDialog('Main image video', 'Main product video generation')

  // The shots are the double's "main_video_types", grouped by category.
  const opening = dialog.getByRole('checkbox', { name: 'Product opening' })
  const usage = dialog.getByRole('checkbox', { name: 'Usage scene' })
  await usage.waitFor()
  for (const category of ['Opening', 'Showcase', 'Closing']) await dialog.getByRole('button', { name: category }).waitFor()
  await usage.check()
  await opening.check()
  assert.deepEqual(await dialog.getByRole('list', { name: 'Video shot selection order' }).getByRole('listitem').allTextContents(), ['1. Usage scene', '2. Product opening'])
  const start = dialog.getByRole('button', { name: /^Start generation/ })
  // No script yet: nothing to submit.
  assert.equal(await start.isDisabled(), true)

  await dialog.getByRole('button', { name: 'Generate prompt' }).click()
  await page.getByText('Video script prompt generated.').waitFor()
  const script = dialog.getByRole('textbox', { name: 'Main video script' })
  assert.equal(await script.inputValue(), '0-3s: the product turns on a white table')
  await shot(page, '01-main-video-script')

  await start.click()
  await page.getByText('Main video generation task created.').waitFor({ timeout: 90_000 })
  await dialog.waitFor({ state: 'detached' })
  await shot(page, '02-main-video-card')

  // One task, with the shots in ticking order and the free output name.
  const task = await taskOf(MAIN_VIDEO)
  const stem = basename(product.baseImagePath).replace(/\.[^.]+$/, '')
  assert.deepEqual(
    {
      composition_modules: task.input.composition_modules,
      prompt: task.input.prompt,
      custom_base_name: task.input.custom_base_name,
      output_dir: task.input.output_dir,
      model_key: task.input.model_key,
      duration: String(task.input.duration),
      narration_enabled: task.input.narration_enabled,
    },
    {
      composition_modules: JSON.stringify(['usage-scene', 'opening']),
      prompt: '0-3s: the product turns on a white table',
      custom_base_name: `${stem}_main product video`,
      output_dir: product.productDirPath,
      model_key: fieldDefault(MAIN_VIDEO, 'model_key'),
      duration: '5',
      narration_enabled: 'true',
    },
  )
  const cloud = await cloudTaskUntil(MAIN_VIDEO)
  assert.equal(cloud.input.prompt, task.input.prompt)

  const video = await assertCardBecomesVideo(MAIN_VIDEO, task.id, 'Main image video')
  assert.equal(basename(video.assetPath), `${stem}_main product video.mp4`)
  await shot(page, '03-main-video-result')
  assert.deepEqual(errors, [])
  assert.deepEqual(unavailable, [])
})

test('a viral replica: the storyboard task runs on with the dialog closed, then the video task\'s card becomes the MP4', { timeout: 300_000 }, async () => {
  const { page, errors } = run
  await doubles.control.holdTasks({ productType: STORYBOARD })
  await doubles.control.holdTasks({ productType: STORYBOARD_VIDEO })
  await selectBaseImage()
  const dialog = await openVideoDialog('Viral video replica', 'Viral video replica')

  // The reference video from the local files: the queued file dialog answer.
  await dialog.getByRole('button', { name: 'Select video file' }).click()
  await page.getByRole('button', { name: 'Choose from local files' }).click()
  await dialog.getByText('reference.mp4').waitFor()
  // A character uploaded beside the model library's rows.
  const characterField = dialog.getByRole('region', { name: 'Character (optional)' })
  await characterField.getByRole('button', { name: 'Upload' }).click()
  await characterField.getByText('mia', { exact: true }).waitFor()

  // The script: the page's probe lets the video through, the cloud writes it.
  await dialog.getByRole('button', { name: 'Generate prompt' }).click()
  await page.getByText('Storyboard script prompt generated.').waitFor({ timeout: 90_000 })
  const script = dialog.getByRole('textbox', { name: 'Storyboard script prompt' })
  const written = 'shot 1: the same opening, our product in hand'
  assert.equal(await script.inputValue(), written)
  await shot(page, '04-viral-script')

  await dialog.getByRole('button', { name: /^Start generation/ }).click()
  await dialog.getByRole('button', { name: /^Generating storyboard…/ }).waitFor()
  const storyboard = await cloudTaskUntil(STORYBOARD, (record) => record.held)
  const pill = page.getByText('Generating viral video storyboard…')
  // The dialog says it itself while it is open.
  assert.equal(await pill.count(), 0)
  await shot(page, '05-viral-generating-storyboard')

  // Closed, the page's pill says the flow goes on.
  await dialog.getByRole('button', { name: 'Close' }).click()
  await dialog.waitFor({ state: 'detached' })
  await pill.waitFor()
  await shot(page, '06-viral-pill')

  // The storyboard goes to the staging folder under a UUID.
  const storyboardTask = await taskOf(STORYBOARD)
  assert.equal(storyboardTask.input.output_dir, `${product.productDirPath}/.tmp`)
  assert.match(storyboardTask.input.custom_base_name, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  assert.equal(storyboardTask.input.storyboard_script_prompt, written)
  assert.equal(storyboardTask.input.reference_image, character)
  assert.equal(storyboardTask.input.model_key, fieldDefault(STORYBOARD, 'model_key'))
  assert.equal(storyboard.input.storyboard_script_prompt, written)

  assert.deepEqual(await doubles.control.releaseTasks({ productType: STORYBOARD, status: 'success' }), { released: 1 })
  await page.getByText('Storyboard complete. Viral video replica task created.').waitFor({ timeout: 120_000 })
  await pill.waitFor({ state: 'detached' })

  // The video task takes the storyboard picture the first task made.
  const finishedStoryboard = await serveCommand(run.serve, 'get_task', { payload: { taskId: storyboardTask.id } })
  assert.equal(finishedStoryboard.status, 'success')
  const videoTask = await taskOf(STORYBOARD_VIDEO)
  assert.ok(videoTask.input.image.startsWith(`${product.productDirPath}/.tmp/`), videoTask.input.image)
  assert.ok(existsSync(videoTask.input.image), videoTask.input.image)
  assert.deepEqual(
    {
      narration_enabled: videoTask.input.narration_enabled,
      video_storyboard_script: videoTask.input.video_storyboard_script,
      custom_base_name: videoTask.input.custom_base_name,
      output_dir: videoTask.input.output_dir,
      model_key: videoTask.input.model_key,
    },
    {
      narration_enabled: 'true',
      video_storyboard_script: written,
      custom_base_name: 'Viral video replica',
      output_dir: product.productDirPath,
      model_key: fieldDefault(STORYBOARD_VIDEO, 'model_key'),
    },
  )
  await cloudTaskUntil(STORYBOARD_VIDEO)

  await assertCardBecomesVideo(STORYBOARD_VIDEO, videoTask.id, 'Viral video replica')
  await shot(page, '07-viral-result')
  assert.deepEqual(errors, [])
  assert.deepEqual(unavailable, [])
})
