// End to end: the real executable in serve mode, driven in Debian's headless
// Chromium against the cloud doubles. The page loads from the embedded
// files, switches language on the sign-in screen, shows the version the
// shell answers at the sidebar's foot, switches the theme, and keeps language
// and theme across a reload.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, newContext, screenshot, skipEngineSetupIfAsked, startDoubles, startServe, watchPage } from './support/index.mjs'

const ja = JSON.parse(readFileSync(new URL('../src/shared/i18n/locales/ja-JP.json', import.meta.url)))
const japanese = (key) => key.split('.').reduce((node, part) => node?.[part], ja)

let folder
let doubles
let serve
let address
let browser

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-'))
  doubles = await startDoubles()
  serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [join(folder, 'workspace')],
  })
  address = serve.address
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await serve?.stop()
  await doubles?.stop()
  rmSync(folder, { recursive: true, force: true })
})

test('the sign-in screen switches language, home shows the version, and language and theme survive a reload', async () => {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const failures = watchPage(page)

  await page.goto(address)
  await page.getByRole('button', { name: 'Sign in' }).waitFor()
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en')
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true)

  await page.getByRole('combobox', { name: 'Language' }).click()
  await page.getByRole('option', { name: '日本語' }).click()
  await page.waitForFunction(() => document.documentElement.lang === 'ja-JP')
  await page.getByRole('button', { name: japanese('auth.login') }).waitFor()
  await screenshot(page, 'login-ja')

  await doubles.control.setAutoConfirm(true)
  const popup = context.waitForEvent('page')
  await page.getByRole('button', { name: japanese('auth.login') }).click()
  await (await popup).close()
  await page.getByRole('button', { name: japanese('system.workspace.pickFolder') }).click()
  await skipEngineSetupIfAsked(page, { skip: japanese('system.runtimeSetup.skip'), navigation: japanese('nav.mainNav') })
  const navigation = page.getByRole('navigation', { name: japanese('nav.mainNav') })
  await navigation.getByText(japanese('common.version').replace('{{version}}', '1.0.0')).waitFor()

  // Named in the interface language, and pressed while the theme is dark.
  await page.getByRole('button', { name: 'ダークテーマ', pressed: true }).click()
  await page.waitForFunction(() => !document.documentElement.classList.contains('dark'))

  await page.reload()
  await navigation.getByText(japanese('common.version').replace('{{version}}', '1.0.0')).waitFor({ timeout: 120_000 })
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja-JP')
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false)
  const stored = await page.evaluate(() => ({
    locale: localStorage.getItem('quorvel-app-locale'),
    theme: localStorage.getItem('quorvel-theme'),
    diagnostics: JSON.parse(localStorage.getItem('qvrl.runtime_diag.v1')).logs.filter((l) => l.type === 'boot').length,
  }))
  assert.deepEqual(stored, { locale: 'ja-JP', theme: 'light', diagnostics: 2 })
  await screenshot(page, 'home-light-ja')
  assert.deepEqual(failures, [])
  await context.close()
})

test('the serve mode refuses a page without its token and serves local files to the page', async () => {
  const context = await newContext(browser)
  const page = await context.newPage()
  const origin = new URL(address).origin
  const refused = await page.goto(`${origin}/`)
  assert.equal(refused.status(), 401)

  const sample = join(folder, 'sample file.txt')
  writeFileSync(sample, 'abcdefgh')
  await page.goto(address)
  const answer = await page.evaluate(async (path) => {
    // The asset protocol itself is under test here, not the page's use of it.
    // eslint-disable-next-line no-restricted-globals
    const response = await fetch(`/asset/${encodeURIComponent(path)}`, { headers: { Range: 'bytes=0-2' } })
    return { status: response.status, range: response.headers.get('content-range'), body: await response.text() }
  }, sample)
  assert.deepEqual(answer, { status: 206, range: 'bytes 0-2/8', body: 'abc' })
  await context.close()
})
