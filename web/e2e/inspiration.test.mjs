// The inspiration view on the real executable in serve mode, signed in
// through the cloud double: the catalog is filtered by category, type and
// search and grows as the person scrolls; an image becomes a same-style task
// whose reference is the item's own address; a cloud that cannot be reached
// shows the client's own text.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import {
  launchBrowser,
  newContext,
  screenshot,
  serveCommand,
  signInAtOnce,
  skipEngineSetupIfAsked,
  startDoubles,
  startServe,
  watchPage,
} from './support/index.mjs'

// A small picture the double serves as the media of an item.
function picture(label, colour) {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="300" height="${200 + (label.length % 4) * 40}">` +
    `<rect width="100%" height="100%" fill="${colour}"/>` +
    `<text x="20" y="50" font-family="sans-serif" font-size="26" fill="white">${label}</text></svg>`
  )
}

const CATEGORIES = [
  { id: 'cat-apparel', name: 'Apparel' },
  { id: 'cat-home', name: 'Home & Living' },
  { id: 'cat-deco', name: 'Posters' },
]
const FILLERS = 32

// Four named items, then enough posters that the list takes two pages.
function inspirations(media) {
  const item = (id, name, categoryId, mediaType, extra = {}) => ({
    id,
    name,
    categoryId,
    categoryName: CATEGORIES.find((category) => category.id === categoryId).name,
    mediaType,
    mediaUrl: media(`${id}.svg`),
    coverUrl: media(`${id}.svg`),
    presetPrompt: `a photo like ${name.toLowerCase()}`,
    presetConfig: '{"generation_language":"English"}',
    ...extra,
  })
  return [
    item('shirt', 'Linen shirt on a beach', 'cat-apparel', 'image'),
    item('jacket', 'Denim jacket turntable', 'cat-apparel', 'video', { mediaUrl: media('jacket.mp4'), presetPrompt: '' }),
    item('mugs', 'Ceramic mug set', 'cat-home', 'image_set', {
      mediaUrl: `${media('mug-1.svg')}@@${media('mug-2.svg')}`,
      presetPrompt: 'front view@@side view',
      presetConfig: '{"image_ratio":"1:1"}@@{"image_ratio":"3:4"}',
    }),
    item('candle', 'Scented candle by a window', 'cat-home', 'image'),
    ...Array.from({ length: FILLERS }, (_, index) => item(`poster-${index + 1}`, `Poster ${index + 1}`, 'cat-deco', 'image')),
  ]
}

const choices = (...values) => values.map((value) => ({ label: value, value }))

const sameStyleProduct = {
  productType: 'cloud.image_same_style',
  version: '1.0',
  name: 'Image same style',
  productCategory: 'Same style',
  productCategoryId: 'same-style',
  productDomain: 'ecommerce',
  executionMode: 'cloud',
  cloudConfig: { provider: 'fal', operation: 'image_edit', resultMode: 'image' },
  form: {
    fields: [
      { key: 'generation_language', label: 'Language', type: 'select', options: choices('English', '中文'), required: true },
      { key: 'image_ratio', label: 'Aspect ratio', type: 'select', options: choices('1:1', '3:4'), required: false },
      { key: 'prompt', label: 'Prompt', type: 'textarea', required: true },
      { key: 'output_dir', label: 'Output folder', type: 'directory_path', required: false },
    ],
  },
  outputPolicy: { enabled: true, directoryField: 'output_dir' },
}

async function signedIn(t) {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-inspiration-'))
  const workspace = join(folder, 'workspace')
  const doubles = await startDoubles()
  const { control } = doubles
  const cloudBaseUrl = doubles.addresses.cloudBaseUrl
  const media = (name) => `${cloudBaseUrl}/media/${name}`
  const items = inspirations(media)
  const colours = ['#3b6ea5', '#a55b3b', '#4d8a55', '#7a4d8a']
  for (const [index, name] of [...items.map((item) => item.id), 'mug-1', 'mug-2'].entries()) {
    await control.always('GET', `/media/${name}.svg`, {
      status: 200,
      body: picture(name, colours[index % colours.length]),
      contentType: 'image/svg+xml',
    })
  }
  await control.post('/inspirations', { categories: CATEGORIES, items })
  await control.post('/catalog', {
    productCategoryRefs: [{ id: 'same-style', name: 'Same style' }],
    products: [sameStyleProduct],
    productPackages: [],
    pointsRules: [{ productType: 'cloud.image_same_style', modelKey: '', pointsCost: 4 }],
  })
  const serve = await startServe({ folder, cloudBaseUrl, dialogAnswers: [workspace] })
  const browser = await launchBrowser()
  t.after(async () => {
    await browser.close()
    await serve.stop()
    await doubles.stop()
    rmSync(folder, { recursive: true, force: true })
  })
  const context = await newContext(browser, { viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  const errors = watchPage(page)
  await page.goto(serve.address)
  await signInAtOnce(page, control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  // The catalog has reached the page once its product's tool category shows.
  await nav(page, 'Same style').waitFor()
  return { control, serve, page, errors, items }
}

const nav = (page, name) =>
  page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name, exact: true })

const cards = (page) => page.getByRole('article')

async function listQueries(control) {
  const requests = await control.requests()
  return requests
    .filter((entry) => entry.method === 'GET' && entry.path === '/inspirations')
    .map((entry) => Object.fromEntries(new URL(entry.target, 'http://x').searchParams))
}

test('the catalog is filtered by category, type and search, and grows as the person scrolls', async (t) => {
  const { control, page, errors } = await signedIn(t)
  await nav(page, 'Inspiration').click()
  await page.getByRole('heading', { name: 'Inspiration' }).waitFor()
  await page.getByText('Curated inspiration from VANTRO for your reference').waitFor()
  await page.getByText('Scroll down to load more').waitFor()
  assert.equal(await cards(page).count(), 30)
  await page.getByRole('img', { name: 'Linen shirt on a beach' }).waitFor()
  await screenshot(page, 'e2e-inspiration')

  // The end of the list comes into view: the second page is appended.
  await cards(page).last().scrollIntoViewIfNeeded()
  await page.getByText('All inspiration loaded').waitFor()
  assert.equal(await cards(page).count(), 4 + FILLERS)

  // A video without a preset prompt cannot start a same-style task.
  const jacket = cards(page).filter({ hasText: 'Denim jacket turntable' })
  const jacketButton = jacket.getByRole('button', { name: 'Create same style' })
  assert.equal(await jacketButton.isDisabled(), true)
  assert.equal(await jacketButton.getAttribute('aria-describedby').then((id) => page.locator(`[id="${id}"]`).textContent()), 'No preset prompt available')

  const tabs = page.getByRole('tablist', { name: 'Filter by category' })
  await tabs.getByRole('tab', { name: 'Home & Living' }).click()
  await page.getByText('All inspiration loaded').waitFor()
  await cards(page).filter({ hasText: 'Ceramic mug set' }).waitFor()
  assert.deepEqual(await cards(page).locator('p[title]').allTextContents(), ['Ceramic mug set', 'Scented candle by a window'])
  await cards(page).filter({ hasText: 'Ceramic mug set' }).getByText('Image set').waitFor()
  await screenshot(page, 'inspiration-category')

  // The preview of an image set opens its pictures one at a time.
  await page.getByRole('button', { name: 'Ceramic mug set' }).click()
  const preview = page.getByRole('dialog', { name: 'Ceramic mug set' })
  await preview.getByRole('button', { name: 'Enlarge image 2' }).click()
  const lightbox = page.getByRole('dialog', { name: 'Ceramic mug set · 2 / 2' })
  await lightbox.waitFor()
  await page.keyboard.press('ArrowRight')
  await page.getByRole('dialog', { name: 'Ceramic mug set · 1 / 2' }).waitFor()
  await screenshot(page, 'inspiration-lightbox')
  await page.keyboard.press('Escape')
  await page.keyboard.press('Escape')
  await preview.waitFor({ state: 'detached' })

  await tabs.getByRole('tab', { name: 'All', exact: true }).click()
  await page.getByRole('combobox', { name: 'Filter by inspiration type' }).click()
  await page.getByRole('option', { name: 'Videos' }).click()
  await cards(page).filter({ hasText: 'Denim jacket turntable' }).waitFor()
  await page.getByText('All inspiration loaded').waitFor()
  assert.equal(await cards(page).count(), 1)
  await page.getByRole('combobox', { name: 'Filter by inspiration type' }).click()
  await page.getByRole('option', { name: 'All' }).click()
  await page.getByText('Scroll down to load more').waitFor()

  // Typing sends one search once the typing pauses, not one per letter.
  await control.clearRequests()
  await page.getByRole('searchbox', { name: 'Search inspiration name' }).pressSequentially('linen', { delay: 40 })
  await cards(page).filter({ hasText: 'Linen shirt on a beach' }).waitFor()
  await page.getByText('All inspiration loaded').waitFor()
  assert.equal(await cards(page).count(), 1)
  // Letters typed 40 ms apart make one request; a machine that stalls for
  // longer than the pause between two of them may make another, never one
  // per letter.
  const queries = await listQueries(control)
  assert.deepEqual(queries.at(-1), { page: '1', pageSize: '30', q: 'linen' })
  assert.ok(queries.length < 5, JSON.stringify(queries))
  for (const query of queries) assert.ok('linen'.startsWith(query.q), JSON.stringify(queries))

  await page.getByRole('searchbox', { name: 'Search inspiration name' }).fill('nothing like this')
  await page.getByText('No inspiration matches your filters. Try adjusting category, type, or search.').waitFor()
  await screenshot(page, 'inspiration-search-empty')
  assert.deepEqual(errors, [])
})

test('"Create same style" on an image creates its task with the item address as reference', async (t) => {
  const { control, serve, page, errors, items } = await signedIn(t)
  const shirt = items.find((item) => item.id === 'shirt')
  await nav(page, 'Inspiration').click()
  const card = cards(page).filter({ hasText: 'Linen shirt on a beach' })
  await card.getByRole('button', { name: 'Create same style' }).click()

  const dialog = page.getByRole('dialog', { name: 'Image same style' })
  await dialog.getByText('Estimated cost: 4 credits').waitFor()
  assert.equal(await dialog.getByRole('textbox', { name: 'Prompt' }).inputValue(), shirt.presetPrompt)
  await screenshot(page, 'inspiration-same-style-dialog')
  await dialog.getByRole('button', { name: 'Create task' }).click()
  await page.getByText('Image same-style task created.').waitFor()
  await dialog.waitFor({ state: 'detached' })
  await screenshot(page, 'inspiration-same-style-created')

  const tasks = await serveCommand(serve, 'list_tasks_recent', { payload: { limit: 10 } })
  const created = tasks.filter((task) => task.productType === 'cloud.image_same_style')
  assert.equal(created.length, 1, JSON.stringify(tasks))
  assert.equal(created[0].input.reference_image_url, shirt.mediaUrl)
  assert.equal(created[0].input.reference_image, undefined)
  assert.equal(created[0].input.prompt, shirt.presetPrompt)
  assert.equal(created[0].input.generation_language, 'English')

  // The cloud received the same address as the reference.
  const sent = (await control.requests()).filter((entry) => entry.method === 'POST' && entry.path.startsWith('/tasks'))
  assert.ok(sent.length >= 1, 'the task reached the cloud')
  assert.ok(sent.some((entry) => (entry.body ?? '').includes(shirt.mediaUrl)), JSON.stringify(sent.map((entry) => entry.path)))
  assert.deepEqual(errors, [])
})

test('a cloud that cannot be reached shows the client text in place of the list', async (t) => {
  const { control, page, errors } = await signedIn(t)
  await control.always('GET', '/inspirations', { closed: true })
  await nav(page, 'Inspiration').click()
  const alert = page.getByRole('alert')
  await alert.waitFor()
  const text = await alert.textContent()
  assert.match(text, /^无法连接云端接口 http:\/\/127\.0\.0\.1:\d+\/.*\/inspirations\?page=1&pageSize=30。请确认 cloud-api 服务已启动。$/)
  assert.equal(await cards(page).count(), 0)
  await screenshot(page, 'inspiration-offline')
  assert.deepEqual(errors, [])
})
