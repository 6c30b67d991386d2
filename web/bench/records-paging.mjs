// How long the task records take to show the next page of a large library:
// 2,000 top-level tasks in the application's real SQLite file, made
// through the serve mode's `create_task` (a cloud product run without a
// token, so each ends failed at once), then, in Chromium, "Next" pressed 20
// times, each timed from the press to the new rows painted (the first row
// changed, plus one animation frame). The baseline in the same run is the
// page's own `list_tasks_page` round trip for the same pages, timed inside
// the page with the same fetch the command layer makes.
//
// A task made and ended costs the application a few committed writes, tens
// of milliseconds each on a busy disk: 10,000 of them took longer than the
// whole bench may (LIMIT_MINUTES), so the library holds 2,000, which still
// spans 200 pages. The bench prints as it goes.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  homeShown,
  launchBrowser,
  serveCommand,
  signInAtOnce,
  skipEngineSetupIfAsked,
  startDoubles,
  startServe,
  waitForProducts,
} from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'

const TASKS = 2_000
const PRESSES = 20
const PAGE_SIZE = 10
const IN_FLIGHT = 8
const PRODUCT = 'bench.cloud_caption'
const LIMIT_MINUTES = 8
// The tasks made ending, and one press to its painted rows.
const SETTLE_LIMIT_MS = 120_000
const PRESS_LIMIT_MS = 30_000

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

const catalog = {
  products: [
    {
      productType: PRODUCT,
      version: '1.0',
      name: 'Caption photos',
      productCategory: 'Images',
      productDomain: 'ecommerce',
      executionMode: 'cloud',
      cloudConfig: { provider: 'fal', operation: 'image_edit', resultMode: 'image' },
      form: { fields: [{ key: 'image', label: 'Photo', type: 'text', required: false }] },
    },
  ],
  productPackages: [],
}

// `made(count)` is told after every five hundredth task.
async function createTasks(serve, made) {
  let next = 0
  let done = 0
  const worker = async () => {
    while (next < TASKS) {
      const index = next++
      await serveCommand(serve, 'create_task', {
        payload: { productType: PRODUCT, input: { image: `/photos/item-${index}.png` }, accessToken: null },
      })
      done += 1
      if (done % 500 === 0) made(done)
    }
  }
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker))
}

// Every task has ended, so no worker writes while the pages are timed.
async function waitUntilSettled(serve) {
  const end = Date.now() + SETTLE_LIMIT_MS
  while (Date.now() < end) {
    const open = await Promise.all(
      ['pending', 'queued', 'running'].map((statusFilter) =>
        serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 1, statusFilter } }),
      ),
    )
    if (open.every((page) => page.total === 0)) return
    await new Promise((resolve) => setTimeout(resolve, 250))
  }
  throw new Error(`the tasks had not all ended after ${SETTLE_LIMIT_MS / 1000} s`)
}

const folder = mkdtempSync(join(tmpdir(), 'vantro-bench-paging-'))
const doubles = await startDoubles()
const browser = await launchBrowser()
let serving = null
const end = async () => {
  await browser.close()
  await serving?.stop()
  await doubles.stop()
  rmSync(folder, { recursive: true, force: true })
}
const limit = benchLimit('records paging', LIMIT_MINUTES, end)
try {
  await doubles.control.post('/catalog', catalog)
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [join(folder, 'workspace')],
  })
  serving = serve
  try {
    await within(waitForProducts(serve, [PRODUCT]), 60_000, 'the catalog synchronisation')
    limit.stage(`${TASKS} tasks made through create_task`)
    const madeAt = performance.now()
    await createTasks(serve, (count) => console.log(`    ${count} tasks made [${limit.seconds()}]`))
    await waitUntilSettled(serve)
    const made = performance.now() - madeAt
    const { total } = await serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 1 } })
    console.log(`records paging over ${total} top-level tasks (made and settled in ${(made / 1000).toFixed(1)} s)`)
    limit.stage(`"Next" pressed ${PRESSES} times`)

    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
    const page = await context.newPage()
    await page.goto(serve.address)
    await signInAtOnce(page, doubles.control)
    await page.getByRole('button', { name: 'Choose folder' }).click()
    await skipEngineSetupIfAsked(page)
    await homeShown(page)
    await page.getByRole('button', { name: 'Tasks' }).click()
    await page.getByRole('button', { name: 'View all task records' }).click()
    await page.locator('tbody tr[data-task-id]').first().waitFor()

    // Each press inside the page: from the click to the frame after the
    // first row changed.
    const next = page.getByRole('button', { name: 'Next', exact: true })
    const view = []
    for (let press = 0; press < PRESSES; press++) {
      view.push(
        await within(
          next.evaluate(
            (button) =>
              new Promise((resolve) => {
                const firstId = () => document.querySelector('tbody tr[data-task-id]')?.getAttribute('data-task-id')
                const before = firstId()
                const startedAt = performance.now()
                const observer = new MutationObserver(() => {
                  const now = firstId()
                  if (now === undefined || now === before) return
                  observer.disconnect()
                  requestAnimationFrame(() => resolve(performance.now() - startedAt))
                })
                observer.observe(document.body, { subtree: true, childList: true, attributes: true })
                button.click()
              }),
          ),
          PRESS_LIMIT_MS,
          `press ${press + 1} to its painted rows`,
        ),
      )
    }
    const ms = (value) => `${value.toFixed(1)} ms`
    console.log(`  "Next" to painted rows:       median of ${PRESSES} ${ms(median(view))}`)

    // The command alone, for the same pages, from the same page.
    limit.stage(`list_tasks_page posted ${PRESSES} times from the page`)
    const token = new URL(serve.address).searchParams.get('token')
    const command = await within(
      page.evaluate(
        async ({ token, presses, pageSize }) => {
          const times = []
          for (let press = 0; press < presses; press++) {
            const startedAt = performance.now()
            // The bridge's own request, made here so that no view work is timed.
            // eslint-disable-next-line no-restricted-globals
            const answer = await fetch('/ipc/list_tasks_page', {
              method: 'POST',
              headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': token },
              body: JSON.stringify({ payload: { offset: (press + 1) * pageSize, limit: pageSize } }),
            })
            await answer.json()
            times.push(performance.now() - startedAt)
          }
          return times
        },
        { token, presses: PRESSES, pageSize: PAGE_SIZE },
      ),
      PRESS_LIMIT_MS * PRESSES,
      'the list_tasks_page round trips',
    )
    await context.close()

    console.log(`  list_tasks_page round trip:   median of ${PRESSES} ${ms(median(command))}`)
    console.log(`  ratio view/command:           ${(median(view) / median(command)).toFixed(2)}`)
    console.log(`  the view adds:                ${ms(median(view) - median(command))}`)
  } finally {
    await serve.stop()
    serving = null
  }
} finally {
  limit.done()
  await end()
}
