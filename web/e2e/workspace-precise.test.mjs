// The precise video product replace on the real executable and the doubles,
// as a merchant runs it: a local video is picked in the dialog, the page
// stages its frame strip and storyboard script in the product folder's
// ".tmp" and starts the pre-analysis, and the page is reloaded while the
// cloud still works on it. The watcher of the reloaded page completes the
// chain with exactly one precise task, whose card the workspace shows when
// it is opened; a further reload shows the stored document as it was. What
// the page did is read back from the native side's task list, the doubles'
// records and the stored document, never through a hook in the page.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import { serveCommand, waitForProducts } from './support/command.mjs'
import { homeShown, screenshot, signedInStart, startDoubles } from './support/index.mjs'

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test', 'e2e-artifacts', 'dialogs')
const shot = (page, name) => screenshot(page, `precise-${name}`, { folder: ARTIFACTS })

const PRE = 'cloud.video_product_replace_pre_analysis'
const PRECISE = 'cloud.video_product_replace_precise_analysis'
// The doubles' storyboard script for the replace endpoint.
const SCRIPT = 'shot 1: the bottle stands where the cup stood'
const PRODUCT_NAME = 'Glass bottle'

let doubles
let run
let media
let product
let box
let sourceVideo
const unavailable = []

// Waits for `find` to give something, asking again after each answer; after
// `within` ms the wait fails naming what was waited for.
async function until(what, find, within = 90_000) {
  const end = Date.now() + within
  for (;;) {
    const found = await find()
    if (found) return found
    if (Date.now() > end) throw new Error(`never came: ${what}`)
    await new Promise((resolve) => setImmediate(resolve))
  }
}

async function stored() {
  const text = await serveCommand(run.serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } })
  return text ? JSON.parse(text) : null
}

function storedUntil(what, holds, within) {
  return until(`the stored document holding ${what}`, async () => {
    const document = await stored()
    return document && holds(document) ? document : null
  }, within)
}

const localTasks = async (productType) => ((await serveCommand(run.serve, 'list_tasks')) ?? []).filter((task) => task.productType === productType)
const cloudTasks = async (productType) => (await doubles.control.cloudTasks()).filter((task) => task.productType === productType)

// Where a point of an item (in its own units) is on screen.
function screenOf(document, item, fx, fy) {
  return {
    x: box.x + document.viewOffsetX + (item.x + fx * item.scaleX) * document.zoomScale,
    y: box.y + document.viewOffsetY + (item.y + fy * item.scaleY) * document.zoomScale,
  }
}

// The product opened as a person opens it: from the library's list. The page
// keeps its place in memory only, so after a reload it starts at home.
async function openProduct() {
  const { page } = run
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Products/ }).click()
  await page.getByRole('button', { name: new RegExp(PRODUCT_NAME) }).click()
  const canvas = page.getByRole('region', { name: 'Product canvas' })
  await canvas.waitFor({ timeout: 90_000 })
  box = await canvas.boundingBox()
}

const hasCoveredVideo = (document) => document?.items.some((item) => item.mediaType === 'video' && /^data:image\//.test(item.coverDataUrl ?? ''))

// The stored document with a video and its cover beside the base image: the
// one the precise road left, or, where that road did not get so far, the
// source video stored there with a cover made by ffmpeg. Written while the
// product is closed, so no save of the page's overtakes it.
async function storedWithVideo() {
  const saved = await stored()
  if (hasCoveredVideo(saved)) return saved
  const cover = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=gray:s=64x48', '-frames:v', '1', '-f', 'image2pipe', '-c:v', 'mjpeg', '-'])
  const document = {
    zoomScale: 1,
    viewOffsetX: 0,
    viewOffsetY: 0,
    items: [
      { assetPath: product.baseImagePath, assetName: 'bottle', mediaType: 'image', x: 60, y: 60, scaleX: 1, scaleY: 1 },
      {
        assetPath: sourceVideo,
        assetName: 'unboxing',
        mediaType: 'video',
        x: 420,
        y: 60,
        scaleX: 0.5,
        scaleY: 0.5,
        coverDataUrl: `data:image/jpeg;base64,${cover.toString('base64')}`,
      },
    ],
  }
  await serveCommand(run.serve, 'save_product_workspace_snapshot', { payload: { productId: product.id, snapshotJson: JSON.stringify(document) } })
  return document
}

// Resolves once the page has had the task list `count` more times: each
// watcher pass, and the look for cards on opening, asks once.
function taskListings(page, count) {
  let seen = 0
  return new Promise((resolve) => {
    const onAnswered = (request) => {
      if (!request.url().includes('/ipc/list_tasks')) return
      seen += 1
      if (seen < count) return
      page.off('requestfinished', onAnswered)
      resolve()
    }
    page.on('requestfinished', onAnswered)
  })
}

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-precise-media-'))
  const video = join(media, 'unboxing.mp4')
  await doubles.control.makeVideo(video, { width: 640, height: 480, seconds: 5, audio: true })
  const facts = await doubles.control.probeVideo(video)
  assert.equal(facts.width, 640)
  assert.equal(facts.height, 480)
  const base = join(media, 'bottle.png')
  await doubles.control.makeImage(base, { width: 300, height: 400, pixel: [30, 140, 90] })
  sourceVideo = video

  run = await signedInStart({
    doubles,
    setUp: async (control) => {
      await control.workspaceCatalog()
      await control.profile({ startingBalance: 500 })
    },
    // The video, picked from local files in the dialog.
    dialogAnswers: [video],
  })
  run.page.on('console', (message) => {
    if (/not available in this build/i.test(message.text())) unavailable.push(message.text())
  })
  product = await serveCommand(run.serve, 'create_product_with_base_image', {
    payload: { name: PRODUCT_NAME, sellingPoints: '', imagePath: base },
  })
  await waitForProducts(run.serve, [PRE, PRECISE])
})

after(async () => {
  await run?.stop()
  await doubles?.stop()
  if (media) rmSync(media, { recursive: true, force: true })
  assert.deepEqual(unavailable, [])
})

test('a precise replace cut off by a reload ends in exactly one precise task, whose card the workspace shows', { timeout: 360_000 }, async () => {
  const { page } = run
  const productDir = product.productDirPath
  const staging = join(productDir, '.tmp')
  // The pre-analysis stays running until the page has been reloaded.
  await doubles.control.holdTasks({ productType: PRE })
  await openProduct()

  await page.getByRole('button', { name: '+ Videos' }).hover()
  await page.getByRole('menuitem', { name: 'Precise video product replace' }).click()
  const dialog = page.getByRole('dialog', { name: 'Precise video product replace' })
  await dialog.waitFor()
  await dialog.getByRole('button', { name: 'Select video file' }).click()
  await page.getByRole('button', { name: 'Choose from local files' }).click()
  await dialog.getByText(basename(sourceVideo)).waitFor()
  await dialog.getByRole('textbox', { name: 'Replace subject name' }).fill('paper cup')
  // Priced once the page has read the video's length: both steps' credits.
  const start = dialog.getByRole('button', { name: /Start generation/ })
  await page.waitForFunction((element) => !element.disabled, await start.elementHandle(), { timeout: 90_000 })
  await shot(page, '01-filled')
  await start.click()

  // The strip and the script are staged, and the pre-analysis is created
  // from them and held running by the cloud.
  const [pre] = await until('the pre-analysis task', async () => {
    const found = await localTasks(PRE)
    return found.length > 0 ? found : null
  })
  await dialog.getByRole('status').getByText('Analyzing video').waitFor()
  await shot(page, '02-analyzing')
  // The run is the page's: closed, the dialog leaves it going behind the
  // page's pill.
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  await page.getByText('Analyzing video…').waitFor()
  await shot(page, '02-pill')
  const stripPath = pre.input.__composite_staging_path
  const scriptPath = pre.input.__pipeline_storyboard_script_path
  assert.equal(pre.input.image, stripPath)
  assert.equal(pre.input.output_dir, staging)
  assert.equal(dirname(stripPath), staging)
  assert.equal(scriptPath, stripPath.replace(/\.png$/i, '_storyboard.txt'))
  assert.ok(existsSync(stripPath), `the strip ${stripPath}`)
  assert.equal(readFileSync(scriptPath, 'utf8'), SCRIPT)
  assert.equal(pre.input.__pipeline_storyboard_script, SCRIPT)
  assert.equal(pre.input.__pipeline_source_video_path, sourceVideo)
  assert.equal(pre.input.__pipeline_product_output_dir, productDir)
  assert.equal(pre.input.replace_subject_name, 'paper cup')
  assert.equal(pre.input.__pipeline_duration, 5)
  const [held] = await until('the held pre-analysis in the cloud', async () => {
    const found = await cloudTasks(PRE)
    return found.length > 0 ? found : null
  })
  assert.equal(held.held, true)

  // The page goes away mid-wait. The precise task is held too, so that its
  // card is still a card when the workspace is opened again.
  await page.reload()
  await homeShown(page)
  await doubles.control.holdTasks({ productType: PRECISE })
  // The reloaded page's watcher and the workspace's own pass both come upon
  // the running pre-analysis: the look for cards and the pass have each had
  // the task list before the cloud lets it go.
  const opened = taskListings(page, 2)
  await openProduct()
  await opened
  await shot(page, '03-reopened-while-analysing')
  await doubles.control.releaseTasks({ productType: PRE })
  const [precise] = await until('the precise task', async () => {
    const found = await localTasks(PRECISE)
    return found.length > 0 ? found : null
  })
  assert.equal(precise.input.__pipeline_pre_task_id, pre.id)
  assert.equal(precise.input.output_dir, productDir)
  assert.equal(precise.input.video_storyboard_script, SCRIPT)
  // Its picture is the pre-analysis's output, downloaded into ".tmp".
  assert.equal(dirname(precise.input.image), staging)
  assert.ok(existsSync(precise.input.image), `the pre-analysis output ${precise.input.image}`)
  assert.equal(precise.input.__composite_staging_path, stripPath)

  // Opened again, the workspace finds the running precise task and puts its
  // card up; its pass and later passes of the page's watcher leave the chain
  // alone. Four listings: the look for cards, the workspace's pass and a
  // pass of the page's watcher after both.
  await page.getByRole('button', { name: 'Back to home' }).click()
  await homeShown(page)
  const later = taskListings(page, 4)
  await openProduct()
  const withCard = await storedUntil('the precise card', (document) =>
    document.items.some((item) => item.assetPath === `generating://${precise.id}` && item.generating?.status === 'pending'),
  )
  const card = withCard.items.find((item) => item.assetPath === `generating://${precise.id}`)
  assert.equal(card.generating.typeLabel, 'Precise video product replace')
  // The card stands at the first free card place, outside the opening
  // view: Reset view shows everything.
  await page.getByRole('button', { name: 'Reset view' }).click()
  await page.mouse.click(box.x + 3, box.y + 3)
  const shown = await storedUntil('the fitted view', (document) => document.zoomScale !== withCard.zoomScale)
  const lastCard = shown.items.find((item) => item.assetPath === card.assetPath)
  // A card measures 250 px on screen at any zoom.
  assert.ok(Math.abs(640 * lastCard.scaleX * shown.zoomScale - 250) < 1e-6, `card ${lastCard.scaleX} at ${shown.zoomScale}`)
  await shot(page, '04-precise-card')
  await later
  assert.equal((await localTasks(PRECISE)).length, 1)
  assert.equal((await cloudTasks(PRECISE)).length, 1)
  assert.equal((await localTasks(PRE)).length, 1)

  // The cloud finishes: the card becomes the video with its cover, fitted
  // into the card's square about the same centre.
  const cardCentre = { x: lastCard.x + 320 * lastCard.scaleX, y: lastCard.y + 320 * lastCard.scaleY }
  await doubles.control.releaseTasks({ productType: PRECISE })
  const finished = await storedUntil('the precise video with its cover', (document) =>
    document.items.some((item) => item.mediaType === 'video' && dirname(item.assetPath) === productDir && /^data:image\//.test(item.coverDataUrl ?? '')),
  )
  assert.equal(finished.items.filter((item) => item.assetPath.startsWith('generating://')).length, 0)
  const result = finished.items.find((item) => item.mediaType === 'video')
  const facts = await doubles.control.probeVideo(result.assetPath)
  const side = 640 * lastCard.scaleX
  const fit = Math.min(side / facts.width, side / facts.height)
  assert.ok(Math.abs(result.scaleX - fit) < 1e-6 && result.scaleY === result.scaleX, `scale ${result.scaleX}, ${fit} fits`)
  const centre = { x: result.x + (facts.width / 2) * result.scaleX, y: result.y + (facts.height / 2) * result.scaleY }
  assert.ok(Math.abs(centre.x - cardCentre.x) < 1e-6 && Math.abs(centre.y - cardCentre.y) < 1e-6, JSON.stringify({ centre, cardCentre }))
  await shot(page, '05-precise-video')
  assert.equal((await localTasks(PRECISE)).length, 1)
  assert.equal((await cloudTasks(PRECISE)).length, 1)
})

test('after a reload the canvas shows the stored document, every item where it was', { timeout: 240_000 }, async () => {
  const { page } = run
  // A reload starts no task of the chain again.
  const preciseTasks = { local: (await localTasks(PRECISE)).length, cloud: (await cloudTasks(PRECISE)).length }

  await page.reload()
  await homeShown(page)
  const saved = await storedWithVideo()
  const video = saved.items.find((item) => item.mediaType === 'video')
  const facts = await doubles.control.probeVideo(video.assetPath)
  await openProduct()
  // Each item is where the document has it: a press on the video (beside
  // its play button) selects it, and the page names its natural size.
  const at = screenOf(saved, video, facts.width / 5, facts.height / 5)
  await page.mouse.click(box.x + 3, box.y + 3)
  await page.mouse.click(at.x, at.y)
  await page.getByText(`${facts.width} x ${facts.height}`).first().waitFor()
  const base = saved.items.find((item) => item.assetPath === product.baseImagePath)
  const baseAt = screenOf(saved, base, 150, 200)
  await page.mouse.click(baseAt.x, baseAt.y)
  await page.getByText('300 x 400').first().waitFor()
  await shot(page, '06-reloaded')

  // A pan stores what the canvas holds now: the same items, each in its
  // place, and the view moved by the wheel's deltas.
  await page.mouse.click(box.x + 3, box.y + 3)
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 40)
  await page.mouse.wheel(30, 40)
  const again = await storedUntil('the panned view', (document) => document.viewOffsetX !== saved.viewOffsetX)
  const places = (document) => document.items.map((item) => [item.assetPath, item.assetName, item.mediaType, item.x, item.y, item.scaleX, item.scaleY])
  assert.deepEqual(places(again), places(saved))
  assert.equal(again.zoomScale, saved.zoomScale)
  assert.ok(Math.abs(again.viewOffsetX - (saved.viewOffsetX - 30)) < 1e-6, `x ${again.viewOffsetX}`)
  assert.ok(Math.abs(again.viewOffsetY - (saved.viewOffsetY - 40)) < 1e-6, `y ${again.viewOffsetY}`)
  assert.match(again.items.find((item) => item.mediaType === 'video').coverDataUrl ?? '', /^data:image\//)
  assert.equal((await localTasks(PRECISE)).length, preciseTasks.local)
  assert.equal((await cloudTasks(PRECISE)).length, preciseTasks.cloud)
})
