// Debian's headless Chromium, and what every browser test watches on a page.
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '..', 'artifacts')

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

// A browser context whose waits all get one generous limit: on a loaded
// two-core machine the sanitizer build answers many times slower than
// Playwright's default half minute allows for.
export const WAIT_MS = 90_000

export async function newContext(browser, options = {}) {
  const context = await browser.newContext(options)
  context.setDefaultTimeout(WAIT_MS)
  return context
}

// Errors the page throws, collected for the test to assert none came.
export function watchPage(page) {
  const errors = []
  page.on('pageerror', (error) => errors.push(error.message))
  return errors
}

// A screenshot kept as a CI artefact, in `folder` when given.
export async function screenshot(page, name, { folder = ARTIFACTS } = {}) {
  mkdirSync(folder, { recursive: true })
  await page.screenshot({ path: join(folder, `${name}.png`) })
}

// What the page keeps in its storage.
export function pageStorage(page) {
  return page.evaluate(() => ({
    session: localStorage.getItem('quorvel-auth-session'),
    deviceId: localStorage.getItem('quorvel-desktop-device-id'),
    locale: localStorage.getItem('quorvel-app-locale'),
    theme: localStorage.getItem('quorvel-theme'),
    diagnostics: localStorage.getItem('qvrl.runtime_diag.v1'),
  }))
}
