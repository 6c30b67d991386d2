// End to end: the real executable in serve mode, driven in Debian's headless
// Chromium. The page loads from the embedded files, shows the version the
// shell answers, switches language and theme, and keeps both across a reload.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

const executable = process.env.VANTRO_EXECUTABLE
if (!executable) throw new Error('set VANTRO_EXECUTABLE to the vantro binary')

let folder
let server
let address
let browser

function startServe() {
  return new Promise((resolve, reject) => {
    mkdirSync(join(folder, 'work'), { recursive: true })
    server = spawn(executable, ['--serve'], {
      cwd: join(folder, 'work'),
      env: { ...process.env, APPDATA: join(folder, 'appdata'), CLOUD_API_BASE_URL: 'http://127.0.0.1:9/api' },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let output = ''
    const timer = setTimeout(() => reject(new Error(`serve mode did not start: ${output}`)), 60_000)
    server.stdout.on('data', (chunk) => {
      output += chunk
      const match = /^serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})\n/.exec(output)
      if (match) {
        clearTimeout(timer)
        resolve(match[1])
      }
    })
    server.stderr.resume()
    server.on('exit', (code) => reject(new Error(`serve mode exited with ${code}: ${output}`)))
  })
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-'))
  address = await startServe()
  browser = await chromium.launch({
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
    // launch() gives the browser a fresh profile folder of its own each time.
  })
})

after(async () => {
  await browser?.close()
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.once('exit', resolve))
    server.kill('SIGTERM')
    await exited
  }
  rmSync(folder, { recursive: true, force: true })
})

test('the page shows its version, switches language and theme and keeps them across a reload', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const failures = []
  page.on('pageerror', (error) => failures.push(error.message))

  await page.goto(address)
  await page.getByTestId('app-version').filter({ hasText: '1.0.0' }).waitFor()
  assert.equal(await page.getByTestId('app-version').textContent(), 'Version: 1.0.0')
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en')
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true)
  await page.getByTestId('native-locale').filter({ hasText: 'English' }).waitFor()

  await page.getByRole('combobox', { name: 'Language' }).click()
  await page.getByRole('option', { name: '日本語' }).click()
  await page.waitForFunction(() => document.documentElement.lang === 'ja-JP')
  const japaneseVersion = await page.getByTestId('app-version').textContent()
  assert.notEqual(japaneseVersion, 'Version: 1.0.0')
  assert.match(japaneseVersion, /1\.0\.0/)
  // The native side was told, and answers with what it now keeps.
  await page.getByTestId('native-locale').filter({ hasText: '日本語' }).waitFor()

  // Named in the interface language, and pressed while the theme is dark.
  await page.getByRole('button', { name: 'ダークテーマ', pressed: true }).click()
  await page.waitForFunction(() => !document.documentElement.classList.contains('dark'))

  await page.reload()
  await page.getByTestId('app-version').filter({ hasText: '1.0.0' }).waitFor()
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja-JP')
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false)
  const stored = await page.evaluate(() => ({
    locale: localStorage.getItem('quorvel-app-locale'),
    theme: localStorage.getItem('quorvel-theme'),
    diagnostics: JSON.parse(localStorage.getItem('qvrl.runtime_diag.v1')).logs.filter((l) => l.type === 'boot').length,
  }))
  assert.deepEqual(stored, { locale: 'ja-JP', theme: 'light', diagnostics: 2 })
  await page.screenshot({ path: join(process.cwd(), 'e2e-start-screen.png') })
  assert.deepEqual(failures, [])
  await context.close()
})

test('the serve mode refuses a page without its token and serves local files to the page', async () => {
  const context = await browser.newContext()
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
