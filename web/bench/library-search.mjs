// How long the product library takes from one typed letter to the filtered
// page, with 5,000 products made through /ipc, beside the same with 30
// products in the same run. Each library runs in its own `vantro --serve`
// with its own per-user folder, signed in through the cloud double; the runs
// alternate between the two. Timed inside the page: from the key's keydown
// to the frame after the pager's summary shows the filtered count. The
// letter matches half of each library, so both grids change.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  launchBrowser,
  serveCommand,
  signInAtOnce,
  skipEngineSetupIfAsked,
  startDoubles,
  startServe,
} from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'

const RUNS = 20
const LARGE = 5_000
const SMALL = 30
const LETTER = 'q'
// Creations in flight at once while filling a library.
const PARALLEL = 8
const LIMIT_MINUTES = 8
// One typed letter to its filtered page, and back.
const LETTER_LIMIT_MS = 30_000

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

// Every other product's name holds the letter.
const productName = (index) => `${index % 2 === 0 ? 'Quilt' : 'Lamp'} ${String(index).padStart(5, '0')}`
const summary = (count, pageSize = 30) => `${count} products · page 1 / ${Math.max(1, Math.ceil(count / pageSize))}`

// `made(done)` is told after every thousandth product.
async function fill(serve, count, photo, made) {
  let next = 0
  let done = 0
  const worker = async () => {
    while (next < count) {
      const index = next++
      await serveCommand(serve, 'create_product_with_base_image', {
        payload: { name: productName(index), sellingPoints: 'bench', imagePath: photo },
      })
      done += 1
      if (done % 1000 === 0) made(done)
    }
  }
  await Promise.all(Array.from({ length: PARALLEL }, worker))
}

// Each library is put here as soon as its serve process runs, so that the
// end stops it whatever happens next.
async function library(browser, doubles, root, count, photo, libraries, limit) {
  const folder = join(root, `library-${count}`)
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [join(folder, 'workspace')],
  })
  const made = { serve, context: null, page: null, count }
  libraries.push(made)
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  made.context = context
  const page = await context.newPage()
  await page.goto(serve.address)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  await fill(serve, count, photo, (done) => console.log(`    ${done} products made [${limit.seconds()}]`))
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Products', exact: true }).click()
  await page.getByText(summary(count)).waitFor({ timeout: 120_000 })
  made.page = page
  return made
}

// One letter typed into the search box; milliseconds until the frame after
// the filtered count shows.
async function timedLetter({ page, count }) {
  const search = page.getByRole('searchbox', { name: 'Search product name' })
  await search.focus()
  await page.evaluate((expected) => {
    window.__letterTimed = new Promise((resolve) => {
      let start = 0
      document.addEventListener('keydown', () => (start = performance.now()), { capture: true, once: true })
      const observer = new MutationObserver(() => {
        if (start === 0 || !document.body.textContent.includes(expected)) return
        observer.disconnect()
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0))
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    })
  }, summary(count / 2))
  await page.keyboard.type(LETTER)
  const elapsed = await within(
    page.evaluate(() => window.__letterTimed),
    LETTER_LIMIT_MS,
    `the filtered page of ${count} products`,
  )
  await search.fill('')
  await page.getByText(summary(count)).waitFor()
  return elapsed
}

const root = mkdtempSync(join(tmpdir(), 'vantro-bench-library-'))
const photo = join(root, 'base.png')
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=320x240', '-frames:v', '1', photo])
const doubles = await startDoubles()
const browser = await launchBrowser()
const libraries = []
const end = async () => {
  for (const { context, serve } of libraries) {
    await context?.close()
    await serve.stop()
  }
  await browser.close()
  await doubles.stop()
  rmSync(root, { recursive: true, force: true })
}
const limit = benchLimit('library search', LIMIT_MINUTES, end)
try {
  console.log(`product library search, one letter to the filtered page, ${RUNS} runs each (medians)`)
  limit.stage(`a library of ${LARGE} products`)
  const large = await library(browser, doubles, root, LARGE, photo, libraries, limit)
  limit.stage(`a library of ${SMALL} products`)
  const small = await library(browser, doubles, root, SMALL, photo, libraries, limit)
  // One untimed round each, so both pages have compiled their code paths.
  await timedLetter(large)
  await timedLetter(small)

  limit.stage(`${RUNS} letters typed in each, in turn`)
  const ms = (value) => `${value.toFixed(1)} ms`
  const times = { large: [], small: [] }
  for (let run = 0; run < RUNS; run++) {
    times.large.push(await timedLetter(large))
    times.small.push(await timedLetter(small))
    if ((run + 1) % 5 === 0) console.log(`    after ${run + 1} runs: ${LARGE} products ${ms(median(times.large))}, ${SMALL} products ${ms(median(times.small))} (medians so far)`)
  }
  console.log(`  ${LARGE} products: ${ms(median(times.large))}`)
  console.log(`  ${SMALL} products (baseline): ${ms(median(times.small))}`)
  console.log(`  ratio ${LARGE}/${SMALL}: ${(median(times.large) / median(times.small)).toFixed(2)} (aim: within 2)`)
} finally {
  limit.done()
  await end()
}
