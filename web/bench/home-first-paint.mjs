// How long a start takes to show the home page: ten spawns of
// `vantro --serve --port P` on one per-user folder, each opened in Chromium
// with the browser storage a signed-in run left (same port, so the same
// origin and the same stored session). Measured from the spawn: the
// "serving" line, and the home page's first paint ("Main navigation"
// visible, plus one animation frame). The baseline in the same run is a
// spawn to the first paint of the serve mode's own /favicon.svg, which pays
// for the process and the browser but for none of the page.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { performance } from 'node:perf_hooks'
import { freePort, homeShown, launchBrowser, signInAtOnce, skipEngineSetupIfAsked, startDoubles, startServe } from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'

const RUNS = 10
const LIMIT_MINUTES = 5
// One start, from the spawn to the first paint.
const START_LIMIT_MS = 60_000

const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())))

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

async function timedSpawn(options) {
  const spawnedAt = performance.now()
  const serve = await startServe(options)
  return { serve, spawnedAt, serving: performance.now() - spawnedAt }
}

const folder = mkdtempSync(join(tmpdir(), 'vantro-bench-'))
const doubles = await startDoubles()
const browser = await launchBrowser()
// The serve process of the start under way, ended with the rest.
let serving = null
const end = async () => {
  await browser.close()
  await serving?.stop()
  await doubles.stop()
  rmSync(folder, { recursive: true, force: true })
}
const limit = benchLimit('home first paint', LIMIT_MINUTES, end)
const ms = (value) => `${value.toFixed(0)} ms`
try {
  console.log(`home first paint, ${RUNS} spawns each`)
  const port = await freePort()
  const options = { folder, cloudBaseUrl: doubles.addresses.cloudBaseUrl, port }

  // One signed-in run leaves the storage every measured start restores.
  limit.stage('a signed-in run leaves its storage')
  const first = await startServe({ ...options, dialogAnswers: [join(folder, 'workspace')] })
  serving = first
  const setup = await browser.newContext()
  const page = await setup.newPage()
  await page.goto(first.address)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  const storageState = await setup.storageState()
  await setup.close()
  await first.stop()
  serving = null

  // One start: spawned, then `open` (the tab of a new context) to its first
  // paint; the serving line's time and the first paint's, since the spawn.
  const timedStart = (contextOptions, open) =>
    within(
      (async () => {
        const { serve, spawnedAt, serving: line } = await timedSpawn(options)
        serving = serve
        const context = await browser.newContext(contextOptions)
        const tab = await context.newPage()
        await open(tab, serve)
        await nextFrame(tab)
        const paint = performance.now() - spawnedAt
        await context.close()
        await serve.stop()
        serving = null
        return { serving: line, paint }
      })(),
      START_LIMIT_MS,
      'a start to its first paint',
    )

  limit.stage(`${RUNS} starts to the home page, each beside a start to /favicon.svg`)
  const home = { serving: [], paint: [] }
  const baseline = { serving: [], paint: [] }
  for (let run = 0; run < RUNS; run++) {
    const shown = await timedStart({ storageState }, async (tab, serve) => {
      await tab.goto(serve.address)
      await homeShown(tab)
    })
    home.serving.push(shown.serving)
    home.paint.push(shown.paint)
    const icon = await timedStart({}, async (tab, serve) => {
      const token = new URL(serve.address).searchParams.get('token')
      await tab.goto(`${serve.origin}/favicon.svg?token=${token}`)
    })
    baseline.serving.push(icon.serving)
    baseline.paint.push(icon.paint)
    console.log(`  start ${run + 1}: home ${ms(shown.paint)} (serving ${ms(shown.serving)}), /favicon.svg ${ms(icon.paint)} (serving ${ms(icon.serving)})`)
  }

  console.log(`  medians of the ${RUNS} starts of each kind:`)
  console.log(`    "serving" line:      home run ${ms(median(home.serving))}, baseline run ${ms(median(baseline.serving))}`)
  console.log(`    first paint:         home ${ms(median(home.paint))}, /favicon.svg ${ms(median(baseline.paint))}`)
  console.log(`    ratio home/baseline: ${(median(home.paint) / median(baseline.paint)).toFixed(2)}`)
} finally {
  limit.done()
  await end()
}
