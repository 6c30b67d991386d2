// The product workspace's generation dialogs on the real executable and the
// doubles: a scene image made from a scene of the library, whose card stands
// at the canvas's grid place and becomes the cloud's picture; then every one
// of the dialogs, opened from the toolbar's menus (the subject replace from
// the canvas's item menu with a video as its preset, the main video with a
// picture as its product image), stops at the first condition its state
// fails, with that condition's text: with its inputs filled as a person
// fills them (the cloud writing what it writes), the credits; some are first
// seen as they open, their button disabled beside what it waits for. The
// canvas is read from the stored document, never through a hook in the page.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, extname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import { serveCommand } from './support/command.mjs'
import { homeShown, screenshot, signedInStart, startDoubles } from './support/index.mjs'
import { eachRoadOnCanvas } from './support/roads.mjs'
import { storedDocumentUntil } from './support/storedDocument.mjs'

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test', 'e2e-artifacts', 'dialogs')
const shot = (page, name) => screenshot(page, name, { folder: ARTIFACTS })

const SCENE_TASK = 'cloud.product_scene_image'
// The first card without a frame of its own: the grid's first cell.
const GRID_FIRST = { x: 40, y: 40 }
// A card is 640 units square; the doubles' picture result is 64 pixels.
const CARD_SIDE = 640
const RESULT_SIDE = 64
// Less than any dialog's task costs.
const SMALL_BALANCE = 5
const short = (cost) => `Insufficient credits: need ${cost}, balance ${SMALL_BALANCE}.`
const groupShort = (count, per) => `Insufficient credits: need ${count * per} (${count} × ${per} each), balance ${SMALL_BALANCE}.`
// What the doubles' catalog charges: a picture of the standard model, and
// a second of the fast video model at the default five seconds.
const PICTURE_COST = 10
const FIVE_SECOND_VIDEO_COST = 20
// A detail screen, and the first steps of the two-step videos at their
// standard models.
const DETAIL_SCREEN_COST = 12
const STORYBOARD_COST = 10
const PRE_ANALYSIS_COST = 8
// The media the canvas imports, in pixels.
const CLIP = { width: 320, height: 180 }
const STAND = { width: 200, height: 200 }

// Fails the run on the answer a command gives where this build lacks it.
function watchUnavailable(page, seen) {
  page.on('console', (message) => {
    if (/not available in this build/i.test(message.text())) seen.push(message.text())
  })
}

let doubles
let run
let media
let product
let scene
const unavailable = []
const files = {}

const isCard = (item) => typeof item.assetPath === 'string' && item.assetPath.startsWith('generating://')

// The tasks of `productType` the cloud took, once `holds` is true of them.
async function cloudTasksUntil(productType, holds, within = 90_000) {
  const end = Date.now() + within
  let tasks = []
  while (Date.now() < end) {
    tasks = (await doubles.control.cloudTasks()).filter((one) => one.productType === productType)
    if (holds(tasks)) return tasks
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`the cloud's ${productType} tasks never held: ${JSON.stringify(tasks)}`)
}

// The product opened as a person opens it: from the library's list (an
// earlier road may have left it open).
async function openProduct() {
  const { page } = run
  const shown = page.getByRole('region', { name: 'Product canvas' })
  if (await shown.isVisible()) return shown
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Products/ }).click()
  await page.getByRole('button', { name: /Desk lamp/ }).click()
  const canvas = page.getByRole('region', { name: 'Product canvas' })
  await canvas.waitFor({ timeout: 90_000 })
  return canvas
}

// A toolbar menu opens while the pointer rests on it; its entry opens the dialog.
async function openFromToolbar(menuName, entryName, dialogName) {
  const { page } = run
  await page.getByRole('button', { name: menuName, exact: true }).hover()
  await page.getByRole('menuitem', { name: entryName, exact: true }).click()
  const dialog = page.getByRole('dialog', { name: dialogName })
  await dialog.waitFor()
  return dialog
}

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-dialogs-media-'))
  files.base = join(media, 'lamp.png')
  await doubles.control.makeImage(files.base, { width: 400, height: 300, pixel: [220, 180, 40] })
  files.scene = join(media, 'beach.png')
  await doubles.control.makeImage(files.scene, { width: 320, height: 200, pixel: [40, 120, 220] })
  files.clip = join(media, 'clip.mp4')
  await doubles.control.makeVideo(files.clip, { width: CLIP.width, height: CLIP.height, seconds: 2, audio: true })
  files.stand = join(media, 'stand.png')
  await doubles.control.makeImage(files.stand, { width: STAND.width, height: STAND.height, pixel: [60, 200, 90] })
  files.model = join(media, 'mia.png')
  await doubles.control.makeImage(files.model, { width: 200, height: 300, pixel: [240, 200, 170] })
  // 5 s, its shorter side 480 px: a length and size the page's probe lets through.
  files.video = join(media, 'unboxing.mp4')
  await doubles.control.makeVideo(files.video, { width: 640, height: 480, seconds: 5, audio: true })
  run = await signedInStart({
    doubles,
    // The model display's upload takes the picture, the viral replica and
    // the precise replace the local video; then the canvas's Import takes
    // the clip, then the picture.
    dialogAnswers: [[files.model], [files.video], [files.video], [files.clip], [files.stand]],
    setUp: async (control) => {
      await control.workspaceCatalog()
      await control.profile({ startingBalance: 500 })
    },
  })
  watchUnavailable(run.page, unavailable)
  product = await serveCommand(run.serve, 'create_product_with_base_image', {
    payload: { name: 'Desk lamp', sellingPoints: 'Soft light;Dimmable', imagePath: files.base },
  })
  // A scene row as the library makes it: through its own command.
  await serveCommand(run.serve, 'import_scene_library_item', { payload: { sceneName: 'Beach', sourceImagePath: files.scene } })
  const rows = JSON.parse(JSON.stringify(await serveCommand(run.serve, 'list_scene_library_items')))
  scene = (Array.isArray(rows) ? rows : (rows?.items ?? [])).find((row) => row.name === 'Beach')
  assert.ok(scene, `the scene row: ${JSON.stringify(rows)}`)
})

after(async () => {
  await run?.stop()
  await doubles?.stop()
  rmSync(media, { recursive: true, force: true })
  assert.deepEqual(unavailable, [])
})

eachRoadOnCanvas(() => run, openProduct)

test('a scene image from the library: its card stands at the first grid place and becomes the PNG', { timeout: 300_000 }, async () => {
  const { page, serve } = run
  await openProduct()
  await doubles.control.holdTasks({ productType: SCENE_TASK })
  const dialog = await openFromToolbar('+ Images', 'Scene image', 'Scene image generation')
  const start = dialog.getByRole('button', { name: /Start generation/ })
  // Without a scene there is nothing to place the product into.
  assert.equal(await start.isDisabled(), true)
  await dialog.getByRole('button', { name: 'Select scene Beach' }).click()
  await dialog.getByRole('button', { name: 'Generate prompt' }).click()
  await page.getByText('Scene prompt generated.').waitFor()
  const prompt = dialog.getByRole('textbox', { name: 'Extra prompt' })
  assert.equal(await prompt.inputValue(), 'the product on a sunlit kitchen counter')
  await shot(page, '01-scene-dialog')
  await start.click()
  await page.getByText('Scene image task created.').waitFor()
  await dialog.waitFor({ state: 'detached' })

  const [task] = await cloudTasksUntil(SCENE_TASK, (tasks) => tasks.length === 1)
  assert.equal(task.input.extra_prompt, 'the product on a sunlit kitchen counter')
  assert.equal(task.input.model_key, 'doubao-seedream-5.0-lite')
  assert.equal(task.input.image_ratio, '1:1')
  // Named after the product image it was made from.
  assert.equal(task.input.custom_base_name, `${basename(product.baseImagePath, extname(product.baseImagePath))}_scene`)
  assert.equal(task.input.image, product.baseImagePath)
  assert.equal(task.input.scene_image, scene.imagePath)
  const held = await storedDocumentUntil(serve, product.id, (document) => document.items.some(isCard))
  const card = held.items.find(isCard)
  assert.deepEqual([card.x, card.y], [GRID_FIRST.x, GRID_FIRST.y])
  await shot(page, '02-scene-card')

  // The task ends; the picture takes the card's place, fitted into it. The
  // balance the page reads when the task ends is too small for any dialog.
  await doubles.control.profile({ balance: SMALL_BALANCE })
  await doubles.control.releaseTasks({ productType: SCENE_TASK })
  const done = await storedDocumentUntil(serve, product.id, (document) => !document.items.some(isCard) && document.items.length === 2)
  const result = done.items.find((item) => item.assetPath !== product.baseImagePath)
  assert.match(result.assetPath, /\.png$/)
  const scale = (CARD_SIDE * card.scaleX) / RESULT_SIDE
  assert.ok(Math.abs(result.scaleX - scale) < 1e-6, `scale ${result.scaleX} for ${scale}`)
  assert.ok(Math.abs(result.x - card.x) < 1e-6 && Math.abs(result.y - card.y) < 1e-6, JSON.stringify(result))
  const picture = await doubles.control.readImage(result.assetPath)
  assert.deepEqual([picture.width, picture.height], [RESULT_SIDE, RESULT_SIDE])
  await shot(page, '03-scene-result')
})

// The detail dialog's own button makes one task per screen.
const MULTI = /^Multi-screen/

// Dialogs as they open: the button stays disabled and the dialog shows
// what it waits for.
const WAITING = [
  ['+ Images', 'Main product image', 'Main image generation', 'Select main image types on the left.'],
  ['+ Images', 'Amazon A+ image', 'Amazon A+ generation', 'Select A+ modules and Generate prompt. Max 3 modules recommended.'],
  ['+ Marketing', 'Content platform asset', 'Content platform assets', 'Select asset types on the left.'],
  ['+ Marketing', 'Ad platform asset', 'Ad platform assets', 'Select asset types on the left.'],
]

// The dialogs whose inputs a person fills by hand: with them filled the
// cloud product is ready, so the credits are the first condition that fails.
const FILLED = [
  ['+ Images', 'Main product image', 'Main image generation', [['checkbox', 'White background'], ['textbox', 'Prompt for “White background”']], groupShort(1, PICTURE_COST)],
  ['+ Images', 'Amazon A+ image', 'Amazon A+ generation', [['textbox', 'Prompt']], short(12)],
  ['+ Marketing', 'Content platform asset', 'Content platform assets', [['checkbox', 'Xiaohongshu note cover'], ['textbox', 'Xiaohongshu note cover']], groupShort(1, PICTURE_COST)],
  ['+ Marketing', 'Ad platform asset', 'Ad platform assets', [['checkbox', 'Feed ad'], ['textbox', 'Feed ad']], groupShort(1, PICTURE_COST)],
]

// Presses the dialog's start button (or `button`) and waits for `text` to
// be said once more: an earlier dialog's notice of the same words may
// still be shown, or leave while the new one comes, so the ones shown
// before the press are marked and only an unmarked one is waited for.
async function startFor(dialog, text, button = /^Start generation/) {
  const notices = run.page.getByText(text, { exact: true })
  await notices.evaluateAll((shown) => {
    for (const notice of shown) notice.setAttribute('data-said-before', '')
  })
  await dialog.getByRole('button', { name: button }).click()
  await notices.and(run.page.locator(':not([data-said-before])')).first().waitFor()
}

// Picks the local video in a dialog's video field from the media source menu.
async function chooseLocalVideo(dialog) {
  await dialog.getByRole('button', { name: 'Select video file' }).click()
  await run.page.getByRole('button', { name: 'Choose from local files' }).click()
  await dialog.getByText(basename(files.video)).first().waitFor()
}

async function closeDialog(dialog) {
  await run.page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
}

test('every dialog opens from its menu and stops at the first condition its state fails', { timeout: 360_000 }, async () => {
  const { page, serve } = run
  // Too few credits for any dialog, read by the page as it loads.
  await doubles.control.profile({ balance: SMALL_BALANCE })
  await page.reload()
  await homeShown(page)
  const canvas = await openProduct()
  await page.getByRole('status', { name: `Current credits balance: ${SMALL_BALANCE}` }).waitFor()

  // A scene chosen: the credits are the first condition that fails.
  let dialog = await openFromToolbar('+ Images', 'Scene image', 'Scene image generation')
  await dialog.getByRole('button', { name: 'Select scene Beach' }).click()
  await dialog.getByRole('button', { name: /Start generation/ }).click()
  await page.getByText(short(10)).waitFor()
  await shot(page, '10-scene-credits')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })

  // The spoken video needs nothing more than the product: 10 s at 4 a second.
  dialog = await openFromToolbar('+ Videos', 'Spoken commerce video', 'Spoken commerce video generation')
  await dialog.getByRole('button', { name: /Start generation/ }).click()
  await page.getByText(short(40)).waitFor()
  await shot(page, '11-spoken-credits')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })

  // One row per point of the product; a ticked point waits for its prompt,
  // and with it written the one task's credits are short.
  dialog = await openFromToolbar('+ Images', 'Selling point image', 'Selling point conversion')
  await dialog.getByRole('checkbox', { name: 'Dimmable' }).waitFor()
  await dialog.getByRole('checkbox', { name: 'Soft light' }).check()
  const spStart = dialog.getByRole('button', { name: /Start generation/ })
  assert.equal(await spStart.isDisabled(), true)
  await dialog.getByRole('textbox', { name: 'Prompt for selling point “Soft light”' }).fill('soft warm light over a desk')
  await startFor(dialog, groupShort(1, PICTURE_COST))
  await shot(page, '11-selling-point-credits')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })

  for (const [menu, entry, title, text, button = /Start generation/] of WAITING) {
    dialog = await openFromToolbar(menu, entry, title)
    await dialog.getByText(text, { exact: true }).first().waitFor()
    assert.equal(await dialog.getByRole('button', { name: button }).first().isDisabled(), true, title)
    await shot(page, `12-${entry.replace(/\W+/g, '-').toLowerCase()}`)
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  }

  for (const [menu, entry, title, fills, text] of FILLED) {
    dialog = await openFromToolbar(menu, entry, title)
    for (const [role, name] of fills) {
      const control = dialog.getByRole(role, { name, exact: true })
      if (role === 'checkbox') await control.check()
      else await control.fill(`${name}: the lamp lit on a desk`)
    }
    await startFor(dialog, text)
    await shot(page, `12-${entry.replace(/\W+/g, '-').toLowerCase()}-credits`)
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
  }

  // Two screens ticked, out of the list's order; the cloud writes the
  // unified design and a prompt per screen in the list's order, and the
  // multi-screen group is short of credits.
  dialog = await openFromToolbar('+ Images', 'Detail image', 'Detail image generation')
  await dialog.getByRole('checkbox', { name: 'Usage scene' }).check()
  await dialog.getByRole('checkbox', { name: 'Hero screen' }).check()
  assert.equal(await dialog.getByRole('button', { name: MULTI }).isDisabled(), true)
  await dialog.getByRole('button', { name: 'Generate prompt', exact: true }).click()
  await page.getByText('Unified design and screen prompts generated. Set ratios on the right.').waitFor()
  assert.equal(await dialog.getByRole('textbox', { name: 'Unified design' }).inputValue(), 'one warm beige banner runs behind every screen')
  assert.deepEqual(
    [await dialog.getByRole('textbox', { name: 'Screen 1 description' }).inputValue(), await dialog.getByRole('textbox', { name: 'Screen 2 description' }).inputValue()],
    ['the hero screen of the detail page', 'the usage-scene screen of the detail page'],
  )
  await startFor(dialog, short(2 * DETAIL_SCREEN_COST), MULTI)
  await shot(page, '12-detail-image-credits')
  await closeDialog(dialog)

  // An uploaded model picture: the credits come before the readiness.
  dialog = await openFromToolbar('+ Images', 'Model display image', 'Model display generation')
  const modelField = dialog.getByRole('region', { name: 'Model selection' })
  await modelField.getByRole('button', { name: 'Upload' }).click()
  await modelField.getByText('mia', { exact: true }).waitFor()
  await startFor(dialog, short(PICTURE_COST))
  await shot(page, '12-model-display-image-credits')
  await closeDialog(dialog)

  // A local reference video the probe lets through and the script the cloud
  // writes from it: both steps' credits are short.
  dialog = await openFromToolbar('+ Videos', 'Viral video replica', 'Viral video replica')
  await chooseLocalVideo(dialog)
  await dialog.getByRole('button', { name: 'Generate prompt', exact: true }).click()
  await page.getByText('Storyboard script prompt generated.').waitFor()
  await startFor(dialog, short(STORYBOARD_COST + FIVE_SECOND_VIDEO_COST))
  await shot(page, '12-viral-video-replica-credits')
  await closeDialog(dialog)

  // Priced once the page has read the local video's five seconds: both
  // steps' credits are short.
  dialog = await openFromToolbar('+ Videos', 'Precise video product replace', 'Precise video product replace')
  await chooseLocalVideo(dialog)
  await dialog.getByRole('textbox', { name: 'Replace subject name' }).fill('paper cup')
  const preciseStart = dialog.getByRole('button', { name: /^Start generation/ })
  await page.waitForFunction((element) => !element.disabled, await preciseStart.elementHandle(), { timeout: 90_000 })
  await startFor(dialog, short(PRE_ANALYSIS_COST + FIVE_SECOND_VIDEO_COST))
  await shot(page, '12-precise-video-product-replace-credits')
  await closeDialog(dialog)

  // A video and a picture on the canvas, the view fitted round them.
  await page.getByRole('button', { name: 'Import' }).click()
  await storedDocumentUntil(serve, product.id, (document) => document.items.some((item) => item.assetPath === files.clip))
  await page.getByRole('button', { name: 'Import' }).click()
  const imported = await storedDocumentUntil(serve, product.id, (document) => document.items.some((item) => item.assetPath === files.stand))
  await page.getByRole('button', { name: 'Reset view' }).click()
  const fitted = await storedDocumentUntil(serve, product.id, (document) => document.zoomScale !== imported.zoomScale)
  const box = await canvas.boundingBox()
  // The screen point at the middle of the item showing `path`.
  const middleOf = (path, { width, height }) => {
    const item = fitted.items.find((one) => one.assetPath === path)
    return {
      x: box.x + fitted.viewOffsetX + (item.x + (width / 2) * item.scaleX) * fitted.zoomScale,
      y: box.y + fitted.viewOffsetY + (item.y + (height / 2) * item.scaleY) * fitted.zoomScale,
    }
  }
  const menu = page.getByRole('menu')

  // The video presets the subject replace dialog's video; the name is what
  // the button waits for, and with it the credits are short.
  await page.mouse.click(box.x + 3, box.y + 3)
  let at = middleOf(files.clip, CLIP)
  await page.mouse.click(at.x, at.y, { button: 'right' })
  await menu.getByRole('menuitem', { name: 'Video subject replace', exact: true }).click()
  dialog = page.getByRole('dialog', { name: 'Video subject replace' })
  await dialog.waitFor()
  await dialog.getByText('clip.mp4').first().waitFor()
  const replaceStart = dialog.getByRole('button', { name: /^Start generation/ })
  assert.equal(await replaceStart.isDisabled(), true)
  await shot(page, '13-replace-from-video')
  const subject = dialog.getByRole('textbox', { name: 'Product name to replace' })
  await subject.fill('m'.repeat(201))
  await startFor(dialog, 'Replace subject name max 200 characters.')
  await subject.fill('mug')
  await startFor(dialog, short(FIVE_SECOND_VIDEO_COST))
  await shot(page, '14-replace-credits')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })

  // The picture opens the main video dialog from the item menu's video
  // submenu, as that dialog's product image; with a shot and a script the
  // credits are short.
  await page.mouse.click(box.x + 3, box.y + 3)
  at = middleOf(files.stand, STAND)
  await page.mouse.click(at.x, at.y, { button: 'right' })
  await menu.getByRole('menuitem', { name: 'Generate videos', exact: true }).hover()
  await page.getByRole('menuitem', { name: 'Generate main video', exact: true }).click()
  dialog = page.getByRole('dialog', { name: 'Main product video generation' })
  await dialog.waitFor()
  const thumbnail = dialog.locator('img').first()
  assert.ok((await thumbnail.getAttribute('src')).includes(encodeURIComponent(files.stand)), await thumbnail.getAttribute('src'))
  await dialog.getByRole('checkbox', { name: 'Product opening' }).check()
  await dialog.getByRole('textbox', { name: 'Main video script' }).fill('the stand turns once in soft light')
  await startFor(dialog, short(FIVE_SECOND_VIDEO_COST))
  await shot(page, '15-main-video-from-picture')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
})
