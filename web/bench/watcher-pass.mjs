// What one pass of the precise replace chain's watcher costs the page, with
// 2,000 tasks in the application's real task table: 50 of them pipeline
// pre-analysis tasks carrying the whole continuation, half of those with
// their precise task in the list, beside 1,925 image tasks. Every task is
// made through the serve mode's `create_task` without a token, so each ends
// failed at once and no pass waits on one: a pass is then the watcher's
// two commands (`sync_cloud_tasks`, `list_tasks`) and the page's own work
// over the list, which is what is timed.
//
// The pass is the one the signed-in page runs by itself on the home page;
// nothing in the page's code is changed. The bench watches the page's fetch
// while it measures: the page's part is the time from the sync's answer to
// the list request leaving, plus the time from the list's body read to the
// end of that task (a message posted when the body is read runs after
// every promise job the answer started: the parse, the linked set, the
// filter and the 50 handlings). The watcher's 12 s timer is the bench's to
// run: each pass starts when the one before has ended, so that 20 passes
// take seconds and never overlap each other or the baseline; a pass's
// work does not depend on when it starts. The baseline is `list_tasks` alone, posted
// from the same page with the same fetch the command layer makes and its
// body read. Aim: the page's part under a tenth of it.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { homeShown, serveCommand, signedInStart } from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'
import { loadNote, median, ms, percentile } from './workspaceBench.mjs'

const TASKS = 2_000
const PIPELINE = 50
const LINKED = PIPELINE / 2
const FILLERS = TASKS - PIPELINE - LINKED
const PASSES = 20
const WARM_PASSES = 2
const ALONE = 20
const IN_FLIGHT = 8
const WATCHER_INTERVAL_MS = 12_000
const PUT_OFF_MS = 600_000
const PRE_ANALYSIS = 'cloud.video_product_replace_pre_analysis'
const PRECISE = 'cloud.video_product_replace_precise_analysis'
const FILLER = 'cloud.product_set_image'
const LIMIT_MINUTES = 8
const SETTLE_LIMIT_MS = 120_000
const ALONE_LIMIT_MS = 120_000

// A pipeline pre-analysis task's input, as the page's precise flow makes it.
function preAnalysisInput(folder, index) {
  const product = join(folder, `product-${index}`)
  return {
    image: join(product, 'base.png'),
    output_dir: join(product, '.tmp'),
    model_key: 'pre-analysis-standard',
    reference_image: join(product, '.tmp', 'strip.png'),
    reference_images: [join(product, 'detail-1.png'), join(product, 'detail-2.png')],
    replace_subject_name: 'thermos cup',
    supplement_prompt: 'keep the lid closed',
    __composite_staging_path: join(product, '.tmp', 'staging'),
    __keep_composite_staging: true,
    __video_precise_pipeline: true,
    __pipeline_source_video_path: join(product, 'source.mp4'),
    __pipeline_product_output_dir: product,
    __pipeline_storyboard_script: 'shot 1: the cup stands on the desk; shot 2: a hand lifts it',
    __pipeline_storyboard_script_path: join(product, '.tmp', 'strip_storyboard.txt'),
    __pipeline_precise_model_key: 'vidu-q2-pro-fast',
    __pipeline_precise_resolution: '720p',
    __pipeline_precise_ratio: '9:16',
    __pipeline_duration: 8,
    __pipeline_detail_image_paths: [join(product, 'detail-1.png')],
  }
}

function fillerInput(folder, index) {
  return {
    image: join(folder, 'photos', `item-${index}.png`),
    output_dir: join(folder, 'photos'),
    prompt: `a main image of item ${index} on a white background`,
    platform_id: 'amazon',
    model_key: 'seedream-5.0-lite',
    image_text_language: 'English',
  }
}

// `count` tasks made `IN_FLIGHT` at a time; their ids in order.
// `made()` is told after every five hundredth task.
async function createTasks(serve, count, make, made = () => {}) {
  const ids = new Array(count)
  let next = 0
  let done = 0
  const worker = async () => {
    while (next < count) {
      const index = next++
      const { productType, input } = make(index)
      const task = await serveCommand(serve, 'create_task', { payload: { productType, input, accessToken: null } })
      ids[index] = task.id
      done += 1
      if (done % 500 === 0) made(done)
    }
  }
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker))
  return ids
}

// Every task has ended, so no worker writes while the passes are timed.
async function waitUntilSettled(serve) {
  const end = Date.now() + SETTLE_LIMIT_MS
  while (Date.now() < end) {
    const open = await Promise.all(
      ['pending', 'queued', 'running'].map((statusFilter) =>
        serveCommand(serve, 'list_tasks_page', { payload: { offset: 0, limit: 1, statusFilter } }),
      ),
    )
    if (open.every((page) => page.total === 0)) return
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`the tasks had not all ended after ${SETTLE_LIMIT_MS / 1000} s`)
}

// The page's fetch and setTimeout, watched while the bench counts passes:
// each `sync_cloud_tasks` and `list_tasks` request is recorded when it
// leaves and when its body has been read; for the list, also when the task
// that read it has ended. The watcher's next round is put off and kept as
// `window.__benchDue`, for the bench to start.
function watchPasses(page, { watcherInterval, putOff }) {
  return page.evaluate(
    ({ watcherInterval, putOff }) => {
      const originalTimeout = window.setTimeout
      window.setTimeout = function (callback, delay, ...rest) {
        if (delay !== watcherInterval || typeof callback !== 'function') return originalTimeout(callback, delay, ...rest)
        const due = {}
        const run = () => {
          if (window.__benchDue === due) window.__benchDue = null
          callback(...rest)
        }
        const id = originalTimeout(run, putOff)
        due.start = () => {
          clearTimeout(id)
          run()
        }
        window.__benchDue = due
        return id
      }
      window.__benchSyncs = []
      window.__benchLists = []
      const taskEnd = new MessageChannel()
      const ending = []
      taskEnd.port1.onmessage = () => {
        ending.shift().endedAt = performance.now()
      }
      // eslint-disable-next-line no-restricted-properties
      const originalFetch = window.fetch
      // eslint-disable-next-line no-restricted-properties
      window.fetch = function (input, init) {
        const address = typeof input === 'string' ? input : input.url
        const kind = address.endsWith('/ipc/sync_cloud_tasks') ? 'sync' : address.endsWith('/ipc/list_tasks') ? 'list' : null
        const leftAt = performance.now()
        const answer = originalFetch.call(this, input, init)
        if (kind === null) return answer
        const record = { leftAt }
        ;(kind === 'sync' ? window.__benchSyncs : window.__benchLists).push(record)
        return answer.then((response) => {
          const read = response.text.bind(response)
          response.text = () =>
            read().then((text) => {
              record.readAt = performance.now()
              record.bytes = text.length
              if (kind === 'list') {
                ending.push(record)
                taskEnd.port2.postMessage(null)
              }
              return text
            })
          return response
        })
      }
    },
    { watcherInterval, putOff },
  )
}

// The passes recorded so far: for each list that ended, the sync that
// came before it.
function recordedPasses(page) {
  return page.evaluate(() =>
    window.__benchLists
      .filter((list) => list.endedAt !== undefined)
      .map((list) => {
        const sync = window.__benchSyncs.filter((candidate) => candidate.readAt !== undefined && candidate.readAt <= list.leftAt).at(-1)
        return {
          betweenCommands: sync ? list.leftAt - sync.readAt : NaN,
          roundTrip: list.readAt - list.leftAt,
          afterList: list.endedAt - list.readAt,
          bytes: list.bytes,
        }
      }),
  )
}

const passesEnded = (page, count) =>
  page.waitForFunction((count) => window.__benchLists.filter((list) => list.endedAt !== undefined).length >= count, count, {
    timeout: 60_000,
    polling: 'raf',
  })

// The watcher's next pass, started once it is due, and its end.
async function onePass(page, number) {
  await page.waitForFunction(() => Boolean(window.__benchDue), null, { timeout: 60_000, polling: 'raf' })
  await page.evaluate(() => window.__benchDue.start())
  await passesEnded(page, number)
}

// `list_tasks` alone from the page, its body read; and JSON.parse of that body.
function listAlone(page, { runs, token }) {
  return page.evaluate(
    async ({ runs, token }) => {
      const trips = []
      const parses = []
      for (let run = 0; run < runs; run += 1) {
        const startedAt = performance.now()
        // The bridge's own request, made here so that no page work is timed.
        // eslint-disable-next-line no-restricted-globals
        const answer = await fetch('/ipc/list_tasks', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': token },
          body: JSON.stringify({}),
        })
        const text = await answer.text()
        trips.push(performance.now() - startedAt)
        if (!answer.ok) throw new Error(`list_tasks: ${answer.status}`)
        const parsedAt = performance.now()
        const tasks = JSON.parse(text)
        parses.push(performance.now() - parsedAt)
        if (!Array.isArray(tasks)) throw new Error('list_tasks answered no list')
      }
      return { trips, parses }
    },
    { runs, token },
  )
}

const folder = mkdtempSync(join(tmpdir(), 'vantro-bench-watcher-'))
let run = null
const end = async () => {
  await run?.stop()
  rmSync(folder, { recursive: true, force: true })
}
const limit = benchLimit('watcher pass', LIMIT_MINUTES, end)
run = await signedInStart({ setUp: (control) => control.workspaceCatalog() })
try {
  const { page, serve } = run
  await homeShown(page)

  limit.stage(`${TASKS} tasks made through create_task`)
  const madeAt = performance.now()
  const preIds = await createTasks(serve, PIPELINE, (index) => ({ productType: PRE_ANALYSIS, input: preAnalysisInput(folder, index) }))
  await createTasks(serve, LINKED, (index) => ({
    productType: PRECISE,
    input: { image: join(folder, `product-${index}`, '.tmp', 'frame.png'), __pipeline_pre_task_id: preIds[index] },
  }))
  await createTasks(
    serve,
    FILLERS,
    (index) => ({ productType: FILLER, input: fillerInput(folder, index) }),
    (count) => console.log(`    ${PIPELINE + LINKED + count} tasks made [${limit.seconds()}]`),
  )
  await waitUntilSettled(serve)
  const made = performance.now() - madeAt
  const listed = await serveCommand(serve, 'list_tasks')
  if (listed.length !== TASKS) throw new Error(`list_tasks holds ${listed.length} tasks, not ${TASKS}`)
  const pipelineTasks = listed.filter((task) => task.productType === PRE_ANALYSIS && task.input?.__video_precise_pipeline === true)
  if (pipelineTasks.length !== PIPELINE) throw new Error(`the list holds ${pipelineTasks.length} pipeline tasks`)
  console.log(
    `watcher pass: ${TASKS} tasks in list_tasks, ${PIPELINE} pipeline pre-analysis tasks, ${LINKED} of them with their precise task; made and settled in ${(made / 1000).toFixed(1)} s`,
  )
  const spread = (values) => `median ${ms(median(values))}, p95 ${ms(percentile(values, 95))}`

  limit.stage(`${WARM_PASSES} untimed and ${PASSES} timed passes of the watcher`)
  await watchPasses(page, { watcherInterval: WATCHER_INTERVAL_MS, putOff: PUT_OFF_MS })
  // The round already on the watcher's own timer comes first; its pass is
  // the first warm one.
  await passesEnded(page, 1)
  for (let pass = 2; pass <= WARM_PASSES + PASSES; pass += 1) await onePass(page, pass)
  const passes = (await recordedPasses(page)).slice(WARM_PASSES, WARM_PASSES + PASSES)
  const pageSide = passes.map((pass) => pass.betweenCommands + pass.afterList)
  console.log(`  list_tasks answers ${(passes[0].bytes / 1024 / 1024).toFixed(2)} MiB`)
  console.log(`  the page's part of a pass, ${PASSES} passes:     ${spread(pageSide)}`)
  console.log(`    sync's answer to the list request leaving:  ${spread(passes.map((pass) => pass.betweenCommands))}`)
  console.log(`    list's body read to the end of its handling: ${spread(passes.map((pass) => pass.afterList))}`)
  console.log(`  list_tasks round trip inside the passes:     ${spread(passes.map((pass) => pass.roundTrip))}`)

  limit.stage(`list_tasks posted ${ALONE} times from the page`)
  const token = new URL(serve.address).searchParams.get('token')
  const alone = await within(listAlone(page, { runs: ALONE, token }), ALONE_LIMIT_MS, 'list_tasks alone')
  // None of the passes may have created anything: every task had ended.
  const after = await serveCommand(serve, 'list_tasks')
  if (after.length !== TASKS) throw new Error(`the passes changed the task list: ${after.length} tasks`)
  console.log(`  list_tasks alone, from the page (baseline):  ${spread(alone.trips)} (JSON.parse of its body alone: ${spread(alone.parses)})`)
  console.log(`  ratio page part/list_tasks alone: ${(median(pageSide) / median(alone.trips)).toFixed(3)} (aim: under 0.1)`)
  console.log(`  ${loadNote()}`)
} finally {
  limit.done()
  await end()
}
