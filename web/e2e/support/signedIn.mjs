// A signed-in start for tests whose subject comes after the way in: the
// doubles, the serve process on a fresh per-user folder, a sign-in that the
// doubles confirm at once, a workspace folder from the queued dialog answer
// and the engine setup skipped, ending on the home page.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, newContext, watchPage } from './browser.mjs'
import { startDoubles, startServe } from './processes.mjs'

// The home page is there: its navigation landmark shows.
export function homeShown(page) {
  return page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 })
}

// Past the engine setup screen, if the native side asks for it: skipped.
// The names default to the English texts.
export async function skipEngineSetupIfAsked(
  page,
  { skip = 'Skip — cloud features only', navigation = 'Main navigation' } = {},
) {
  const button = page.getByRole('button', { name: skip })
  const home = page.getByRole('navigation', { name: navigation })
  await button.or(home).first().waitFor({ timeout: 120_000 })
  if (await button.isVisible()) await button.click()
  await home.waitFor({ timeout: 120_000 })
}

// Signs in on the sign-in screen; the doubles confirm the session at once
// (the popup the link opener shows is closed unread).
export async function signInAtOnce(page, control) {
  await control.setAutoConfirm(true)
  const popup = page.context().waitForEvent('page')
  await page.getByRole('button', { name: 'Sign in' }).click()
  await (await popup).close()
}

// Starts everything and reaches the home page. `dialogAnswers` answer the
// file dialogs after the workspace folder's. `stop` ends it all.
// `beforeServe` ({folder, appRoot, control}) may put files in place and
// answer further environment entries; `doubles` reuses a running set.
export async function signedInStart({ runtimeBundle = false, environment = {}, dialogAnswers = [], setUp, beforeServe, doubles: shared } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-'))
  const workspace = join(folder, 'workspace')
  const doubles = shared ?? (await startDoubles({ runtimeBundle }))
  // What the application must find on the doubles as it starts (a catalog).
  if (setUp) await setUp(doubles.control)
  const appRoot = join(folder, 'appdata', 'com.quorvel.ai')
  const more = beforeServe ? ((await beforeServe({ folder, appRoot, control: doubles.control })) ?? {}) : {}
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [workspace, ...dialogAnswers],
    environment: { ...environment, ...more },
  })
  const browser = await launchBrowser()
  const context = await newContext(browser, { viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  const errors = watchPage(page)
  await page.goto(serve.address)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  return {
    folder,
    workspace,
    doubles,
    serve,
    browser,
    context,
    page,
    errors,
    async stop() {
      await browser.close()
      await serve.stop()
      if (!shared) await doubles.stop()
      rmSync(folder, { recursive: true, force: true })
    },
  }
}
