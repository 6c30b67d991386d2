// What storing a crowded product canvas costs, in three figures, each beside
// a baseline from the same run:
//
// - page side: the open workspace holds 200 pictures and a pointer release
//   makes it store its document: 100 saves of a changed document (its view
//   first moved by one wheel event) and 100 of an unchanged one, in turn.
//   Timed in the page: the release's own handling (the document exported
//   from the canvas and serialised, handed to the saver), and the saver's
//   turn when its gathering time is up: for a changed document the
//   unchanged check and the request body serialised, up to the moment the
//   request leaves; for an unchanged one the check, to the end of its task
//   (nothing may be sent). The bench sees those moments by wrapping the
//   page's setTimeout and fetch while it measures; the page's code is
//   untouched. Baseline: JSON.stringify of the same document, run between
//   the saves. Aim: within 3×.
// - round trip: `POST /ipc/save_product_workspace_snapshot` of that
//   document, as the page sends it, beside the same body posted to a small
//   command of the same server that ignores it. Aim: within 1.5×.
// - memory: the page's JS heap (after two garbage collections) once 1, 10
//   and 20 cycles have run of 30 pictures imported through the toolbar's
//   Import (queued dialog answers) and deleted again by a marquee and the
//   Delete key, and heap snapshots after cycles 2, 10 and 20 counted by
//   constructor, to tell what still grows. Aim: growth from 1 to 20 cycles
//   under 5 %.
//
// The page's clock counts in steps of a tenth of a millisecond, as long as
// a whole save's page work: every figure is a mean of many runs. A turn of
// the saver is its own task, timed alone; ten in a row give one figure
// whose step error (unbiased: the turns start at random points of a step)
// is below 0.02 ms. JSON.stringify is timed in batches of 50 runs.
//
// Each part prints its figures as soon as it has them. A save waits out the
// saver's gathering time (250 ms) and a cycle takes seconds, so the counts
// keep the whole bench to about four minutes on a busy machine; every wait
// has a limit, and so has the bench (LIMIT_MINUTES).
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { homeShown, screenshot, serveCommand, signedInStart } from '../e2e/support/index.mjs'
import { storedDocumentUntil } from '../e2e/support/storedDocument.mjs'
import { benchLimit, within } from './benchLimit.mjs'
import {
  assetsLoaded,
  censusGrowth,
  censusTotal,
  gridDocument,
  heapCensus,
  loadNote,
  median,
  ms,
  openWorkspace,
  percentile,
  productWith,
  writePictures,
} from './workspaceBench.mjs'

const COUNT = 200
const SIZE = { width: 320, height: 240 }
// Of each kind, changed and unchanged, taken in turn.
const SAVES = 100
const WARM_SAVES = 5
// Saves per figure.
const GROUP = 10
const STRINGIFY_BATCH = 50
const ROUND_TRIPS = 60
// Import and delete cycles; the aim is the growth over all of them.
const CYCLES = 20
const HEAP_CYCLES = [1, 10, 20]
const CENSUS_CYCLES = [2, 10, 20]
const IMPORTED = 30
// No wait outlasts its limit, and the whole bench ends within LIMIT_MINUTES.
const SAVE_LIMIT_MS = 30_000
// A save that was not the saver's own turn (see timedSave) is done again,
// this many times at most; the next starts once the stored document has had
// no request out for QUIET_MS.
const CLEARED_SAVES = 20
const QUIET_MS = 1_000
const ROUND_TRIPS_LIMIT_MS = 120_000
const CENSUS_LIMIT_MS = 120_000
const LIMIT_MINUTES = 8
// A command that answers at once and reads nothing of its arguments.
const TRIVIAL_COMMAND = 'get_page_cloud_addresses'

// The timers the page sets while `window.__benchInstalled` is a list are
// put on it, each a record of its turn: when its callback started, when its
// task ended (a message posted at its end runs once its promise jobs are
// done), and, when a save request left during the task, when it left, its
// body and whether the answer was a success. A timer cleared before it ran
// ends its turn as `cleared`: the saver clears its timer when the page
// flushes it, as the page's own re-read of the stored document does once,
// at a moment of its own, after the product has opened; that save leaves
// outside any turn. Every request for the stored document (a save or a
// read) is counted while it is out, and the body of the last save kept.
function watchSaves(page) {
  return page.evaluate(() => {
    const originalTimeout = window.setTimeout
    const originalClear = window.clearTimeout
    window.__benchOriginalTimeout = originalTimeout
    // eslint-disable-next-line no-restricted-properties
    const originalFetch = window.fetch
    window.__benchRestore = () => {
      window.setTimeout = originalTimeout
      window.clearTimeout = originalClear
      // eslint-disable-next-line no-restricted-properties
      window.fetch = originalFetch
    }
    window.__benchDocumentRequests = { out: 0, lastAt: performance.now(), lastSaved: null }
    const waiting = new Map()
    const taskEnd = new MessageChannel()
    const ending = []
    taskEnd.port1.onmessage = () => {
      const turn = ending.shift()
      turn.endedAt = performance.now()
      if (window.__benchRunning === turn) window.__benchRunning = null
      turn.ended()
    }
    window.setTimeout = function (callback, delay, ...rest) {
      const installed = window.__benchInstalled
      if (typeof callback !== 'function' || !installed) return originalTimeout(callback, delay, ...rest)
      const turn = { delay }
      turn.done = new Promise((resolve) => (turn.ended = () => resolve(turn)))
      installed.push(turn)
      const id = originalTimeout(
        function (...args) {
          waiting.delete(id)
          turn.startedAt = performance.now()
          window.__benchRunning = turn
          ending.push(turn)
          taskEnd.port2.postMessage(null)
          return callback.apply(this, args)
        },
        delay,
        ...rest,
      )
      waiting.set(id, turn)
      return id
    }
    window.clearTimeout = function (id) {
      const turn = waiting.get(id)
      if (turn) {
        waiting.delete(id)
        turn.cleared = true
        turn.ended()
      }
      return originalClear.call(this, id)
    }
    // eslint-disable-next-line no-restricted-properties
    window.fetch = function (input, init) {
      const address = typeof input === 'string' ? input : input.url
      const leftAt = performance.now()
      const answer = originalFetch.call(this, input, init)
      const saving = address.endsWith('/ipc/save_product_workspace_snapshot')
      if (!saving && !address.endsWith('/ipc/get_product_workspace_snapshot')) return answer
      const requests = window.__benchDocumentRequests
      requests.out += 1
      requests.lastAt = leftAt
      if (saving) requests.lastSaved = init.body
      // Read from a copy taken before the page reads the answer.
      const answered = answer.then(
        (response) => response.clone().text().then(() => response.ok),
        () => false,
      )
      void answered.then(() => {
        requests.out -= 1
        requests.lastAt = performance.now()
      })
      const turn = window.__benchRunning
      if (saving && turn) {
        turn.leftAt = leftAt
        turn.body = init.body
        turn.answered = answered
      }
      return answer
    }
  })
}

// One save: for a changed document the view moved by a wheel event first;
// after the next frame a pointer release, timed, and the one timer it set,
// the saver's, timed when it runs; for a changed document the answer; then
// a few turns of the page's loop for the saver to take it in, and a batch
// of JSON.stringify runs of the document last sent. When the page flushed
// the saver before its timer ran, or the release found the saver's timer
// already set (on a busy machine the frame after the wheel event can come
// later than the wheel's own save), the save is not timed: it resolves with
// `cleared` and the document last sent, once no request for the stored
// document has been out for QUIET_MS, longer than any timer of the saver
// and the wheel together (the page's re-read reads it after its flush).
function timedSave(canvasElement, { changed, document }) {
  return canvasElement.evaluate(
    async (target, { changed, document, batch, quiet }) => {
      if (changed) {
        const box = target.getBoundingClientRect()
        target.dispatchEvent(
          new WheelEvent('wheel', { deltaX: 3, deltaY: 0, clientX: box.left + 10, clientY: box.top + 10, bubbles: true, cancelable: true }),
        )
      }
      // Both kinds of release start from a page that has drawn and laid
      // out what came before, so neither inherits the other's layout work.
      await new Promise((resolve) => requestAnimationFrame(() => window.__benchOriginalTimeout(resolve, 0)))
      const installed = []
      window.__benchInstalled = installed
      const releasedAt = performance.now()
      window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }))
      const release = performance.now() - releasedAt
      window.__benchInstalled = null
      if (installed.length > 1) throw new Error(`the release set ${installed.length} timers, not the saver's one`)
      // No timer: the saver's was already set, by the wheel's own save when
      // the frame came later than its delay.
      const turn = installed.length === 1 ? await installed[0].done : { cleared: true }
      if (turn.cleared) {
        const requests = window.__benchDocumentRequests
        while (requests.out > 0 || performance.now() - requests.lastAt < quiet) {
          await new Promise((resolve) => window.__benchOriginalTimeout(resolve, 20))
        }
        const sent = requests.lastSaved
        return { cleared: true, document: sent === null ? document : JSON.parse(sent).payload.snapshotJson }
      }
      if (changed !== (turn.leftAt !== undefined)) throw new Error(changed ? 'a changed document was not sent' : 'an unchanged document was sent')
      if (changed && !(await turn.answered)) throw new Error('the save failed')
      for (let step = 0; step < 3; step += 1) await new Promise((resolve) => window.__benchOriginalTimeout(resolve, 0))
      // The baseline: the document this page holds now.
      const object = JSON.parse(changed ? JSON.parse(turn.body).payload.snapshotJson : document)
      let length = 0
      const startedAt = performance.now()
      for (let run = 0; run < batch; run += 1) length += JSON.stringify(object).length
      const stringify = (performance.now() - startedAt) / batch
      if (length === 0) throw new Error('nothing was serialised')
      return {
        release,
        turn: (changed ? turn.leftAt : turn.endedAt) - turn.startedAt,
        document: changed ? JSON.parse(turn.body).payload.snapshotJson : document,
        stringify,
      }
    },
    { changed, document, batch: STRINGIFY_BATCH, quiet: QUIET_MS },
  )
}

// Means of `size` consecutive values.
function groupMeans(values, size) {
  const means = []
  for (let start = 0; start + size <= values.length; start += size) {
    means.push(values.slice(start, start + size).reduce((sum, value) => sum + value, 0) / size)
  }
  return means
}

// Saves of two documents in turn, each expecting the one stored before, beside the
// same bodies posted to the small command; alternating, so that both meet
// the same moments of the machine.
function roundTrips(page, { productId, stored, texts, runs, token, trivial }) {
  return page.evaluate(
    async ({ productId, stored, texts, runs, token, trivial }) => {
      const post = async (command, body) => {
        const startedAt = performance.now()
        // The bridge's own request, made here so that no page work is timed.
        // eslint-disable-next-line no-restricted-globals
        const answer = await fetch(`/ipc/${command}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': token },
          body,
        })
        await answer.text()
        if (!answer.ok) throw new Error(`${command}: ${answer.status}`)
        return performance.now() - startedAt
      }
      const save = []
      const bare = []
      for (let run = 0; run < runs; run += 1) {
        const snapshotJson = texts[run % texts.length]
        const body = JSON.stringify({ payload: { productId, snapshotJson, expectedSnapshotJson: stored } })
        save.push(await post('save_product_workspace_snapshot', body))
        stored = snapshotJson
        bare.push(await post(trivial, body))
      }
      return { save, bare, bytes: JSON.stringify({ payload: { productId, snapshotJson: texts[0], expectedSnapshotJson: texts[1] } }).length }
    },
    { productId, stored, texts, runs, token, trivial },
  )
}

// The JS heap once everything collectable is gone and no notice is showing.
async function heapUsed(page, cdp) {
  await page.waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 0, null, { timeout: 60_000 })
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('HeapProfiler.collectGarbage')
  const { usedSize } = await cdp.send('Runtime.getHeapUsage')
  return usedSize
}

// Import the 30 pictures through the toolbar, fit them into view, select
// them all with a marquee and delete them from the canvas.
async function importAndDelete(page, region, serve, productId, pictures) {
  const loaded = assetsLoaded(page, pictures)
  await page.getByRole('button', { name: 'Import', exact: true }).click()
  await loaded
  const wanted = new Set(pictures)
  await storedDocumentUntil(serve, productId, (document) => document.items.filter((item) => wanted.has(item.assetPath)).length === pictures.length)
  await page.getByRole('button', { name: 'Reset view' }).click()
  const box = await region.boundingBox()
  await page.mouse.move(box.x + 4, box.y + 4)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width - 4, box.y + box.height - 4, { steps: 6 })
  await page.mouse.up()
  await page.keyboard.press('Delete')
  const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await dialog.getByRole('button', { name: 'Delete items' }).click()
  await storedDocumentUntil(serve, productId, (document) => document.items.length === 0)
  await dialog.waitFor({ state: 'detached' })
}

const root = mkdtempSync(join(tmpdir(), 'vantro-bench-saving-'))
const pictures = writePictures(join(root, 'pictures'), COUNT, SIZE)
const imported = pictures.slice(0, IMPORTED)
let run = null
const end = async () => {
  await run?.stop()
  rmSync(root, { recursive: true, force: true })
}
const limit = benchLimit('workspace saving', LIMIT_MINUTES, end)
run = await signedInStart({ dialogAnswers: Array.from({ length: CYCLES }, () => imported) })
try {
  const { page, serve } = run
  await homeShown(page)
  const document = gridDocument(pictures, { columns: 20, ...SIZE, scale: 0.5, view: { zoom: 0.8, x: 0, y: 0 } })
  const crowded = await productWith(serve, { name: 'Saving bench', baseImage: pictures[0], document })
  const spare = await productWith(serve, { name: 'Round trip bench', baseImage: pictures[0], document })
  const emptied = await productWith(serve, { name: 'Memory bench', baseImage: pictures[0] })
  console.log(`workspace saving: ${COUNT} items, a ${(JSON.stringify(document).length / 1024).toFixed(1)} KiB document`)
  const spread = (values) => `median ${ms(median(values))}, p95 ${ms(percentile(values, 95))}`

  // Page side, on the crowded canvas once its pictures have loaded (the
  // first saves, untimed, also let its second read of the document pass).
  limit.stage('page side: opening the crowded canvas')
  const loaded = assetsLoaded(page, pictures)
  const region = await openWorkspace(page, crowded.name)
  await loaded
  await watchSaves(page)
  const canvasElement = await region.locator('canvas').first().elementHandle()
  limit.stage(`page side: ${WARM_SAVES} untimed and ${SAVES} timed saves of each kind`)
  const saves = { changed: [], unchanged: [] }
  let current = JSON.stringify(document)
  let cleared = 0
  for (let save = 0; save < 2 * (WARM_SAVES + SAVES); save += 1) {
    const changed = save % 2 === 0
    const timed = await within(timedSave(canvasElement, { changed, document: current }), SAVE_LIMIT_MS, `save ${save + 1}`)
    current = timed.document
    if (timed.cleared) {
      cleared += 1
      if (cleared > CLEARED_SAVES) throw new Error(`${cleared} saves were not the saver's own turn`)
      save -= 1
      continue
    }
    if (save >= 2 * WARM_SAVES) saves[changed ? 'changed' : 'unchanged'].push(timed)
  }
  if (cleared > 0) console.log(`    (${cleared} save${cleared === 1 ? ' was' : 's were'} not the saver's own turn and ${cleared === 1 ? 'was' : 'were'} done again)`)
  await page.evaluate(() => window.__benchRestore())
  const stored = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: crowded.id } })
  if (stored !== current) throw new Error('the stored document is not the one last sent')
  if (JSON.parse(stored).items.length !== COUNT) throw new Error(`the stored document holds ${JSON.parse(stored).items.length} items`)
  await screenshot(page, 'bench-saving-crowded')
  const stringify = [...saves.changed, ...saves.unchanged].map((save) => save.stringify)
  console.log(`  page side, ${SAVES} saves of each kind, as ${SAVES / GROUP} means of ${GROUP} saves:`)
  for (const kind of ['changed', 'unchanged']) {
    const pageSide = groupMeans(saves[kind].map((save) => save.release + save.turn), GROUP)
    const release = groupMeans(saves[kind].map((save) => save.release), GROUP)
    const turn = groupMeans(saves[kind].map((save) => save.turn), GROUP)
    console.log(`    ${kind} document: ${spread(pageSide)}`)
    console.log(`      release and export ${spread(release)}; saver's turn ${spread(turn)}`)
    console.log(`      ratio to stringify: median ${(median(pageSide) / median(stringify)).toFixed(2)}, p95 ${(percentile(pageSide, 95) / percentile(stringify, 95)).toFixed(2)} (aim: within 3)`)
  }
  console.log(`    JSON.stringify of the document (baseline), ${stringify.length} batches of ${STRINGIFY_BATCH} between the saves: ${spread(stringify)}`)

  // Round trips, from the same page and origin, to the product not open.
  limit.stage(`round trips: ${ROUND_TRIPS} of each`)
  const token = new URL(serve.address).searchParams.get('token')
  const texts = [0, 1].map((shift) => JSON.stringify({ ...document, viewOffsetX: shift }))
  const trips = await within(
    roundTrips(page, { productId: spare.id, stored: JSON.stringify(document), texts, runs: ROUND_TRIPS, token, trivial: TRIVIAL_COMMAND }),
    ROUND_TRIPS_LIMIT_MS,
    'the round trips',
  )
  console.log(`  round trip of a ${(trips.bytes / 1024).toFixed(1)} KiB body, median of ${ROUND_TRIPS}:`)
  console.log(`    save_product_workspace_snapshot ${ms(median(trips.save))}`)
  console.log(`    ${TRIVIAL_COMMAND} (baseline) ${ms(median(trips.bare))}`)
  console.log(`    ratio save/bare: ${(median(trips.save) / median(trips.bare)).toFixed(2)} (aim: within 1.5)`)

  // Memory, on a product of its own.
  limit.stage(`memory: ${CYCLES} cycles of ${IMPORTED} imports and their deletion`)
  await page.getByRole('button', { name: 'Back to home' }).click()
  await homeShown(page)
  const memoryRegion = await openWorkspace(page, emptied.name)
  const cdp = await page.context().newCDPSession(page)
  const heap = new Map()
  const censuses = new Map()
  const mib = (bytes) => `${(bytes / 1024 / 1024).toFixed(2)} MiB`
  console.log(`  JS heap (a cycle: ${IMPORTED} imports and their deletion):`)
  for (let cycle = 1; cycle <= CYCLES; cycle += 1) {
    await importAndDelete(page, memoryRegion, serve, emptied.id, imported)
    if (HEAP_CYCLES.includes(cycle)) {
      heap.set(cycle, await heapUsed(page, cdp))
      console.log(`    after ${cycle} ${mib(heap.get(cycle))} [${limit.seconds()}]`)
    }
    if (CENSUS_CYCLES.includes(cycle)) censuses.set(cycle, await within(heapCensus(cdp), CENSUS_LIMIT_MS, `the heap snapshot after ${cycle} cycles`))
  }
  await screenshot(page, 'bench-saving-emptied')
  const growth = (from, to) => (((heap.get(to) - heap.get(from)) / heap.get(from)) * 100).toFixed(1)
  const [, middle] = HEAP_CYCLES
  console.log(
    `    growth from 1 to ${CYCLES} cycles ${growth(1, CYCLES)} % (aim: under 5 %); of it, from ${middle} to ${CYCLES} ${growth(middle, CYCLES)} %`,
  )
  console.log(`  heap snapshots by constructor, after cycles ${CENSUS_CYCLES.join(', ')}:`)
  for (const [cycle, census] of censuses) {
    const js = censusTotal(census, { native: false })
    const native = censusTotal(census, { native: true })
    console.log(`    after ${cycle}: JS ${js.count} objects, ${mib(js.size)}; the browser's own ${native.count} objects, ${mib(native.size)}`)
  }
  for (let index = 1; index < CENSUS_CYCLES.length; index += 1) {
    const [from, to] = [CENSUS_CYCLES[index - 1], CENSUS_CYCLES[index]]
    const rows = censusGrowth(censuses.get(from), censuses.get(to), 10)
    console.log(`    most added from ${from} to ${to} cycles (count, bytes, kind):`)
    for (const row of rows) console.log(`      +${row.added}\t${row.bytes}\t${row.key.slice(0, 90)}`)
  }
  console.log(`  ${loadNote()}; ${limit.seconds()} in all`)
} finally {
  limit.done()
  await end()
}
