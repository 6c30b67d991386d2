// What storing a crowded product canvas costs, in three figures, each beside
// a baseline from the same run:
//
// - page side: the open workspace holds 200 pictures; its view is moved by
//   one wheel event and a pointer release makes it store the document. Timed
//   in the page: the release's own handling (the document exported from the
//   canvas and serialised, handed to the saver), and the saver's turn when
//   its gathering time is up (the unchanged check against the stored text
//   and the request body serialised), up to the moment the request leaves.
//   The bench sees those moments by wrapping the page's setTimeout and fetch
//   while it measures; the page's code is untouched. Baseline:
//   JSON.stringify of the same document. Aim: within 3×.
// - round trip: `POST /ipc/save_product_workspace_snapshot` of that
//   document, as the page sends it, beside the same body posted to a small
//   command of the same server that ignores it. Aim: within 1.5×.
// - memory: the page's JS heap (after two garbage collections) once 1 and
//   once 20 cycles have run of 30 pictures imported through the toolbar's
//   Import (queued dialog answers) and deleted again by a marquee and the
//   Delete key. Aim: growth under 5 %.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { homeShown, screenshot, serveCommand, signedInStart } from '../e2e/support/index.mjs'
import { assetsLoaded, gridDocument, loadNote, median, ms, openWorkspace, productWith, writePictures } from './workspaceBench.mjs'

const COUNT = 200
const SIZE = { width: 320, height: 240 }
const SAVES = 40
const WARM_SAVES = 5
const STRINGIFY = { batches: 40, batch: 50 }
const ROUND_TRIPS = 60
const CYCLES = 20
const IMPORTED = 30
// A command that answers at once and reads nothing of its arguments.
const TRIVIAL_COMMAND = 'get_page_cloud_addresses'

// Waits until the stored document satisfies `holds`: the page stores it on
// its own schedule.
async function storedUntil(serve, productId, holds) {
  for (;;) {
    const text = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } })
    const document = text ? JSON.parse(text) : null
    if (document && holds(document)) return document
    await new Promise((resolve) => setImmediate(resolve))
  }
}

// The moments the page's saves leave it: each timer callback marks when it
// started, and the save's request reports how long after the start of the
// callback it left (all of it one task) and its body.
function watchSaves(page) {
  return page.evaluate(() => {
    const originalTimeout = window.setTimeout
    window.__benchOriginalTimeout = originalTimeout
    // eslint-disable-next-line no-restricted-properties
    const originalFetch = window.fetch
    window.__benchRestore = () => {
      window.setTimeout = originalTimeout
      // eslint-disable-next-line no-restricted-properties
      window.fetch = originalFetch
    }
    window.setTimeout = function (callback, delay, ...rest) {
      if (typeof callback !== 'function') return originalTimeout(callback, delay, ...rest)
      return originalTimeout(
        function (...args) {
          window.__benchTimerStartedAt = performance.now()
          return callback.apply(this, args)
        },
        delay,
        ...rest,
      )
    }
    // eslint-disable-next-line no-restricted-properties
    window.fetch = function (input, init) {
      const address = typeof input === 'string' ? input : input.url
      const leftAt = performance.now()
      const answer = originalFetch.call(this, input, init)
      const seen = window.__benchSaveSeen
      if (address.endsWith('/ipc/save_product_workspace_snapshot') && seen) {
        window.__benchSaveSeen = null
        // Read from a copy taken before the page reads the answer.
        const done = answer.then((response) => response.clone().text().then(() => response.ok))
        seen({ startedAt: window.__benchTimerStartedAt, leftAt, body: init.body, done })
      }
      return answer
    }
  })
}

// One stored change: the view moved by a wheel event, then a pointer
// release, timed; then the saver's turn up to its request, once its
// gathering time is up; then the answer, and a few turns of the page's loop
// for the saver to take it in.
function timedSave(canvasElement) {
  return canvasElement.evaluate(async (target) => {
    const box = target.getBoundingClientRect()
    target.dispatchEvent(
      new WheelEvent('wheel', { deltaX: 3, deltaY: 0, clientX: box.left + 10, clientY: box.top + 10, bubbles: true, cancelable: true }),
    )
    const saved = new Promise((resolve) => (window.__benchSaveSeen = resolve))
    const releasedAt = performance.now()
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }))
    const release = performance.now() - releasedAt
    const { startedAt, leftAt, body, done } = await saved
    if (!(await done)) throw new Error('the save failed')
    for (let turn = 0; turn < 3; turn += 1) await new Promise((resolve) => window.__benchOriginalTimeout(resolve, 0))
    // A save that left behind one still out did not wait for its timer: its
    // turn is not the one timed here.
    return { release, drain: leftAt - startedAt, body, ownTurn: startedAt > releasedAt }
  })
}

// The page's clock counts in steps of a tenth of a millisecond, coarser
// than one JSON.stringify of the document: each figure is a batch of runs,
// divided by its size.
function stringifyRuns(page, body, { batches, batch }) {
  return page.evaluate(
    ({ body, batches, batch }) => {
      const document = JSON.parse(JSON.parse(body).payload.snapshotJson)
      const times = []
      let length = 0
      for (let round = 0; round < batches; round += 1) {
        const startedAt = performance.now()
        for (let run = 0; run < batch; run += 1) length += JSON.stringify(document).length
        times.push((performance.now() - startedAt) / batch)
      }
      if (length === 0) throw new Error('nothing was serialised')
      return times
    },
    { body, batches, batch },
  )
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
  await storedUntil(serve, productId, (document) => document.items.filter((item) => wanted.has(item.assetPath)).length === pictures.length)
  await page.getByRole('button', { name: 'Reset view' }).click()
  const box = await region.boundingBox()
  await page.mouse.move(box.x + 4, box.y + 4)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width - 4, box.y + box.height - 4, { steps: 6 })
  await page.mouse.up()
  await page.keyboard.press('Delete')
  const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await dialog.getByRole('button', { name: 'Delete items' }).click()
  await storedUntil(serve, productId, (document) => document.items.length === 0)
  await dialog.waitFor({ state: 'detached' })
}

const root = mkdtempSync(join(tmpdir(), 'vantro-bench-saving-'))
const pictures = writePictures(join(root, 'pictures'), COUNT, SIZE)
const imported = pictures.slice(0, IMPORTED)
const run = await signedInStart({ dialogAnswers: Array.from({ length: CYCLES }, () => imported) })
try {
  const { page, serve } = run
  await homeShown(page)
  const document = gridDocument(pictures, { columns: 20, ...SIZE, scale: 0.5, view: { zoom: 0.8, x: 0, y: 0 } })
  const crowded = await productWith(serve, { name: 'Saving bench', baseImage: pictures[0], document })
  const spare = await productWith(serve, { name: 'Round trip bench', baseImage: pictures[0], document })
  const emptied = await productWith(serve, { name: 'Memory bench', baseImage: pictures[0] })

  // Page side, on the crowded canvas once its pictures have loaded (the
  // first saves, untimed, also let its second read of the document pass).
  const loaded = assetsLoaded(page, pictures)
  const region = await openWorkspace(page, crowded.name)
  await loaded
  await watchSaves(page)
  const canvasElement = await region.locator('canvas').first().elementHandle()
  const saves = []
  for (let save = 0; save < WARM_SAVES + SAVES; save += 1) saves.push(await timedSave(canvasElement))
  await page.evaluate(() => window.__benchRestore())
  const measured = saves.slice(WARM_SAVES)
  if (!measured.every((save) => save.ownTurn)) throw new Error('a timed save left without its gathering timer')
  const lastBody = measured.at(-1).body
  const stored = JSON.parse(await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: crowded.id } }))
  if (stored.items.length !== COUNT) throw new Error(`the stored document holds ${stored.items.length} items`)
  const stringify = await stringifyRuns(page, lastBody, STRINGIFY)
  await screenshot(page, 'bench-saving-crowded')

  // Round trips, from the same page and origin, to the product not open.
  const token = new URL(serve.address).searchParams.get('token')
  const texts = [0, 1].map((shift) => JSON.stringify({ ...document, viewOffsetX: shift }))
  const trips = await roundTrips(page, { productId: spare.id, stored: JSON.stringify(document), texts, runs: ROUND_TRIPS, token, trivial: TRIVIAL_COMMAND })

  // Memory, on a product of its own.
  await page.getByRole('button', { name: 'Back to home' }).click()
  await homeShown(page)
  const memoryRegion = await openWorkspace(page, emptied.name)
  const cdp = await page.context().newCDPSession(page)
  const heap = {}
  for (let cycle = 1; cycle <= CYCLES; cycle += 1) {
    await importAndDelete(page, memoryRegion, serve, emptied.id, imported)
    if (cycle === 1) heap.first = await heapUsed(page, cdp)
    // Midway too, to tell steady growth from a one-time step.
    if (cycle === CYCLES / 2) heap.middle = await heapUsed(page, cdp)
  }
  heap.last = await heapUsed(page, cdp)
  await screenshot(page, 'bench-saving-emptied')

  const release = measured.map((save) => save.release)
  const drain = measured.map((save) => save.drain)
  const pageSide = measured.map((save) => save.release + save.drain)
  const documentKiB = JSON.parse(lastBody).payload.snapshotJson.length / 1024
  const mib = (bytes) => `${(bytes / 1024 / 1024).toFixed(2)} MiB`
  console.log(`workspace saving: ${COUNT} items, a ${documentKiB.toFixed(1)} KiB document`)
  console.log(`  page side, median of ${SAVES}: ${ms(median(pageSide))} (release and export ${ms(median(release))}, saver to request ${ms(median(drain))})`)
  console.log(`  JSON.stringify of the document (baseline), median of ${STRINGIFY.batches} batches of ${STRINGIFY.batch}: ${ms(median(stringify))}`)
  console.log(`  ratio page side/stringify: ${(median(pageSide) / median(stringify)).toFixed(2)} (aim: within 3)`)
  console.log(`  round trip of a ${(trips.bytes / 1024).toFixed(1)} KiB body, median of ${ROUND_TRIPS}:`)
  console.log(`    save_product_workspace_snapshot ${ms(median(trips.save))}`)
  console.log(`    ${TRIVIAL_COMMAND} (baseline) ${ms(median(trips.bare))}`)
  console.log(`    ratio save/bare: ${(median(trips.save) / median(trips.bare)).toFixed(2)} (aim: within 1.5)`)
  const growth = ((heap.last - heap.first) / heap.first) * 100
  console.log(
    `  JS heap after 1 cycle ${mib(heap.first)}, after ${CYCLES / 2} ${mib(heap.middle)}, after ${CYCLES} ${mib(heap.last)} ` +
      `(a cycle: ${IMPORTED} imports and their deletion)`,
  )
  console.log(`    growth ${growth.toFixed(1)} % (aim: under 5 %)`)
  console.log(`  ${loadNote()}`)
} finally {
  await run.stop()
  rmSync(root, { recursive: true, force: true })
}
