// The product workspace's own controls on the real executable and the
// doubles: the generation menus open under the pointer and from the
// keyboard, pan and brush are shown while on and exclude each other, and "Find inspiration" makes a
// same-style task that appears on the canvas as a card, is replaced by its
// result when the cloud finishes it, and brings the credits balance down by
// what the cloud booked. The canvas is read from the stored document.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { get } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, before, test } from 'node:test'
import { serveCommand } from './support/command.mjs'
import { screenshot, signedInStart, startDoubles } from './support/index.mjs'
import { eachRoadOnCanvas } from './support/roads.mjs'
import { storedDocumentUntil as storedUntil } from './support/storedDocument.mjs'

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test', 'e2e-artifacts', 'workspace-page')
const shot = (page, name) => screenshot(page, name, { folder: ARTIFACTS })

const STARTING_BALANCE = 500

// The profile the cloud double answers the page with, as the test reads it.
function cloudProfile(token) {
  return new Promise((resolve, reject) => {
    const sent = get(`${doubles.addresses.cloudBaseUrl}/users/me`, { headers: { Authorization: `Bearer ${token}` } }, (answer) => {
      let text = ''
      answer.setEncoding('utf8')
      answer.on('data', (chunk) => (text += chunk))
      answer.on('end', () => (answer.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`profile: ${answer.statusCode} ${text}`))))
    })
    sent.on('error', reject)
  })
}

function poster(colour) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="240"><rect width="100%" height="100%" fill="${colour}"/></svg>`
}

let doubles
let run
let media
let product

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-workspace-page-'))
  const base = join(media, 'lamp.png')
  await doubles.control.makeImage(base, { width: 400, height: 300, pixel: [220, 60, 40] })
  run = await signedInStart({
    doubles,
    setUp: async (control) => {
      await control.workspaceCatalog()
      await control.profile({ startingBalance: STARTING_BALANCE })
      const cloudBaseUrl = doubles.addresses.cloudBaseUrl
      await control.always('GET', '/media/linen.svg', { status: 200, body: poster('#3b6ea5'), contentType: 'image/svg+xml' })
      await control.post('/inspirations', {
        categories: [{ id: 'cat-apparel', name: 'Apparel' }],
        items: [
          {
            id: 'linen',
            name: 'Linen shirt on a beach',
            categoryId: 'cat-apparel',
            categoryName: 'Apparel',
            mediaType: 'image',
            mediaUrl: `${cloudBaseUrl}/media/linen.svg`,
            coverUrl: `${cloudBaseUrl}/media/linen.svg`,
            presetPrompt: 'a photo like a linen shirt on a beach',
            presetConfig: '',
          },
        ],
      })
    },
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
  await page.getByRole('region', { name: 'Product canvas' }).waitFor({ timeout: 90_000 })
}

eachRoadOnCanvas(() => run, openProduct)

after(async () => {
  await run?.stop()
  await doubles?.stop()
  if (media) rmSync(media, { recursive: true, force: true })
})

const MENUS = [
  ['+ Images', ['Main product image', 'Selling point image', 'Detail image', 'Amazon A+ image', 'Model display image', 'Scene image']],
  ['+ Videos', ['Main image video', 'Spoken commerce video', 'Viral video replica', 'Video subject replace', 'Precise video product replace']],
  ['+ Marketing', ['Content platform asset', 'Ad platform asset']],
]

test('the generation menus open under the pointer and from the keyboard; pan and brush show while on and exclude each other', { timeout: 240_000 }, async () => {
  const { page, errors } = run
  const toolbar = page.getByRole('toolbar')
  for (const [label, entries] of MENUS) {
    await toolbar.getByRole('button', { name: label }).hover()
    const menu = page.getByRole('menu')
    await menu.waitFor()
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), entries)
    if (label === '+ Images') await shot(page, '01-images-menu')
    // Away from the menu it closes.
    await page.mouse.move(5, 400)
    await menu.waitFor({ state: 'detached' })
  }

  const videos = toolbar.getByRole('button', { name: '+ Videos' })
  await videos.focus()
  await page.keyboard.press('Enter')
  await page.getByRole('menuitem', { name: 'Main image video' }).and(page.locator(':focus')).waitFor()
  await page.keyboard.press('ArrowDown')
  await page.getByRole('menuitem', { name: 'Spoken commerce video' }).and(page.locator(':focus')).waitFor()
  await shot(page, '02-videos-menu-keyboard')
  await page.keyboard.press('Escape')
  await page.getByRole('menu').waitFor({ state: 'detached' })
  // Focus goes back to the trigger once the menu has unmounted, which can be
  // a moment after it left the page.
  await videos.and(page.locator(':focus')).waitFor()
  assert.equal(await videos.evaluate((element) => element === document.activeElement), true)

  // Brush over the selected picture; pan turns it off, and brush turns pan off.
  const pan = toolbar.getByRole('button', { name: 'Pan' })
  const brush = toolbar.getByRole('button', { name: 'Brush' })
  const pressed = async () => [await pan.getAttribute('aria-pressed'), await brush.getAttribute('aria-pressed')]
  const box = await page.getByRole('region', { name: 'Product canvas' }).boundingBox()
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.getByText('400 x 300').waitFor()
  await brush.click()
  assert.deepEqual(await pressed(), ['false', 'true'])
  await shot(page, '03-brush-on')
  await pan.click()
  assert.deepEqual(await pressed(), ['true', 'false'])
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await brush.click()
  assert.deepEqual(await pressed(), ['false', 'true'])
  await brush.click()
  assert.deepEqual(await pressed(), ['false', 'false'])
  await page.mouse.click(box.x + 3, box.y + 3)
  assert.deepEqual(errors, [])
})

test('"Find inspiration" makes a same-style task that lands on the canvas, is replaced by its result, and takes its credits', { timeout: 300_000 }, async () => {
  const { page, serve, errors } = run
  const badge = page.getByRole('status', { name: /^Current credits balance/ })
  assert.equal(await badge.textContent(), String(STARTING_BALANCE))
  await doubles.control.scriptProductTasks('cloud.image_same_style', {
    statuses: ['running', 'running', 'success'],
    images: [{ width: 90, height: 90, pixel: [0, 200, 0] }],
  })

  // The base image is selected: the task's card goes over it.
  const canvas = page.getByRole('region', { name: 'Product canvas' })
  const box = await canvas.boundingBox()
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
  await page.getByText('400 x 300').waitFor()
  await page.getByRole('button', { name: 'Find inspiration' }).click()
  const catalogDialog = page.getByRole('dialog', { name: 'Find inspiration' })
  const card = catalogDialog.getByRole('article').filter({ hasText: 'Linen shirt on a beach' })
  await card.waitFor({ timeout: 90_000 })
  await shot(page, '04-find-inspiration')
  await card.getByRole('button', { name: 'Create same style' }).click()
  const sameStyle = page.getByRole('dialog', { name: 'Image same style' })
  await sameStyle.getByRole('button', { name: 'Create task' }).click()
  // The task closes both dialogs and its card waits on the canvas.
  await catalogDialog.waitFor({ state: 'detached', timeout: 90_000 })
  await shot(page, '05-card-waiting')

  // The dialogs close as the page asks for the task; the native side lists
  // it once it has made it.
  let tasks = []
  let created
  for (const end = Date.now() + 90_000; !created && Date.now() < end; ) {
    tasks = await serveCommand(serve, 'list_tasks_recent', { payload: { limit: 10 } })
    created = tasks.find((task) => task.productType === 'cloud.image_same_style')
  }
  assert.ok(created, JSON.stringify(tasks))
  assert.equal(created.input.output_dir, product.productDirPath)
  const waiting = await storedUntil(serve, product.id, (document) =>
    document.items.some((item) => item.assetPath === `generating://${created.id}`),
  )
  const cardItem = waiting.items.find((item) => item.assetPath === `generating://${created.id}`)
  assert.equal(cardItem.generating.status, 'pending')
  assert.equal(cardItem.generating.typeLabel, 'Image same style')

  // The cloud finishes it: the card becomes the result file.
  const finished = await storedUntil(serve, product.id, (document) =>
    document.items.every((item) => item.assetPath !== `generating://${created.id}`) && document.items.length === 2,
  )
  const result = finished.items[1]
  assert.equal(result.generating, undefined)
  assert.ok(result.assetPath.startsWith(product.productDirPath), result.assetPath)
  // Fitted into the card's place, centred on the base image.
  const [baseItem] = finished.items
  const centre = (item, width, height) => [item.x + (width * item.scaleX) / 2, item.y + (height * item.scaleY) / 2]
  const [bx, by] = centre(baseItem, 400, 300)
  const [rx, ry] = centre(result, 90, 90)
  assert.ok(Math.abs(bx - rx) < 1 && Math.abs(by - ry) < 1, JSON.stringify(finished.items))
  const read = await doubles.control.readImage(result.assetPath)
  assert.deepEqual(read.pixel.slice(0, 3), [0, 200, 0])

  // The cloud booked the task's points; the badge shows the balance it
  // reports now, read by the refreshes after the task started and ended.
  const [token] = (await doubles.control.tokens()).slice(-1)
  const { pointsBalance } = await cloudProfile(token)
  assert.ok(pointsBalance < STARTING_BALANCE, `balance ${pointsBalance}`)
  await badge.filter({ hasText: new RegExp(`^${pointsBalance}$`) }).waitFor({ timeout: 90_000 })
  await shot(page, '06-result-and-credits')
  assert.deepEqual(errors, [])
})
