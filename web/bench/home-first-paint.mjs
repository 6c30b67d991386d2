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

const RUNS = 10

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
try {
  const port = await freePort()
  const options = { folder, cloudBaseUrl: doubles.addresses.cloudBaseUrl, port }

  // One signed-in run leaves the storage every measured start restores.
  const first = await startServe({ ...options, dialogAnswers: [join(folder, 'workspace')] })
  const setup = await browser.newContext()
  const page = await setup.newPage()
  await page.goto(first.address)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  const storageState = await setup.storageState()
  await setup.close()
  await first.stop()

  const home = { serving: [], paint: [] }
  const baseline = { serving: [], paint: [] }
  for (let run = 0; run < RUNS; run++) {
    {
      const { serve, spawnedAt, serving } = await timedSpawn(options)
      const context = await browser.newContext({ storageState })
      const tab = await context.newPage()
      await tab.goto(serve.address)
      await homeShown(tab)
      await nextFrame(tab)
      home.serving.push(serving)
      home.paint.push(performance.now() - spawnedAt)
      await context.close()
      await serve.stop()
    }
    {
      const { serve, spawnedAt, serving } = await timedSpawn(options)
      const context = await browser.newContext()
      const tab = await context.newPage()
      const token = new URL(serve.address).searchParams.get('token')
      await tab.goto(`${serve.origin}/favicon.svg?token=${token}`)
      await nextFrame(tab)
      baseline.serving.push(serving)
      baseline.paint.push(performance.now() - spawnedAt)
      await context.close()
      await serve.stop()
    }
  }

  const ms = (value) => `${value.toFixed(0)} ms`
  console.log(`home first paint, ${RUNS} spawns each (medians)`)
  console.log(`  "serving" line:      home run ${ms(median(home.serving))}, baseline run ${ms(median(baseline.serving))}`)
  console.log(`  first paint:         home ${ms(median(home.paint))}, /favicon.svg ${ms(median(baseline.paint))}`)
  console.log(`  ratio home/baseline: ${(median(home.paint) / median(baseline.paint)).toFixed(2)}`)
} finally {
  await browser.close()
  await doubles.stop()
  rmSync(folder, { recursive: true, force: true })
}
