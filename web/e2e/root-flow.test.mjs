// End to end: the way in, tried as a new user would, on the real executable
// in serve mode against the cloud doubles' process. Sign in through the
// double's sign-in page, choose a workspace folder, install the local engine
// from the served bundle, reach home, switch language, reload, restart,
// change the folder and sign out; then every error state that does not wait
// on the clock, skipping the engine and installing it from the top bar, a
// forced release, and a pass by keyboard alone.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  homeShown,
  launchBrowser,
  newContext,
  pageStorage,
  screenshot,
  signInAtOnce,
  startDoubles,
  startServe,
  watchPage,
} from './support/index.mjs'

const en = JSON.parse(readFileSync(new URL('../src/shared/i18n/locales/en.json', import.meta.url)))
const ja = JSON.parse(readFileSync(new URL('../src/shared/i18n/locales/ja-JP.json', import.meta.url)))
const text = (resources, key) => key.split('.').reduce((node, part) => node?.[part], resources)

let doubles
let browser
let scratch
const running = []

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vantro-root-flow-'))
  doubles = await startDoubles({ runtimeBundle: true })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  for (const serve of running) await serve.stop()
  await doubles?.stop()
  rmSync(scratch, { recursive: true, force: true })
})

let runs = 0
// A serve process on a fresh per-user folder (or the given one), after the
// cloud's runtime settings are set: the native side reads them at start.
async function app({ dialogAnswers = [], offer = 'bundle', folder, port } = {}) {
  const root = folder ?? join(scratch, `run-${++runs}`)
  if (offer === 'bundle') await doubles.control.offerRuntimeBundle()
  else await doubles.control.offerRuntimeBundle(offer, null)
  const serve = await startServe({ folder: root, cloudBaseUrl: doubles.addresses.cloudBaseUrl, dialogAnswers, port })
  running.push(serve)
  return { ...serve, folder: root }
}

async function freshPage(serve) {
  const context = await newContext(browser, { viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  const errors = watchPage(page)
  await page.goto(serve.address)
  return { context, page, errors }
}

const signInButton = (page) => page.getByRole('button', { name: 'Sign in' })
const alertText = async (page) => (await page.getByRole('alert').first().textContent()).trim()

// Waits for the login error line and for the button to be usable again.
async function signInFailsWith(page, expected) {
  await page.getByRole('alert').first().waitFor()
  const shown = await alertText(page)
  if (expected instanceof RegExp) assert.match(shown, expected)
  else assert.equal(shown, expected)
  assert.equal(await signInButton(page).isEnabled(), true)
}

function cloudRequestsOfPage(requests) {
  return requests.filter((request) => request.method !== 'OPTIONS')
}

test('the main road: sign in, folder, engine, home, language, reload, restart, folder change, sign out', async () => {
  await doubles.control.setAutoConfirm(false)
  await doubles.control.clearRequests()
  const workspace = join(scratch, 'my 工作 space')
  const nextWorkspace = join(scratch, 'second 文件夹')
  const serve = await app({ dialogAnswers: [workspace, nextWorkspace] })
  const { context, page, errors } = await freshPage(serve)

  // 1. "Sign in" opens the double's sign-in page; "Confirm sign-in" there.
  await signInButton(page).waitFor()
  await screenshot(page, 'login')
  const popupOpened = context.waitForEvent('page')
  await signInButton(page).click()
  const popup = await popupOpened
  await popup.waitForLoadState()
  assert.equal(new URL(popup.url()).origin, doubles.addresses.websiteBaseUrl)
  await page.getByRole('button', { name: 'Complete sign-in in your browser' }).waitFor()
  await page.getByText(text(en, 'auth.loginHint')).waitFor()
  await screenshot(page, 'login-waiting')
  await screenshot(popup, 'double-sign-in-page')
  await popup.getByRole('button', { name: 'Confirm sign-in' }).click()
  await popup.getByRole('heading', { name: 'Signed in' }).waitFor()
  await popup.close()

  const [session] = await doubles.control.loginSessions()
  const stored = await pageStorage(page)
  assert.equal(session.createBody.clientType, 'desktop')
  assert.match(session.createBody.deviceId, /^desktop_[0-9a-f]{16}$/)
  assert.equal(session.createBody.deviceId, stored.deviceId)
  assert.equal(session.createBody.clientVersion, '1.0.0')

  // 2. The workspace folder, new, with a space and Chinese letters.
  await page.getByRole('button', { name: 'Choose folder' }).waitFor()
  await screenshot(page, 'workspace-setup')
  await page.getByRole('button', { name: 'Choose folder' }).click()

  // 3. The engine, from the served bundle, with its progress.
  await page.getByText('Platform: linux-x86_64').waitFor({ timeout: 120_000 })
  assert.equal(existsSync(workspace), true, 'the chosen folder is created')
  await screenshot(page, 'runtime-setup')
  await page.getByRole('button', { name: 'Download and install local engine' }).click()
  await page.getByText(/Preparing download…|Downloading|Extracting|Installing|Processing…/).first().waitFor()
  await screenshot(page, 'runtime-setup-progress')

  // 4. Home: "Home" current, the balance, no tasks, the engine, the version.
  await homeShown(page)
  const sidebar = page.getByRole('navigation', { name: 'Main navigation' })
  assert.equal(await sidebar.getByRole('button', { name: 'Home' }).first().getAttribute('aria-current'), 'page')
  await page.getByTestId('credits-pill').filter({ hasText: /1,?280/ }).waitFor()
  await sidebar.getByText('Version: 1.0.0').waitFor()
  await page.getByRole('button', { name: 'Local AI engine' }).waitFor({ timeout: 120_000 })
  await page.getByRole('button', { name: /Tasks/ }).click()
  await page.getByText('No tasks yet.').waitFor()
  await screenshot(page, 'home')
  await page.keyboard.press('Escape')

  const origin = serve.origin
  const signedIn = await pageStorage(page)
  const record = JSON.parse(signedIn.session)
  assert.match(record.accessToken, /^v1:/)
  assert.match(record.refreshToken, /^v1:/)

  // 5. 日本語: the texts change, and the next profile request says ja-JP.
  await page.getByRole('combobox', { name: 'Language' }).click()
  await page.getByRole('option', { name: '日本語' }).click()
  await page.getByRole('navigation', { name: text(ja, 'nav.mainNav') }).waitFor()
  await page.getByText(text(ja, 'common.version').replace('{{version}}', '1.0.0')).waitFor()
  await screenshot(page, 'home-ja')
  const early = cloudRequestsOfPage(await doubles.control.requests())
  await doubles.control.clearRequests()

  // 6. Reload: home again, without a new sign-in.
  await page.reload()
  await page.getByRole('navigation', { name: text(ja, 'nav.mainNav') }).waitFor({ timeout: 120_000 })
  const afterReload = cloudRequestsOfPage(await doubles.control.requests())
  const profiles = afterReload.filter((request) => request.path === '/users/me')
  assert.ok(profiles.length >= 1, 'the restore asks for the profile')
  assert.equal(profiles[0].headers['x-locale'], 'ja-JP')
  assert.equal(afterReload.filter((request) => request.path === '/auth/client-login/sessions').length, 0)

  // Back to English for the rest of the road.
  await page.getByRole('combobox', { name: text(ja, 'common.language') }).click()
  await page.getByRole('option', { name: 'English' }).click()
  await homeShown(page)

  // A restart on the same port and per-user folder comes straight home.
  await serve.stop()
  const again = await app({ folder: serve.folder, port: serve.port, dialogAnswers: [nextWorkspace] })
  await page.goto(again.address)
  await homeShown(page)
  assert.equal((await doubles.control.loginSessions()).length, 1, 'no second sign-in')

  // 7. Change the workspace folder.
  await page.getByRole('button', { name: 'Test Merchant' }).click()
  await page.getByRole('button', { name: 'Workspace folder' }).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByText(workspace).waitFor()
  const confirm = dialog.getByRole('button', { name: 'Confirm' })
  assert.equal(await confirm.isEnabled(), false, 'nothing new chosen yet')
  await dialog.getByRole('button', { name: /Choose|Select/ }).click()
  await dialog.getByText(nextWorkspace).waitFor()
  await screenshot(page, 'workspace-folder-dialog')
  await confirm.click()
  await page.getByText('Workspace folder updated').waitFor()
  assert.equal(existsSync(nextWorkspace), true)

  // 8. Sign out: the sign-in screen, and no session stored.
  await page.getByRole('button', { name: 'Test Merchant' }).click()
  await page.getByRole('button', { name: 'Sign out' }).click()
  await page.getByRole('alertdialog').getByRole('button', { name: 'Sign out' }).click()
  await signInButton(page).waitFor()
  assert.equal((await pageStorage(page)).session, null)
  await screenshot(page, 'signed-out')

  // Along the road: the bearer only on the profile, the page's origin on
  // every request, and no token or pending session id kept in the clear.
  const requests = [...early, ...cloudRequestsOfPage(await doubles.control.requests())]
  assert.ok(requests.some((request) => request.path === '/auth/client-login/sessions'))
  for (const request of requests) {
    if (request.headers.authorization) assert.match(request.path, /^\/users\/me$|^\/inspirations/, request.path)
    if (request.path.startsWith('/auth') || request.path === '/users/me') assert.equal(request.headers.origin, origin)
  }
  const tokens = await doubles.control.tokens()
  assert.equal(tokens.length, 1)
  const diagnostics = (await pageStorage(page)).diagnostics ?? ''
  const log = readFileSync(again.logFile, 'utf8') + readFileSync(serve.logFile, 'utf8')
  for (const secret of [tokens[0], session.id]) {
    assert.equal(diagnostics.includes(secret), false, 'diagnostics keep no secret')
    assert.equal(log.includes(secret), false, 'app.log keeps no secret')
  }
  assert.deepEqual(errors, [])
  await context.close()
})

// The stored values a restore meets: each is deleted, the sign-in screen
// shows, and a token of the wrong form costs no request.
test('a stored session that cannot be used is deleted and the sign-in screen shows', async () => {
  const serve = await app({ offer: null })
  const cases = [
    { name: 'not JSON', value: '{not json', sendsProfile: false },
    {
      name: 'wrong token form',
      value: JSON.stringify({ authPhase: 'authenticated', accessToken: 'access..x' }),
      sendsProfile: false,
    },
    {
      name: 'a token that cannot be opened',
      value: JSON.stringify({ authPhase: 'authenticated', accessToken: `v1:${Buffer.alloc(48, 7).toString('base64')}` }),
      sendsProfile: false,
    },
  ]
  for (const { name, value, sendsProfile } of cases) {
    const { context, page, errors } = await freshPage(serve)
    await page.evaluate((stored) => {
      localStorage.setItem('quorvel-auth-session', stored)
      localStorage.setItem('quorvel-app-locale', 'de')
      localStorage.setItem('quorvel-theme', 'blue')
    }, value)
    await doubles.control.clearRequests()
    await page.reload()
    await signInButton(page).waitFor()
    assert.equal((await pageStorage(page)).session, null, name)
    const profiles = (await doubles.control.requests()).filter((request) => request.path === '/users/me')
    assert.equal(profiles.length > 0, sendsProfile, name)
    // A language and theme of no known kind: English and dark.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', name)
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true, name)
    assert.deepEqual(errors, [], name)
    await context.close()
  }
})

// A cloud out of reach at a reload is no sign-out: the record stays, the
// sign-in screen says the cloud cannot be reached, and the reload after the
// cloud is back comes home without a sign-in.
test('a reload while the cloud is unreachable keeps the session; the next one signs in with it', async () => {
  const serve = await app({ offer: null, dialogAnswers: [join(scratch, 'folder-blip')] })
  const { context, page, errors } = await freshPage(serve)
  try {
    await signInAtOnce(page, doubles.control)
    await page.getByRole('button', { name: 'Choose folder' }).click()
    await homeShown(page)
  } finally {
    await doubles.control.setAutoConfirm(false)
  }
  const signedIn = (await pageStorage(page)).session
  assert.notEqual(signedIn, null)
  const sessionsBefore = (await doubles.control.loginSessions()).length

  const cannotReach = text(en, 'auth.apiErrors.cannotConnect')
    .replace('{{baseUrl}}', doubles.addresses.cloudBaseUrl)
    .replace('{{path}}', '/users/me')
  await doubles.control.post('/offline', { enabled: true })
  try {
    await page.reload()
    await page.getByRole('alert').first().waitFor({ timeout: 60_000 })
    assert.equal(await alertText(page), cannotReach)
    assert.equal(await signInButton(page).isEnabled(), true)
    assert.equal((await pageStorage(page)).session, signedIn, 'the stored session stays')
    await screenshot(page, 'login-cloud-unreachable')
  } finally {
    await doubles.control.post('/offline', { enabled: false })
  }

  await page.reload()
  await homeShown(page)
  assert.equal((await doubles.control.loginSessions()).length, sessionsBefore, 'no second sign-in')
  assert.notEqual((await pageStorage(page)).session, null)
  assert.deepEqual(errors, [])
  await context.close()
})

test('sign-in failures show their texts and leave the button usable', async () => {
  const serve = await app({ offer: null })
  const base = doubles.addresses.cloudBaseUrl
  const sessions = '/auth/client-login/sessions'
  const cannotReach = text(en, 'auth.apiErrors.cannotConnect').replace('{{baseUrl}}', base).replace('{{path}}', sessions)
  await doubles.control.setAutoConfirm(false)

  const created = [
    { name: 'cloud down', answer: { closed: true }, expected: cannotReach },
    { name: '401 with an empty body', answer: { status: 401, body: '' }, expected: 'Cloud API request failed.' },
    { name: 'HTML in place of JSON', answer: { status: 200, body: '<html>oops</html>', contentType: 'text/html' }, expected: /JSON/ },
    {
      name: 'a javascript: sign-in address',
      answer: { status: 201, json: { sessionId: 'cls-js', loginUrl: 'javascript:alert(1)' } },
      expected: text(en, 'system.openExternalUrl.cannotOpenBrowser'),
    },
    {
      name: 'a file: sign-in address',
      answer: { status: 201, json: { sessionId: 'cls-file', loginUrl: 'file:///etc/passwd' } },
      expected: text(en, 'system.openExternalUrl.cannotOpenBrowser'),
    },
  ]
  for (const { name, answer, expected } of created) {
    const { context, page, errors } = await freshPage(serve)
    // For every request, not the next one only: a browser sends a request
    // again when a kept-alive connection closes before any answer.
    // Put back however the road ends: the later roads sign in there.
    await doubles.control.always('POST', sessions, answer)
    const opened = []
    context.on('page', (popup) => opened.push(popup.url()))
    try {
      await signInButton(page).click()
      await signInFailsWith(page, expected)
    } finally {
      await doubles.control.always('POST', sessions, null)
    }
    await screenshot(page, `login-error-${name.replace(/[^a-z0-9]+/gi, '-')}`)
    assert.deepEqual(opened, [], `${name}: nothing opens`)
    assert.deepEqual(errors, [], name)
    await context.close()
  }

  // The page's origin refused by CORS: the answer never reaches the page.
  {
    const { context, page } = await freshPage(serve)
    await doubles.control.refuseOrigin(serve.origin)
    try {
      await signInButton(page).click()
      await signInFailsWith(page, cannotReach)
    } finally {
      await doubles.control.admitOrigin(serve.origin)
    }
    await context.close()
  }

  // Endings of the poll, set at the double or pressed on its sign-in page.
  const endings = [
    { name: 'expired', act: (id) => doubles.control.act(id, 'expire'), expected: text(en, 'auth.browserLogin.browserLoginExpired') },
    {
      name: 'canceled on the sign-in page',
      act: async (id, popup) => {
        await popup.getByRole('button', { name: 'Cancel' }).click()
        await popup.getByRole('heading', { name: 'Sign-in canceled' }).waitFor()
        assert.equal((await doubles.control.loginSessions()).find((session) => session.id === id).status, 'CANCELED')
      },
      expected: text(en, 'auth.browserLogin.browserLoginExpired'),
    },
    {
      name: 'confirmed without a session',
      act: (id) => doubles.control.act(id, 'confirm-without-session'),
      expected: text(en, 'auth.browserLogin.sessionExpired'),
    },
  ]
  for (const { name, act, expected } of endings) {
    const { context, page, errors } = await freshPage(serve)
    const before = (await doubles.control.loginSessions()).length
    const popupOpened = context.waitForEvent('page')
    await signInButton(page).click()
    const popup = await popupOpened
    await popup.waitForLoadState()
    const session = await doubles.control.waitForLoginSession(before + 1)
    await act(session.id, popup)
    await signInFailsWith(page, expected)
    assert.equal((await pageStorage(page)).session, null, name)
    assert.deepEqual(errors, [], name)
    await context.close()
  }

  // A poll redirected to a second cloud that answers CONFIRMED: refused.
  {
    const { context, page } = await freshPage(serve)
    await doubles.control.clearRequests()
    await doubles.control.redirectLoginPolls('second')
    try {
      const popupOpened = context.waitForEvent('page')
      await signInButton(page).click()
      await (await popupOpened).close()
      const session = await doubles.control.waitForLoginSession()
      const pollPath = `${sessions}/${encodeURIComponent(session.id)}`
      await signInFailsWith(page, text(en, 'auth.apiErrors.cannotConnect').replace('{{baseUrl}}', base).replace('{{path}}', pollPath))
    } finally {
      await doubles.control.redirectLoginPolls(null)
    }
    assert.equal((await pageStorage(page)).session, null)
    assert.deepEqual(await doubles.control.requests({ second: true }), [], 'the redirect is never followed')
    await context.close()
  }
})

// A cancelled dialog changes nothing; a folder below a regular file cannot be made.
test('the workspace folder screen keeps a cancelled choice and shows a folder that cannot be made', async () => {
  const blocker = join(scratch, 'a regular file')
  writeFileSync(blocker, 'not a folder')
  const serve = await app({ offer: null, dialogAnswers: [null, join(blocker, 'inside')] })
  const { context, page, errors } = await freshPage(serve)
  await signInAtOnce(page, doubles.control)
  const choose = page.getByRole('button', { name: 'Choose folder' })
  await choose.click()
  await choose.waitFor()
  assert.equal(await choose.isEnabled(), true)
  assert.equal(await page.getByRole('alert').count(), 0, 'a cancelled dialog says nothing')
  await choose.click()
  await page.getByRole('alert').waitFor()
  assert.match(await alertText(page), /^Could not create workspace folder: /)
  await screenshot(page, 'workspace-setup-error')
  assert.deepEqual(errors, [])
  await context.close()
})

// A bundle that is not there, and one without envs/. Without an address the
// native side asks for no setup at all, so the screen's disabled button is
// the unit tests' to show.
test('the engine setup shows a download that fails and a bundle without environments', async () => {
  const emptyTree = join(scratch, 'bundle-without-envs')
  mkdirSync(join(emptyTree, 'comfyui'), { recursive: true })
  writeFileSync(join(emptyTree, 'comfyui', 'main.py'), 'print("no environment")\n')
  const badBundle = join(scratch, 'without-envs.zip')
  execFileSync('/usr/bin/7zz', ['a', '-tzip', '-mx=1', badBundle, '.'], { cwd: emptyTree, stdio: 'ignore' })
  const files = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/zip' })
    response.end(readFileSync(badBundle))
  })
  await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve))
  const badUrl = `http://127.0.0.1:${files.address().port}/without-envs.zip`
  try {
    const failures = [
      { name: 'missing', offer: `${doubles.addresses.runtimeBundleUrl}-missing`, expected: /HTTP 404/ },
      { name: 'without-envs', offer: badUrl, expected: /envs/ },
    ]
    for (const { name, offer, expected } of failures) {
      const serve = await app({ offer, dialogAnswers: [join(scratch, `folder-${name}`)] })
      const { context, page, errors } = await freshPage(serve)
      await signInAtOnce(page, doubles.control)
      await page.getByRole('button', { name: 'Choose folder' }).click()
      await page.getByRole('button', { name: 'Download and install local engine' }).click()
      await page.getByRole('alert').waitFor({ timeout: 120_000 })
      assert.match(await alertText(page), expected, name)
      await screenshot(page, `runtime-setup-error-${name}`)
      assert.deepEqual(errors, [], name)
      await context.close()
    }
  } finally {
    files.close()
  }
})

test('skipping the engine setup, then installing it from the top bar', async () => {
  const serve = await app({ dialogAnswers: [join(scratch, 'folder-skip')] })
  const { context, page, errors } = await freshPage(serve)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await page.getByRole('button', { name: 'Skip — cloud features only' }).click()
  await homeShown(page)
  await page.getByRole('button', { name: 'Local engine' }).click()
  await page.getByText(text(en, 'runtime.menuSkippedHint')).waitFor()
  await screenshot(page, 'home-engine-skipped')
  await page.getByRole('button', { name: 'Download and install local engine' }).click()
  await page.getByRole('button', { name: 'Local AI engine' }).waitFor({ timeout: 120_000 })
  await screenshot(page, 'home-engine-installed')
  assert.deepEqual(errors, [])
  await context.close()
})

test('a forced release stays over the home page and its notes run no script', async () => {
  await doubles.control.releaseCheck({
    hasUpdate: true,
    release: {
      id: 'rel-999',
      version: '9.9.9',
      platform: 'LINUX',
      publishedAt: 1796112000000,
      enabled: true,
      createdAt: 1796112000000,
      updatedAt: 1796112000000,
      releaseNotesHtml:
        '<p>Faster <strong>sign-in</strong></p><script>window.__ran = true</script>' +
        '<img src="x" onerror="window.__ran = true"><a href="javascript:window.__ran = true">more</a>',
      downloadUrl: 'https://downloads.example.com/vantro-9.9.9.AppImage',
      forceUpdate: true,
    },
  })
  try {
    const serve = await app({ offer: null, dialogAnswers: [join(scratch, 'folder-release')] })
    const { context, page, errors } = await freshPage(serve)
    await signInAtOnce(page, doubles.control)
    await page.getByRole('button', { name: 'Choose folder' }).click()
    const dialog = page.getByRole('dialog', { name: 'Update required' })
    await dialog.waitFor()
    await dialog.getByText('sign-in').waitFor()
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 5)
    assert.equal(await dialog.isVisible(), true, 'a forced update cannot be dismissed')
    assert.equal(await dialog.getByRole('button', { name: 'Not now' }).count(), 0)
    assert.equal(await page.evaluate(() => window.__ran === true), false, 'no script of the notes ran')
    assert.equal(await dialog.locator('script, img[onerror], a[href^="javascript:"]').count(), 0)
    await screenshot(page, 'release-forced')
    assert.deepEqual(errors, [])
    await context.close()
  } finally {
    await doubles.control.releaseCheck({ hasUpdate: false })
  }
})

// Tab alone through the sign-in, folder and engine screens and the sidebar;
// every focused control shows a ring.
test('the way in works by keyboard alone, with a visible focus ring on every stop', async () => {
  const serve = await app({ dialogAnswers: [join(scratch, 'folder-keyboard')] })
  const { context, page, errors } = await freshPage(serve)
  await doubles.control.setAutoConfirm(true)
  await signInButton(page).waitFor()

  const ringed = () =>
    page.evaluate(() => {
      const element = document.activeElement
      if (!element || element === document.body) return { name: null, ring: false }
      const style = getComputedStyle(element)
      const ring = (style.outlineStyle !== 'none' && style.outlineWidth !== '0px') || style.boxShadow !== 'none'
      return { name: element.getAttribute('aria-label') ?? element.textContent?.trim() ?? element.tagName, ring }
    })
  // Tabs until the focused control has `name`, checking each stop's ring.
  const tabTo = async (name) => {
    for (let stop = 0; stop < 60; stop++) {
      await page.keyboard.press('Tab')
      const focused = await ringed()
      if (focused.name === null) continue
      assert.equal(focused.ring, true, `no focus ring on ${focused.name}`)
      if (focused.name === name) return
    }
    assert.fail(`Tab never reached ${name}`)
  }

  const popupOpened = context.waitForEvent('page')
  await tabTo('Sign in')
  await page.keyboard.press('Enter')
  await (await popupOpened).close()
  await page.getByRole('button', { name: 'Choose folder' }).waitFor()
  await tabTo('Choose folder')
  await page.keyboard.press('Enter')
  await page.getByRole('button', { name: 'Skip — cloud features only' }).waitFor()
  await tabTo('Skip — cloud features only')
  await page.keyboard.press('Enter')
  await homeShown(page)
  const sidebar = page.getByRole('navigation', { name: 'Main navigation' })
  const entries = await sidebar.getByRole('button').count()
  assert.ok(entries > 3)
  await tabTo(((await sidebar.getByRole('button').last().getAttribute('aria-label')) ?? (await sidebar.getByRole('button').last().textContent())).trim())
  await screenshot(page, 'keyboard-sidebar')
  await doubles.control.setAutoConfirm(false)
  assert.deepEqual(errors, [])
  await context.close()
})
