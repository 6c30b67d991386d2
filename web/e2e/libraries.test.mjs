// The product and asset libraries on the real executable in serve mode,
// signed in through the cloud double: products made on the start view are
// tagged, filtered and one is deleted with its folder while the other stays
// whole; a picture and a video made with ffmpeg are added as assets, get
// their prompts (and the video its poster), are tagged and filtered, and an
// asset added while the cloud is unreachable shows why it cannot be used.
// The serve mode's conditional writes are checked here too.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { test } from 'node:test'
import {
  screenshot,
  serveCommand,
  signedInStart,
  startDoubles,
  startServe,
} from './support/index.mjs'

const PRODUCT_ANALYSIS = '/analysis/product-image'
const IMAGE_PROMPT = '/analysis/asset-library-image-prompt'
const VIDEO_PROMPT = '/analysis/asset-library-video-prompt'

// Signed in with a fresh per-user folder; the file dialog answers the
// workspace folder first, then `dialogAnswers` in turn.
async function signedIn(t, dialogAnswers = [], setUp = async () => undefined) {
  const start = await signedInStart({ dialogAnswers, setUp })
  t.after(() => start.stop())
  return start
}

function scratchFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-library-files-'))
  t.after(() => rmSync(folder, { recursive: true, force: true }))
  return folder
}

function picture(folder, name, colour) {
  const path = join(folder, name)
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=320x240`, '-frames:v', '1', path])
  return path
}

function video(folder, name) {
  const path = join(folder, name)
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x240:rate=10', '-pix_fmt', 'yuv420p', path,
  ])
  return path
}

const nav = (page, name) =>
  page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name, exact: true })

// Calls `probe` after each answer until it gives something.
async function eventually(probe) {
  for (;;) {
    const found = await probe()
    if (found) return found
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

async function createOnStartView(page) {
  await page.getByRole('button', { name: /Upload a product image to start/ }).click()
  await page.getByText('Product created successfully.').first().waitFor({ timeout: 120_000 })
  // A new product opens its workspace; the way back leads home.
  await page.getByRole('button', { name: 'Back to home' }).click()
  await page.getByRole('navigation', { name: 'Main navigation' }).waitFor()
}

async function addTag(page, dialogName, name, notice) {
  await page.getByRole('button', { name: 'Add tag' }).click()
  const dialog = page.getByRole('dialog', { name: dialogName })
  await dialog.getByRole('textbox', { name: 'Enter tag name' }).fill(name)
  await dialog.getByRole('button', { name: 'Add' }).click()
  await page.getByText(notice).first().waitFor()
  await dialog.waitFor({ state: 'detached' })
}

async function setTagOn(page, card, tagName) {
  await card.click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Set tags' }).hover()
  await page.getByRole('menuitemcheckbox', { name: tagName }).click()
  await page.getByRole('menu').waitFor({ state: 'detached' })
}

test('products: tagged, filtered, and one deleted with its folder while the other stays whole', async (t) => {
  const files = scratchFolder(t)
  const photos = [picture(files, 'mug.png', 'red'), picture(files, 'lamp.png', 'blue')]
  const { page, serve, errors } = await signedIn(t, photos, (control) =>
    control.queue('POST', PRODUCT_ANALYSIS, [
      { json: { productName: 'Red mug', sellingPoints: 'Keeps warm；Dishwasher safe' } },
      { json: { productName: 'Blue lamp', sellingPoints: 'Dimmable' } },
    ]),
  )
  await createOnStartView(page)
  await createOnStartView(page)

  await nav(page, 'Products').click()
  const grid = page.getByRole('list')
  const mug = grid.getByRole('button', { name: /^Red mug/ })
  const lamp = grid.getByRole('button', { name: /^Blue lamp/ })
  await mug.waitFor()
  await lamp.waitFor()
  await page.getByText('2 products · page 1 / 1').waitFor()
  await page.getByRole('img', { name: 'Red mug' }).waitFor()

  await addTag(page, 'Add product tag', 'Kitchen', 'Product tag added.')
  await setTagOn(page, mug, 'Kitchen')
  const [before] = await Promise.all([serveCommand(serve, 'list_library_products')])
  const mugRecord = before.find((product) => product.name === 'Red mug')
  const lampRecord = before.find((product) => product.name === 'Blue lamp')
  await eventually(async () => {
    const rows = await serveCommand(serve, 'list_product_tag_assignments')
    return rows.some((row) => row.productId === mugRecord.id)
  })

  const tagBar = page.getByRole('group', { name: 'Filter by product tag' })
  await tagBar.getByRole('button', { name: 'Kitchen' }).click()
  await lamp.waitFor({ state: 'detached' })
  assert.equal(await mug.isVisible(), true)
  await page.getByRole('searchbox', { name: 'Search product name' }).fill('nothing like this')
  await page.getByText('No products match your filters. Adjust search or tags.').waitFor()
  await page.getByRole('searchbox', { name: 'Search product name' }).fill('')
  await tagBar.getByRole('button', { name: 'All' }).click()
  await lamp.waitFor()
  await screenshot(page, 'e2e-products')

  assert.ok(existsSync(mugRecord.productDirPath), mugRecord.productDirPath)
  await mug.click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  const confirm = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await confirm.getByText('Delete 「Red mug」? Also delete the product folder? This cannot be undone.').waitFor()
  await confirm.getByRole('button', { name: 'Delete product and folder' }).click()
  await page.getByText('Product and folder deleted.').first().waitFor()
  await mug.waitFor({ state: 'detached' })

  assert.equal(existsSync(mugRecord.productDirPath), false, 'the deleted product folder is gone')
  const after = await serveCommand(serve, 'list_library_products')
  assert.deepEqual(
    after.map((product) => product.id),
    [lampRecord.id],
  )
  assert.ok(existsSync(lampRecord.productDirPath), 'the other product keeps its folder')
  assert.ok(existsSync(lampRecord.baseImagePath), 'and its base image')
  assert.deepEqual(errors, [])
})

// Each of two different characters drawn alone in the page's own font: where
// no font of the machine has them, both come out as the same empty box.
function glyphsDiffer(page, first, second) {
  return page.evaluate(
    ([a, b]) => {
      const family = getComputedStyle(document.documentElement).fontFamily
      const draw = (character) => {
        const canvas = document.createElement('canvas')
        canvas.width = 48
        canvas.height = 48
        const context = canvas.getContext('2d')
        context.font = `32px ${family}`
        context.fillText(character, 4, 38)
        return Array.from(context.getImageData(0, 0, 48, 48).data).join(',')
      }
      return draw(a) !== draw(b)
    },
    [first, second],
  )
}

test('products: a Chinese product name renders as its characters, not as empty boxes', async (t) => {
  const files = scratchFolder(t)
  const { page, errors } = await signedIn(t, [picture(files, 'cup.png', 'green')], (control) =>
    control.queue('POST', PRODUCT_ANALYSIS, [{ json: { productName: '双层保温杯', sellingPoints: '保温' } }]),
  )
  await createOnStartView(page)
  await nav(page, 'Products').click()
  const card = page.getByRole('list').getByRole('button', { name: /^双层保温杯/ })
  await card.waitFor()
  await page.evaluate(() => document.fonts.ready)
  assert.equal(await glyphsDiffer(page, '双', '杯'), true, 'the machine has no font for Chinese text')
  await screenshot(page, 'e2e-products-chinese-name')
  assert.deepEqual(errors, [])
})

test('assets: a picture and a video get prompts and a poster, are tagged and filtered; offline the prompt fails', async (t) => {
  const files = scratchFolder(t)
  const image = picture(files, 'beach.png', 'yellow')
  const clip = video(files, 'clip.mp4')
  const offline = picture(files, 'offline.png', 'green')
  const { page, serve, doubles, errors } = await signedIn(t, [image, clip, offline])

  await nav(page, 'Assets').click()
  await page.getByText('No assets yet. Click “Add asset” above to upload images or videos.').waitFor()

  const add = async (name) => {
    await page.getByRole('button', { name: 'Add asset' }).click()
    const dialog = page.getByRole('dialog', { name: 'Add asset' })
    assert.equal(await dialog.getByRole('textbox', { name: 'Asset name' }).inputValue(), name)
    await dialog.getByRole('button', { name: 'Confirm' }).click()
    await dialog.waitFor({ state: 'detached' })
  }
  const sameStyleOf = (preview) =>
    page.getByRole('listitem').filter({ has: page.getByRole('button', { name: preview }) }).getByRole('button', { name: 'Same style' })
  const ready = async (preview) =>
    eventually(async () => (await sameStyleOf(preview).getAttribute('aria-disabled')) === 'false')

  await add('beach')
  await add('clip')
  await ready('Preview image: beach')
  await ready('Play video: clip')

  // The video's poster is made beside it and shown on its card.
  const stored = await serveCommand(serve, 'list_asset_library_items')
  const storedClip = stored.find((asset) => asset.name === 'clip')
  assert.equal(storedClip.mediaType, 'video')
  const poster = join(dirname(storedClip.filePath), 'clip.poster.jpg')
  await page.getByRole('button', { name: 'Play video: clip' }).locator('img').waitFor()
  assert.ok(existsSync(poster), poster)
  assert.ok(stored.every((asset) => asset.promptStatus === 'success'), JSON.stringify(stored))

  await addTag(page, 'Add asset tag', 'Summer', 'Asset tag added.')
  await setTagOn(page, page.getByRole('button', { name: 'Play video: clip' }), 'Summer')
  await page.getByRole('combobox', { name: 'Filter by media type' }).click()
  await page.getByRole('option', { name: 'Videos' }).click()
  await page.getByRole('button', { name: 'Preview image: beach' }).waitFor({ state: 'detached' })
  await page.getByRole('combobox', { name: 'Filter by media type' }).click()
  await page.getByRole('option', { name: 'All' }).click()
  await page.getByRole('button', { name: 'Preview image: beach' }).waitFor()
  await page.getByRole('group', { name: 'Filter by asset tag' }).getByRole('button', { name: 'Summer' }).click()
  await page.getByRole('button', { name: 'Preview image: beach' }).waitFor({ state: 'detached' })
  await page.getByRole('button', { name: 'Play video: clip' }).waitFor()
  await page.getByText('1 asset(s) total, page 1 / 1').waitFor()
  await screenshot(page, 'e2e-assets')
  await page.getByRole('group', { name: 'Filter by asset tag' }).getByRole('button', { name: 'All' }).click()

  // The cloud's prompt service cannot be reached: the card says so and the
  // asset cannot start a same-style task.
  await doubles.control.always('POST', IMAGE_PROMPT, { closed: true })
  await doubles.control.always('POST', VIDEO_PROMPT, { closed: true })
  await add('offline')
  await page
    .getByRole('listitem')
    .filter({ has: page.getByRole('button', { name: 'Preview image: offline' }) })
    .getByText(/^Prompt failed：.+/)
    .waitFor({ timeout: 120_000 })
  assert.equal(await sameStyleOf('Preview image: offline').getAttribute('aria-disabled'), 'true')
  await screenshot(page, 'e2e-assets-offline')
  assert.deepEqual(errors, [])
})

test('serve mode: a stale expected snapshot or status changes nothing, a matching one writes', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-conditional-'))
  const workspace = join(folder, 'workspace')
  mkdirSync(workspace)
  const doubles = await startDoubles()
  const serve = await startServe({ folder, cloudBaseUrl: doubles.addresses.cloudBaseUrl })
  t.after(async () => {
    await serve.stop()
    await doubles.stop()
    rmSync(folder, { recursive: true, force: true })
  })
  await serveCommand(serve, 'set_workspace_directory', { path: workspace })
  const photo = picture(folder, 'base.png', 'red')
  const product = await serveCommand(serve, 'create_product_with_base_image', {
    payload: { name: 'Mug', sellingPoints: '', imagePath: photo },
  })
  const save = (snapshotJson, expectedSnapshotJson) =>
    serveCommand(serve, 'save_product_workspace_snapshot', {
      payload: { productId: product.id, snapshotJson, expectedSnapshotJson },
    })
  const stored = () => serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } })

  // No row yet counts as "".
  await assert.rejects(save('{"a":1}', '{"other":true}'), /app_state_workspace_snapshot_changed/)
  assert.equal(await stored(), null)
  await save('{"a":1}', '')
  assert.equal(await stored(), '{"a":1}')
  await assert.rejects(save('{"a":2}', '{"a":0}'), /app_state_workspace_snapshot_changed/)
  assert.equal(await stored(), '{"a":1}')
  await save('{"a":2}', '{"a":1}')
  assert.equal(await stored(), '{"a":2}')
  // Without the key the write is unconditional, as before.
  await save('{"a":3}')
  assert.equal(await stored(), '{"a":3}')

  const now = Date.now()
  const record = {
    id: 'wf-1',
    batchId: 'batch-1',
    sourceImagePath: photo,
    productId: '',
    productName: '',
    productBaseImagePath: '',
    status: 'queued',
    configJson: '{}',
    nodesStateJson: '{}',
    executedNodes: 0,
    failedNodes: 0,
    errorMessage: null,
    createdAt: now,
    updatedAt: now,
  }
  await serveCommand(serve, 'create_workflow_automation_tasks', { payload: { tasks: [record] } })
  const update = (status, expectedStatus) =>
    serveCommand(serve, 'update_workflow_automation_task', {
      payload: { task: { ...record, status, updatedAt: now + 1 }, expectedStatus },
    })
  const statusNow = async () => (await serveCommand(serve, 'get_workflow_automation_task', { payload: { id: 'wf-1' } })).status
  await assert.rejects(update('running', 'failed'), /app_state_workflow_task_changed/)
  assert.equal(await statusNow(), 'queued')
  await update('running', 'queued')
  assert.equal(await statusNow(), 'running')
  await update('failed')
  assert.equal(await statusNow(), 'failed')
})
