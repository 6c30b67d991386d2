// How long the task records take to show the next page of a large library:
// 10,000 top-level tasks in the application's real SQLite file, made
// through the serve mode's `create_task` (a cloud product run without a
// token, so each ends failed at once), then, in Chromium, "Next" pressed 20
// times, each timed from the press to the new rows painted (the first row
// changed, plus one animation frame). The baseline in the same run is the
// page's own `list_tasks_page` round trip for the same pages, timed inside
// the page with the same fetch the command layer makes.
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

const TASKS = 10_000
const PRESSES = 20
const PAGE_SIZE = 10
const IN_FLIGHT = 8
const PRODUCT = 'bench.cloud_caption'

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

async function createTasks(serve) {
  let next = 0
  const worker = async () => {
    while (next < TASKS) {
      const index = next++
      await serveCommand(serve, 'create_task', {
        payload: { productType: PRODUCT, input: { image: `/photos/item-${index}.png` }, accessToken: null },
      })
    }
  }
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker))
}

// Every task has ended, so no worker writes while the pages are timed.
async function waitUntilSettled(serve) {
  for (;;) {
    const open = await Promise.all(
      ['pending', 'queued', 'running'].map((statusFilter) =>
        serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 1, statusFilter } }),
      ),
    )
    if (open.every((page) => page.total === 0)) return
    await new Promise((resolve) => setTimeout(resolve, 250))
  }
}

const folder = mkdtempSync(join(tmpdir(), 'vantro-bench-paging-'))
const doubles = await startDoubles()
const browser = await launchBrowser()
try {
  await doubles.control.post('/catalog', catalog)
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [join(folder, 'workspace')],
  })
  try {
    await waitForProducts(serve, [PRODUCT])
    const madeAt = performance.now()
    await createTasks(serve)
    await waitUntilSettled(serve)
    const made = performance.now() - madeAt
    const { total } = await serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 1 } })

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
        await next.evaluate(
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
      )
    }

    // The command alone, for the same pages, from the same page.
    const token = new URL(serve.address).searchParams.get('token')
    const command = await page.evaluate(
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
    )
    await context.close()

    const ms = (value) => `${value.toFixed(1)} ms`
    console.log(`records paging over ${total} top-level tasks (made and settled in ${(made / 1000).toFixed(1)} s)`)
    console.log(`  "Next" to painted rows:       median of ${PRESSES} ${ms(median(view))}`)
    console.log(`  list_tasks_page round trip:   median of ${PRESSES} ${ms(median(command))}`)
    console.log(`  ratio view/command:           ${(median(view) / median(command)).toFixed(2)}`)
    console.log(`  the view adds:                ${ms(median(view) - median(command))}`)
  } finally {
    await serve.stop()
  }
} finally {
  await browser.close()
  await doubles.stop()
  rmSync(folder, { recursive: true, force: true })
}
