// End to end: the Tools view, the task dialog and the task records on the
// real executable in serve mode, with the cloud doubles and the ComfyUI
// double in one process. A local product's task runs on the ComfyUI double
// and its output is revealed through a recording desktop; an uninstalled
// package installs from a download; a batch becomes a group; cloud products
// are priced, refused and created; a brush mask is painted in Chromium's
// canvas; the records are paged, filtered, jumped and cancelled.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  desktopStandIn,
  homeShown,
  installWorkflow,
  launchBrowser,
  NAMES,
  newContext,
  PRODUCTS,
  runtimeInterpreter,
  screenshot,
  serveCommand,
  signInAtOnce,
  startDoubles,
  startServe,
  toolsCatalog,
  waitForProducts,
  waitForTask,
  watchPage,
  writeAppConfig,
  writeImage,
  writePhoto,
  writeSystemSetting,
  zippedWorkflow,
} from './support/index.mjs'

const en = JSON.parse(readFileSync(new URL('../src/shared/i18n/locales/en.json', import.meta.url)))
const text = (key, values = {}) =>
  Object.entries(values).reduce(
    (shown, [name, value]) => shown.replaceAll(`{{${name}}}`, String(value)),
    key.split('.').reduce((node, part) => node?.[part], en),
  )

let scratch
let runtimeRoot
let python
let doubles
let browser
const running = []

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vantro-tools-'))
  // One runtime folder for every serve process: the ComfyUI double keeps its
  // input and output folders there, where the application collects outputs.
  runtimeRoot = join(scratch, 'runtime')
  python = runtimeInterpreter(join(scratch, 'python'))
  doubles = await startDoubles({ comfyui: join(runtimeRoot, 'comfyui') })
  const freshWorkflowPath = '/packages/pkg-invert-fresh.zip'
  await doubles.control.always('GET', freshWorkflowPath, {
    status: 200,
    base64: zippedWorkflow(scratch, 'pkg-invert-fresh').toString('base64'),
    contentType: 'application/zip',
  })
  await doubles.control.catalog(toolsCatalog({ freshWorkflowUrl: `${doubles.addresses.cloudBaseUrl}${freshWorkflowPath}` }))
  await doubles.control.comfyRunDelay(0)
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  for (const serve of running) await serve.stop()
  await doubles?.stop()
  if (!process.env.KEEP) rmSync(scratch, { recursive: true, force: true })
})

let runs = 0
// A serve process on a fresh per-user folder whose engine is the ComfyUI
// double, with the installed workflows and a recording desktop.
async function app({ dialogAnswers = [], maxConcurrency } = {}) {
  const folder = join(scratch, `run-${++runs}`)
  const appRoot = join(folder, 'appdata', 'com.quorvel.ai')
  const database = join(appRoot, '.local', 'app.db')
  writeAppConfig(appRoot, { runtimeRoot, python })
  installWorkflow(appRoot, 'pkg-invert')
  installWorkflow(appRoot, 'pkg-invert-batch')
  const desktop = desktopStandIn(join(folder, 'desktop'))
  const start = (answers) =>
    startServe({
      folder,
      cloudBaseUrl: doubles.addresses.cloudBaseUrl,
      dialogAnswers: answers,
      environment: { COMFYUI_BASE_URL: doubles.addresses.comfyuiBaseUrl, ...desktop.environment },
    })
  if (maxConcurrency !== undefined) {
    // A first start makes the database; the worker count is set while it is stopped.
    await (await start([])).stop()
    writeSystemSetting(database, 'scheduler.max_concurrency', String(maxConcurrency))
  }
  const serve = await start(dialogAnswers)
  running.push(serve)
  await waitForProducts(serve, Object.values(PRODUCTS))
  return { ...serve, folder, desktop, database }
}

// The page of the road that runs, for a screenshot when it fails.
let shownPage
function road(title, body) {
  test(title, async () => {
    try {
      await body()
    } catch (failure) {
      if (shownPage && !shownPage.isClosed()) await screenshot(shownPage, `failed-${title.slice(0, 40).replace(/[^a-z0-9]+/gi, '-')}`)
      throw failure
    }
  })
}

async function freshPage(serve) {
  const context = await newContext(browser, { viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  shownPage = page
  const errors = watchPage(page)
  await page.goto(serve.address)
  return { context, page, errors }
}

// Signed in through the doubles' confirm-at-once switch, the workspace folder
// from the first queued dialog answer, on the home page.
async function signedIn(serve) {
  const opened = await freshPage(serve)
  await signInAtOnce(opened.page, doubles.control)
  await opened.page.getByRole('button', { name: 'Choose folder' }).click()
  await homeShown(opened.page)
  return opened
}

const sidebar = (page) => page.getByRole('navigation', { name: 'Main navigation' })

async function openProduct(page, category, name) {
  await sidebar(page).getByRole('button', { name: category }).click()
  await page.getByRole('button', { name: `${text('toolsPage.start')} · ${name}`, exact: true }).click()
  const dialog = page.getByRole('dialog', { name, exact: true })
  await dialog.waitFor()
  return dialog
}

async function openRecords(page) {
  await page.getByRole('button', { name: text('topbar.taskCenter') }).click()
  await page.getByRole('button', { name: text('topbar.viewMoreTasks') }).click()
  await page.getByRole('heading', { name: text('task.records.title') }).waitFor()
}

// Rows of the records table whose text matches.
const recordRows = (page, hasText) => page.locator('tbody tr[data-task-id]').filter({ hasText })

function tasksPage(serve, query = {}) {
  return serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 100, ...query } })
}

// The PNG signature and the size ffprobe reads from the file.
function pngFacts(path) {
  const bytes = readFileSync(path)
  const signature = bytes.subarray(0, 8).toString('hex')
  const size = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', path])
    .toString()
    .trim()
  return { signature, size }
}

// Every text column of every row of the tasks table, through Python's
// sqlite3 reading the real database file.
function storedTaskTexts(database) {
  const script =
    'import json, sqlite3, sys\n' +
    'db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
    'print(json.dumps([[str(v) for v in row] for row in db.execute("select * from tasks")]))\n'
  return JSON.parse(execFileSync('python3', ['-c', script, database]).toString())
}

road('the main road: a new user signs in, runs "Invert colours" from Tools, and reveals the output', async () => {
  await doubles.control.setAutoConfirm(false)
  const workspace = join(scratch, 'main workspace')
  const photos = join(scratch, 'shop photos')
  const photo = writeImage(join(photos, '红色 shoe.png'), { width: 40, height: 30, colour: '0xC86432' })
  const outputs = join(scratch, 'inverted "outputs"')
  mkdirSync(outputs, { recursive: true })
  const serve = await app({ dialogAnswers: [workspace, photo, outputs] })
  const { context, page, errors } = await freshPage(serve)
  const creations = []
  page.on('request', (request) => {
    if (/\/ipc\/create_task(_group)?$/.test(new URL(request.url()).pathname)) creations.push(request.postDataJSON())
  })

  // 1. Sign in on the double's page, choose the workspace folder, home.
  const popupOpened = context.waitForEvent('page')
  await page.getByRole('button', { name: 'Sign in' }).click()
  const popup = await popupOpened
  await popup.getByRole('button', { name: 'Confirm sign-in' }).click()
  await popup.getByRole('heading', { name: 'Signed in' }).waitFor()
  await popup.close()
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await homeShown(page)

  // 2. and 3. Tools → "Image tools": the card, its badge, "Start".
  await sidebar(page).getByRole('button', { name: 'Image tools' }).click()
  await page.getByRole('heading', { name: 'Image tools' }).waitFor()
  const card = page.getByRole('article').filter({ has: page.getByRole('heading', { name: NAMES.invert, exact: true }) })
  await card.getByText(text('toolsPage.localBadge')).waitFor()
  await screenshot(page, 'tools-image-tools')
  await page.getByRole('button', { name: `${text('toolsPage.start')} · ${NAMES.invert}`, exact: true }).click()

  // 4. The dialog: "Local", and the plugins are ready.
  const dialog = page.getByRole('dialog', { name: NAMES.invert, exact: true })
  await dialog.getByText(text('task.executionMode.local'), { exact: true }).waitFor()
  await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })

  // 5. The image, with a space and Chinese letters in its name; its thumbnail loads.
  await dialog.getByRole('button', { name: text('task.imageSelect.pickImageAria') }).click()
  const thumbnail = dialog.getByRole('img', { name: photo })
  await thumbnail.waitFor()
  await page.waitForFunction((element) => element.complete && element.naturalWidth === 40, await thumbnail.elementHandle())

  // 6. "Custom folder", then "Choose folder".
  await dialog.getByRole('radio', { name: text('task.directoryPath.customDir') }).click()
  await dialog.getByRole('button', { name: text('task.directoryPath.pickFolder') }).click()
  await dialog.getByRole('textbox', { name: 'Output folder' }).and(page.locator(`[value="${outputs.replaceAll('"', '\\"')}"]`)).waitFor()
  await screenshot(page, 'tools-dialog-filled')

  // 7. A double click on Run creates one task, and the dialog closes.
  const run = dialog.getByRole('button', { name: text('task.dialog.startExecution') })
  await page.waitForFunction((element) => !element.disabled, await run.elementHandle())
  await run.dblclick()
  await dialog.waitFor({ state: 'hidden' })

  // 8. and 9. The records: one row, reaching "Success" at 100%.
  await openRecords(page)
  const row = recordRows(page, NAMES.invert)
  await row.filter({ hasText: text('task.status.success') }).filter({ hasText: '100%' }).waitFor({ timeout: 120_000 })
  assert.equal(await recordRows(page, /./).count(), 1)
  await page.getByText(text('task.records.paginationSummary', { total: 1, page: 1, totalPages: 1 })).waitFor()
  await screenshot(page, 'records-success')
  const listed = await tasksPage(serve)
  assert.equal(listed.total, 1, 'a double click is one creation')
  const [task] = listed.tasks

  // 10. Its details: the input, the output, and the reveal.
  await row.click()
  const details = page.getByRole('dialog', { name: text('task.records.detailTitle') })
  await details.getByText(photo).waitFor()
  const output = task.output.primaryPath
  assert.ok(output.startsWith(outputs), output)
  await details.getByRole('button', { name: `${text('task.records.revealInFileManager')}: ${output}` }).waitFor()
  await screenshot(page, 'records-details')
  await details.getByRole('button', { name: `${text('task.records.revealInFileManager')}: ${output}` }).click()
  // No session bus: the output's folder is opened, and the recorder logs it.
  for (;;) {
    const opened = serve.desktop.opened()
    if (opened.length > 0) {
      assert.equal(opened.length, 1)
      assert.ok(opened[0].includes(outputs), opened[0])
      break
    }
    await new Promise((resolve) => setTimeout(resolve, 50))
  }

  // The output: a PNG of the photo's size under the chosen folder.
  assert.equal(existsSync(output), true)
  assert.deepEqual(pngFacts(output), { signature: '89504e470d0a1a0a', size: '40,30' })

  // The token: handed over in the input, sealed in the stored row, never in
  // an answer, never matched by a search.
  const [token] = (await doubles.control.tokens()).slice(-1)
  assert.ok(token, 'the double issued a token')
  assert.equal(creations.length, 1)
  assert.equal(creations[0].payload.input.access_token, token, 'the page hands the token over in the input')
  assert.equal(creations[0].payload.accessToken, null, 'and none beside it for a local product')
  const stored = storedTaskTexts(serve.database)
  assert.equal(stored.length, 1)
  assert.ok(!stored.flat().some((value) => value.includes(token)), 'no clear token in the stored task')
  const answer = await serveCommand(serve, 'get_task', { payload: { taskId: task.id } })
  assert.ok(!JSON.stringify(answer).includes(token), 'no token in get_task')
  assert.ok(!JSON.stringify(listed).includes(token), 'no token in list_tasks_page')
  assert.equal((await tasksPage(serve, { fileQuery: token })).total, 0, 'a search for the token finds nothing')

  assert.deepEqual(errors, [])
  await context.close()
})

// Waits until the top-level page of tasks satisfies `done`, each read after
// the previous answer.
async function waitForTasks(serve, done, query = {}) {
  for (;;) {
    const listed = await tasksPage(serve, query)
    if (done(listed)) return listed
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

async function waitForCredits(page, shown) {
  await page.getByTestId('credits-pill').filter({ hasText: new RegExp(`(^|[^\\d,])${shown}([^\\d,]|$)`) }).waitFor({ timeout: 90_000 })
}

function photosIn(folder, names, colour = 'blue') {
  return names.map((name) => writeImage(join(folder, name), { colour }))
}

road('a batch of three files becomes one group whose three subtasks succeed', async () => {
  const files = photosIn(join(scratch, 'batch photos'), ['one.png', 'two.png', 'three.png'])
  const serve = await app({ dialogAnswers: [join(scratch, 'batch workspace'), files] })
  const { context, page, errors } = await signedIn(serve)
  const dialog = await openProduct(page, 'Image tools', NAMES.batchInvert)
  await dialog.getByRole('button', { name: text('task.taskFile.addFile') }).click()
  await dialog.getByText(text('task.taskFile.totalAdded', { count: 3 })).waitFor()
  await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })
  await screenshot(page, 'batch-dialog-files')
  await dialog.getByRole('button', { name: text('task.dialog.startExecution') }).click()
  await dialog.waitFor({ state: 'hidden' })

  const listed = await waitForTasks(serve, (found) => found.tasks[0]?.status === 'success')
  assert.equal(listed.total, 1, 'one group')
  const children = await serveCommand(serve, 'list_task_children', { payload: { parentId: listed.tasks[0].id } })
  assert.equal(children.length, 3)

  await openRecords(page)
  await page.getByRole('button', { name: text('task.records.expandSubtasksAria') }).click()
  const subtasks = recordRows(page, text('task.records.childItem', { name: NAMES.batchInvert }))
  await subtasks.filter({ hasText: text('task.status.success') }).nth(2).waitFor({ timeout: 120_000 })
  assert.equal(await subtasks.count(), 3)
  await screenshot(page, 'batch-records-expanded')
  for (const child of children) {
    const done = await serveCommand(serve, 'get_task', { payload: { taskId: child.id } })
    assert.equal(done.status, 'success')
    assert.equal(pngFacts(done.output.primaryPath).signature, '89504e470d0a1a0a')
  }
  assert.deepEqual(errors, [])
  await context.close()
})

road('a cloud product: its credits, the refusal at a low balance, and one group for a double click', async () => {
  const files = photosIn(join(scratch, 'cloud photos'), ['a.png', 'b.png', 'c.png'], 'green')
  const serve = await app({ dialogAnswers: [join(scratch, 'cloud workspace'), files] })
  const { context, page, errors } = await signedIn(serve)
  const creations = []
  page.on('request', (request) => {
    if (/\/ipc\/create_task(_group)?$/.test(new URL(request.url()).pathname)) creations.push(request.postDataJSON())
  })
  const dialog = await openProduct(page, 'Cloud tools', NAMES.pricedCloud)
  await dialog.getByText(text('task.executionMode.cloud'), { exact: true }).waitFor()
  await dialog.getByRole('button', { name: text('task.taskFile.addFile') }).click()
  await dialog.getByText(text('task.taskFile.totalAdded', { count: 3 })).waitFor()
  await dialog.getByText(`12 ${text('task.dialog.pointsPerTaskUnit')}`).waitFor()
  await dialog.getByText('3 tasks, 36 credits total').waitFor()
  await screenshot(page, 'cloud-dialog-credits')

  // The balance is put back however the road ends: later roads pay from it.
  try {
    // At a balance of 20 the run is refused with a notice.
    await doubles.control.profile({ balance: 20 })
    await waitForCredits(page, 20)
    const run = dialog.getByRole('button', { name: text('task.dialog.startExecution') })
    await run.click()
    await page.getByText(text('task.dialog.insufficientPoints', { total: 36, taskCount: 3, perTask: 12, balance: 20 })).waitFor()
    await screenshot(page, 'cloud-insufficient-credits')
    assert.equal(creations.length, 0)

    // At 100, a double click makes one group of three.
    await doubles.control.profile({ balance: 100 })
    await waitForCredits(page, 100)
    await run.dblclick()
    await dialog.waitFor({ state: 'hidden' })
    assert.equal(creations.length, 1)
    const [sent] = creations
    assert.equal(sent.payload.inputs.length, 3)
    const token = (await doubles.control.tokens()).slice(-1)[0]
    assert.equal(sent.payload.accessToken, token)
    assert.ok(sent.payload.inputs.every((input) => input.access_token === token))
    const listed = await tasksPage(serve)
    assert.equal(listed.total, 1)
    const children = await serveCommand(serve, 'list_task_children', { payload: { parentId: listed.tasks[0].id } })
    assert.equal(children.length, 3)
    assert.ok(!JSON.stringify([listed, children]).includes(token), 'no token in the group\'s answers')
    assert.deepEqual(errors, [])
  } finally {
    await doubles.control.profile({ balance: 1280 })
  }
  await context.close()
})

road('a cloud product without a rule shows "—" and will not run', async () => {
  const photo = writeImage(join(scratch, 'unpriced', 'p.png'))
  const serve = await app({ dialogAnswers: [join(scratch, 'unpriced workspace'), photo] })
  const { context, page, errors } = await signedIn(serve)
  const dialog = await openProduct(page, 'Cloud tools', NAMES.unpricedCloud)
  await dialog.getByText(`— ${text('task.dialog.pointsPerTaskUnit')}`).waitFor()
  await dialog.getByRole('button', { name: text('task.imageSelect.pickImageAria') }).click()
  await dialog.getByRole('img', { name: photo }).waitFor()
  await dialog.getByRole('button', { name: text('task.dialog.startExecution') }).click()
  await page.getByText(text('task.dialog.pointsEstimateUnavailable')).first().waitFor()
  await screenshot(page, 'cloud-unpriced-refused')
  assert.equal((await tasksPage(serve)).total, 0)
  assert.deepEqual(errors, [])
  await context.close()
})

const pagesNav = (page) => page.getByRole('navigation', { name: text('task.records.paginationAria') })

// What of the records view does not fit the window: a control past the
// view's right edge or the window's, a view without its margin, anything
// that scrolls across.
function recordsMisfits(page) {
  return page.evaluate(() => {
    const misfits = []
    const section = document.querySelector('section[aria-labelledby="records-title"]')
    const view = section.getBoundingClientRect()
    const windowWidth = document.documentElement.clientWidth
    if (document.documentElement.scrollWidth > windowWidth) misfits.push('the page scrolls across')
    const title = document.getElementById('records-title').getBoundingClientRect()
    if (title.left - view.left < 24 - 0.5) misfits.push(`the title is ${title.left - view.left} px from the view's edge`)
    const named = (element) =>
      `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') || element.textContent || element.getAttribute('placeholder') || '').trim().slice(0, 40)}"`
    for (const element of section.querySelectorAll('button, input, [role="combobox"], table, nav')) {
      const box = element.getBoundingClientRect()
      if (box.width === 0 || box.height === 0) continue
      if (box.right > windowWidth + 0.5) misfits.push(`${named(element)} ends at ${box.right} past the window's ${windowWidth}`)
      else if (box.right > view.right - 24 + 0.5) misfits.push(`${named(element)} runs into the view's margin`)
    }
    for (const element of [section, ...section.querySelectorAll('*')]) {
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflowX !== 'visible')
        misfits.push(`${named(element)} scrolls across`)
    }
    return misfits
  })
}

// The page buttons and gaps of the pager, in order.
async function pageButtons(page) {
  const entries = await pagesNav(page).locator('button, span[aria-hidden]').allTextContents()
  return entries.map((entry) => entry.trim()).filter((entry) => /^(\d+|…)$/.test(entry))
}

const summary = (page, total, shown, pages) =>
  page.getByText(text('task.records.paginationSummary', { total, page: shown, totalPages: pages })).waitFor()

function dayText(date) {
  const pad = (value) => String(value).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

async function pickDay(page, label, day) {
  await page.getByRole('button', { name: new RegExp(`^${label}: `) }).click()
  await page.locator(`[role="gridcell"][data-day="${day}"]`).click()
  await page.getByRole('button', { name: `${label}: ${day}` }).waitFor()
}

road('records: pages, page size kept over a reload, filters, dates and the jump box', async () => {
  const serve = await app({ dialogAnswers: [join(scratch, 'records workspace')] })
  // 95 tasks of the cloud product, made without a token, so each ends failed.
  for (let index = 1; index <= 95; index++) {
    await serveCommand(serve, 'create_task', {
      payload: {
        productType: PRODUCTS.unpricedCloud,
        input: { image: join(scratch, 'records photos', `item-${String(index).padStart(2, '0')}.png`), output_dir: '0' },
        accessToken: null,
      },
    })
  }
  await waitForTasks(serve, (found) => found.total === 95, { statusFilter: 'failed', limit: 1 })
  const { context, page, errors } = await signedIn(serve)
  await openRecords(page)
  await summary(page, 95, 1, 10)

  // Page 5 of 10: the first, the last, 5 ± 2 and the gaps.
  assert.deepEqual(await pageButtons(page), ['1', '2', '3', '…', '10'])
  await pagesNav(page).getByRole('button', { name: '3', exact: true }).click()
  await summary(page, 95, 3, 10)
  await pagesNav(page).getByRole('button', { name: '5', exact: true }).click()
  await summary(page, 95, 5, 10)
  assert.deepEqual(await pageButtons(page), ['1', '…', '3', '4', '5', '6', '7', '…', '10'])
  assert.equal(await pagesNav(page).getByRole('button', { name: '5', exact: true }).getAttribute('aria-current'), 'page')
  await screenshot(page, 'records-page-5')
  // Every control of the view fits the window, with the view's margin, at
  // the two window sizes a merchant's screen most often has.
  assert.deepEqual(await recordsMisfits(page), [])
  await page.setViewportSize({ width: 1280, height: 800 })
  await summary(page, 95, 5, 10)
  assert.deepEqual(await recordsMisfits(page), [])
  await screenshot(page, 'records-page-5-1280')
  await page.setViewportSize({ width: 1440, height: 900 })

  // The jump box: "abc" is refused, 0 is page 1, 999 the last page.
  const jumpBox = page.getByRole('textbox', { name: text('task.records.goToPageAria') })
  const go = pagesNav(page).getByRole('button', { name: text('task.records.goToPage'), exact: true })
  await jumpBox.fill('abc')
  await go.click()
  await page.getByText(text('task.records.invalidPageNumber')).waitFor()
  await summary(page, 95, 5, 10)
  await jumpBox.fill('0')
  await go.click()
  await summary(page, 95, 1, 10)
  await jumpBox.fill('999')
  await go.click()
  await summary(page, 95, 10, 10)
  assert.equal(await recordRows(page, /./).count(), 5)

  // 20 rows per page, kept after a reload.
  await page.getByRole('combobox', { name: text('task.records.perPage') }).click()
  await page.getByRole('option', { name: text('task.records.perPageCount', { count: 20 }) }).click()
  await summary(page, 95, 1, 5)
  await page.reload()
  await homeShown(page)
  await openRecords(page)
  await summary(page, 95, 1, 5)
  assert.equal(await recordRows(page, /./).count(), 20)

  // Filters: status, a file name, dates, and reset.
  await page.getByRole('combobox', { name: text('task.records.statusLabel') }).click()
  await page.getByRole('option', { name: text('task.status.success'), exact: true }).click()
  await page.getByText(text('task.records.emptyFiltered')).waitFor()
  await page.getByRole('combobox', { name: text('task.records.statusLabel') }).click()
  await page.getByRole('option', { name: text('task.status.failed'), exact: true }).click()
  await summary(page, 95, 1, 5)
  await page.getByRole('searchbox', { name: text('task.records.searchFileLabel') }).fill('item-42')
  await summary(page, 1, 1, 1)
  await recordRows(page, 'item-42.png').waitFor()
  const today = new Date()
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1)
  await pickDay(page, text('task.records.dateFromLabel'), dayText(today))
  await pickDay(page, text('task.records.dateToLabel'), dayText(today))
  await summary(page, 1, 1, 1)
  await pickDay(page, text('task.records.dateFromLabel'), dayText(tomorrow))
  await page.getByText(text('task.records.emptyFiltered')).waitFor()
  await screenshot(page, 'records-filtered-empty')
  await page.getByRole('button', { name: text('task.records.resetFilters') }).click()
  await summary(page, 95, 1, 5)
  assert.equal(await page.getByRole('searchbox', { name: text('task.records.searchFileLabel') }).inputValue(), '')
  assert.deepEqual(errors, [])
  await context.close()
})

road('cancel: of one running and two waiting tasks, all selected, the two waiting are cancelled', async () => {
  const serve = await app({ dialogAnswers: [join(scratch, 'cancel workspace')], maxConcurrency: 1 })
  const photo = writeImage(join(scratch, 'cancel photos', 'slow.png'))
  // The double holds every prompt, so the first task stays running.
  await doubles.control.comfyRunDelay(600_000)
  try {
    const ids = []
    for (let index = 0; index < 3; index++) {
      const created = await serveCommand(serve, 'create_task', {
        payload: { productType: PRODUCTS.invert, input: { image: photo, output_dir: join(scratch, 'cancel out') }, accessToken: null },
      })
      ids.push(created.id)
    }
    const waiting = (task) => task.status === 'pending' || task.status === 'queued'
    await waitForTasks(
      serve,
      (found) => found.tasks.filter((task) => task.status === 'running').length === 1 && found.tasks.filter(waiting).length === 2,
    )
    const { context, page, errors } = await signedIn(serve)
    await openRecords(page)
    await recordRows(page, text('task.status.running')).waitFor()
    await page.getByRole('checkbox', { name: text('task.records.selectAllPageAria') }).click()
    await page.getByRole('button', { name: text('task.records.cancelTasksCount', { count: 3 }) }).click()
    await page.getByText(text('task.records.canceledCount', { count: 2 })).waitFor()
    await recordRows(page, text('task.status.canceled')).nth(1).waitFor()
    await screenshot(page, 'records-cancelled')
    const after = (await tasksPage(serve)).tasks
    assert.equal(after.filter((task) => task.status === 'canceled').length, 2)
    const [running] = after.filter((task) => task.status === 'running')
    assert.ok(running, 'the running task is left alone')
    await doubles.control.comfyRunDelay(0)
    assert.equal((await waitForTask(serve, running.id)).status, 'success')
    assert.deepEqual(errors, [])
    await context.close()
  } finally {
    await doubles.control.comfyRunDelay(0)
  }
})

road('"Install plugins" downloads the twin\'s workflow, and the product then runs', async () => {
  const photo = writeImage(join(scratch, 'fresh photos', 'fresh.png'), { colour: 'yellow' })
  const serve = await app({ dialogAnswers: [join(scratch, 'fresh workspace'), photo] })
  const { context, page, errors } = await signedIn(serve)
  const dialog = await openProduct(page, 'Image tools', NAMES.freshInvert)
  const install = dialog.getByRole('button', { name: text('task.dialog.installPlugin') })
  await install.waitFor({ timeout: 120_000 })
  const run = dialog.getByRole('button', { name: text('task.dialog.startExecution') })
  assert.equal(await run.isDisabled(), true, 'no run before the plugins are ready')
  await screenshot(page, 'fresh-not-ready')
  await install.click()
  await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })
  await screenshot(page, 'fresh-plugins-ready')
  const history = await serveCommand(serve, 'list_product_preparation_history', { payload: { productType: PRODUCTS.freshInvert } })
  assert.ok(JSON.stringify(history).includes('completed'), JSON.stringify(history))

  await dialog.getByRole('button', { name: text('task.imageSelect.pickImageAria') }).click()
  await dialog.getByRole('img', { name: photo }).waitFor()
  await run.click()
  await dialog.waitFor({ state: 'hidden' })
  const [task] = (await waitForTasks(serve, (found) => found.tasks[0]?.status === 'success' || found.tasks[0]?.status === 'failed')).tasks
  assert.equal(task.status, 'success', task.error ?? '')
  assert.deepEqual(errors, [])
  await context.close()
})

road('the cloud down after sign-in: the catalog refresh fails in the banner, the credits stay, a local task still runs', async () => {
  const photo = writeImage(join(scratch, 'offline photos', 'offline.png'), { colour: 'purple' })
  const serve = await app({ dialogAnswers: [join(scratch, 'offline workspace'), photo] })
  const { context, page, errors } = await signedIn(serve)
  await waitForCredits(page, '1,280')
  await doubles.control.always('GET', '/products/catalog', { closed: true })
  await doubles.control.always('GET', '/users/me', { closed: true })
  try {
    await sidebar(page).getByRole('button', { name: 'Image tools' }).click()
    await page.getByRole('button', { name: text('toolsPage.refreshProducts') }).click()
    await page.getByText(/^failed to fetch cloud products catalog: /).waitFor({ timeout: 120_000 })
    await waitForCredits(page, '1,280')
    await screenshot(page, 'cloud-down-banner')
    const dialog = await openProduct(page, 'Image tools', NAMES.invert)
    await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })
    await dialog.getByRole('button', { name: text('task.imageSelect.pickImageAria') }).click()
    await dialog.getByRole('img', { name: photo }).waitFor()
    await dialog.getByRole('button', { name: text('task.dialog.startExecution') }).click()
    await dialog.waitFor({ state: 'hidden' })
    const [task] = (await waitForTasks(serve, (found) => ['success', 'failed'].includes(found.tasks[0]?.status))).tasks
    assert.equal(task.status, 'success', task.error ?? '')
    await waitForCredits(page, '1,280')
    assert.deepEqual(errors, [])
  } finally {
    await doubles.control.always('GET', '/products/catalog', null)
    await doubles.control.always('GET', '/users/me', null)
  }
  await context.close()
})

// The grey levels of an image as ffmpeg decodes it, with its size.
function greyLevels(path) {
  const size = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', path])
    .toString()
    .trim()
  const pixels = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 64 * 1024 * 1024 })
  let white = 0
  let black = 0
  for (const level of pixels) {
    if (level > 200) white++
    else if (level < 50) black++
  }
  return { size, white, black, total: pixels.length }
}

road('a brush mask painted in the real canvas, two colours, and two squared inputs', async () => {
  const photos = join(scratch, 'model photos')
  const photo = writePhoto(join(photos, 'model look.png'), { width: 640, height: 480 })
  const serve = await app({ dialogAnswers: [join(scratch, 'colour workspace'), photo] })
  const { context, page, errors } = await signedIn(serve)
  const creations = []
  const squared = []
  page.on('request', (request) => {
    if (/\/ipc\/create_task(_group)?$/.test(new URL(request.url()).pathname)) creations.push(request.postDataJSON())
  })
  page.on('response', async (response) => {
    if (new URL(response.url()).pathname === '/ipc/prepare_brush_edit_square_assets') squared.push(await response.json())
  })
  const dialog = await openProduct(page, 'Cloud tools', NAMES.colorReplace)
  await dialog.getByRole('button', { name: text('task.brushMask.importImage') }).click()
  const surface = dialog.getByTestId('brush-mask-surface')
  await surface.getByRole('img', { name: photo }).waitFor()

  // Two strokes with the mouse; each one ends in a mask written to `.tmp`.
  const box = await surface.boundingBox()
  for (const y of [0.3, 0.7]) {
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * y)
    await page.mouse.down()
    for (let step = 1; step <= 10; step++) await page.mouse.move(box.x + box.width * (0.2 + step * 0.05), box.y + box.height * y)
    await page.mouse.up()
  }
  await dialog.getByText(text('task.brushMask.maskReady')).waitFor()
  await screenshot(page, 'colour-mask-painted')
  const masks = () => (existsSync(join(photos, '.tmp')) ? readdirSync(join(photos, '.tmp')).filter((name) => /^model look_mask_\d+\.jpg$/.test(name)) : [])
  assert.ok(masks().length >= 1, 'the mask is in the photo folder\'s .tmp')
  const mask = greyLevels(join(photos, '.tmp', masks().sort().at(-1)))
  assert.equal(mask.size, '640,480', 'the mask has the photo\'s natural size')
  assert.ok(mask.white > 0 && mask.black > mask.white, `white strokes on black: ${JSON.stringify(mask)}`)
  assert.ok(mask.white + mask.black > mask.total * 0.95, 'nothing but black and white')

  // Two colours from the hex box, then Run.
  const hex = dialog.getByRole('textbox', { name: text('task.colorPalette.hexColorAria') })
  for (const colour of ['ff0000', '00FF00']) {
    await hex.fill(colour)
    await hex.press('Enter')
  }
  await dialog.getByRole('button', { name: text('task.colorPalette.removeColorAria', { color: '00FF00' }) }).waitFor()
  await dialog.getByText('2 tasks, 10 credits total').waitFor()
  await screenshot(page, 'colour-dialog-ready')
  await dialog.getByRole('button', { name: text('task.dialog.startExecution') }).click()
  await dialog.waitFor({ state: 'hidden' })

  assert.equal(creations.length, 1)
  assert.equal(squared.length, 1)
  const [assets] = squared
  const { inputs } = creations[0].payload
  assert.equal(inputs.length, 2)
  assert.deepEqual(inputs.map((input) => input.target_color), ['#ff0000', '#00ff00'])
  for (const input of inputs) {
    assert.equal(input.image, assets.paddedImagePath)
    assert.equal(input.reference_image, assets.paddedMaskPath)
    assert.equal(input.source_image, photo)
    assert.deepEqual(Object.keys(input.square_pad).sort(), ['applied', 'original_height', 'original_width', 'pad_x', 'pad_y', 'square_size'])
    assert.equal(input.square_pad.square_size, 640)
    assert.ok(existsSync(input.image) && existsSync(input.reference_image))
  }
  assert.equal((await tasksPage(serve)).total, 1, 'one group')
  assert.deepEqual(errors, [])
  await context.close()
})

road('form refusals: a required image left empty, a picked text file, a cancelled picker', async () => {
  const notes = join(scratch, 'not images')
  mkdirSync(notes, { recursive: true })
  const note = join(notes, 'notes.txt')
  execFileSync('python3', ['-c', 'import sys; open(sys.argv[1], "w").write("not a picture")', note])
  const serve = await app({ dialogAnswers: [join(scratch, 'refusals workspace'), note, null] })
  const { context, page, errors } = await signedIn(serve)
  const dialog = await openProduct(page, 'Image tools', NAMES.invert)
  const run = dialog.getByRole('button', { name: text('task.dialog.startExecution') })
  await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })
  await run.click()
  await page.getByText(text('task.form.fillRequired', { label: 'Product image' })).first().waitFor()
  await screenshot(page, 'refusal-required-image')

  const pick = dialog.getByRole('button', { name: text('task.imageSelect.pickImageAria') })
  await pick.click()
  await page.getByText(text('task.imageSelect.noMatchingImages')).waitFor()
  await screenshot(page, 'refusal-text-file')
  assert.equal(await dialog.getByRole('img').count(), 0)

  // A cancelled picker changes nothing: no image, no new notice.
  const notices = await page.getByText(text('task.imageSelect.noMatchingImages')).count()
  const answered = page.waitForResponse((response) => decodeURIComponent(new URL(response.url()).pathname).endsWith('plugin:dialog|open'))
  await pick.click()
  assert.equal(await (await answered).json(), null)
  await pick.waitFor()
  assert.equal(await dialog.getByRole('img').count(), 0)
  assert.ok((await page.getByText(text('task.imageSelect.noMatchingImages')).count()) <= notices)
  assert.equal((await tasksPage(serve)).total, 0)
  assert.deepEqual(errors, [])
  await context.close()
})

// Presses Tab until the focused control's name matches; after every press
// the focus must be visible: `:focus-visible` and a ring or outline drawn.
async function tabTo(page, wanted, { limit = 80, backwards = false } = {}) {
  for (let press = 0; press < limit; press++) {
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab')
    const focused = await page.evaluate(() => {
      const element = document.activeElement
      if (!element || element === document.body) return { name: '', visible: false, drawn: false }
      const style = getComputedStyle(element)
      const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0
      const label = element.getAttribute('aria-label') ?? element.getAttribute('placeholder') ?? element.textContent ?? ''
      return { name: label.trim(), visible: element.matches(':focus-visible'), drawn: outlined || style.boxShadow !== 'none', tag: element.tagName }
    })
    assert.ok(focused.visible && focused.drawn, `a visible focus on ${focused.tag} "${focused.name}"`)
    if (wanted instanceof RegExp ? wanted.test(focused.name) : focused.name === wanted) return
  }
  throw new Error(`no control named ${wanted} within ${limit} presses of Tab`)
}

road('a keyboard pass: Tools, a card, the dialog and Run, then the records\' filters and pager', async () => {
  const serve = await app({ dialogAnswers: [join(scratch, 'keyboard workspace')] })
  for (let index = 1; index <= 12; index++) {
    await serveCommand(serve, 'create_task', {
      payload: { productType: PRODUCTS.unpricedCloud, input: { image: `/keyboard/k-${index}.png`, output_dir: '0' }, accessToken: null },
    })
  }
  const { context, page, errors } = await signedIn(serve)
  await page.locator('body').focus()

  await tabTo(page, 'Image tools')
  await page.keyboard.press('Enter')
  await page.getByRole('heading', { name: 'Image tools' }).waitFor()
  const start = `${text('toolsPage.start')} · ${NAMES.invert}`
  await tabTo(page, start)
  await page.keyboard.press('Enter')
  const dialog = page.getByRole('dialog', { name: NAMES.invert, exact: true })
  await dialog.getByRole('button', { name: text('task.dialog.pluginReady') }).waitFor({ timeout: 120_000 })
  await tabTo(page, text('task.imageSelect.pickImageAria'))
  await tabTo(page, text('task.dialog.startExecution'))
  assert.equal(await dialog.evaluate((element) => element.contains(document.activeElement)), true, 'the focus stays in the dialog')
  await screenshot(page, 'keyboard-dialog-run')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'hidden' })
  // The focus goes back to the card's button once the dialog has gone.
  await page.waitForFunction((name) => document.activeElement?.getAttribute('aria-label') === name, start, { timeout: 90_000 })

  await tabTo(page, new RegExp(`^${text('topbar.taskCenter')}`), { backwards: true })
  await page.keyboard.press('Enter')
  await tabTo(page, text('topbar.viewMoreTasks'))
  await page.keyboard.press('Enter')
  await page.getByRole('heading', { name: text('task.records.title') }).waitFor()
  await tabTo(page, text('task.records.searchFilePlaceholder'))
  await tabTo(page, new RegExp(`^${text('task.records.dateFromLabel')}`))
  await tabTo(page, new RegExp(`^${text('task.records.dateToLabel')}`))
  await tabTo(page, '2')
  await page.keyboard.press('Enter')
  await summary(page, 12, 2, 2)
  await tabTo(page, text('task.records.goToPageAria'))
  await screenshot(page, 'keyboard-records-pager')
  assert.deepEqual(errors, [])
  await context.close()
})
