import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { StrictMode } from 'react'
import { MemoryRouter } from 'react-router'
import { CLOUD, answer, hang, type Reply } from '../shared/cloud/cloudTestSupport'
import { Rejection } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { resetCloudForTesting } from '../shared/cloud/cloudRequest'
import { readDiagnostics } from '../shared/diagnostics'
import { AppRoot } from './AppRoot'
import type { HomePageProps } from './routeProps'
import { resetPipelineStoreForTesting } from './videoPrecisePipeline/pipelineStore'
import {
  PROFILE,
  WEBSITE,
  WorkspaceStub,
  advance,
  cloudSide,
  json,
  nativeSide,
  renderRoot,
  storeSession,
  storedSession,
} from './appRootTestSupport'

const TOKENS = { accessToken: 'access.u1.sig', refreshToken: 'refresh.u1.sig' }
const SIGNED_IN = { authPhase: 'authenticated', userId: 'u1', account: 'shop', phone: '138', nickname: 'Old', ...TOKENS }

const home = () => screen.queryByText(/^home of /)
const signInButton = () => screen.queryByRole('button', { name: 'Sign in' })

// The clock is faked throughout; the limit only matters on a loaded machine,
// where the first render of a file can take seconds.
vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  setBridgeForTesting(undefined)
  window.localStorage.clear()
})

describe('restoring the stored session', () => {
  const gone: [string, () => void, boolean][] = [
    ['nothing stored', () => undefined, false],
    ['a record that is not JSON', () => window.localStorage.setItem('quorvel-auth-session', '{oops'), false],
    ['a token of the wrong form', () => storeSession({ ...SIGNED_IN, accessToken: 'access..x' }), false],
    ['a token of two parts', () => storeSession({ ...SIGNED_IN, accessToken: 'access.x' }), false],
    [
      "a token sealed with another user's key",
      () => window.localStorage.setItem('quorvel-auth-session', JSON.stringify({ ...SIGNED_IN, accessToken: 'v1:%%%' })),
      false,
    ],
    ['a token stored in the clear', () => window.localStorage.setItem('quorvel-auth-session', JSON.stringify(SIGNED_IN)), false],
    ['a phase other than authenticated', () => storeSession({ ...SIGNED_IN, authPhase: 'pending' }), false],
    ['a profile refused with an empty body', () => storeSession(SIGNED_IN), true],
  ]

  it.each(gone)('%s: the record goes and sign-in shows after 650 ms', async (_name, arrange, asksProfile) => {
    nativeSide()
    const sent = cloudSide({ '/users/me': () => answer(401, '') })
    arrange()
    renderRoot()
    await advance(649)
    expect(signInButton()).toBeNull()
    await advance(1)
    expect(signInButton()).not.toBeNull()
    expect(storedSession()).toBeNull()
    expect(sent.map((request) => request.path)).toEqual(asksProfile ? ['/users/me'] : [])
  })

  it('merges the profile, writes it back sealed, and holds the splash to 650 ms', async () => {
    const calls = nativeSide()
    const sent = cloudSide({ '/users/me': () => json({ ...PROFILE, phone: undefined }) })
    storeSession(SIGNED_IN)
    renderRoot()
    await advance(100)
    expect(sent).toHaveLength(1)
    expect(sent[0].headers.Authorization).toBe('Bearer access.u1.sig')
    expect(home()).toBeNull()
    await advance(550)
    expect(screen.getByText('home of Fresh name')).toBeTruthy()
    const stored = JSON.parse(storedSession()!)
    expect(stored).toMatchObject({ nickname: 'Fresh name', account: 'shop', phone: '138', pointsBalance: 42 })
    expect(stored.accessToken).toMatch(/^v1:/)
    expect(stored.refreshToken).toMatch(/^v1:/)
    expect(storedSession()).not.toContain('access.u1.sig')
    // The language goes to the native side before the addresses and the restore.
    expect(calls.map((call) => call.command).slice(0, 3)).toEqual([
      'set_app_locale',
      'get_page_cloud_addresses',
      'unprotect_page_secret',
    ])
  })

  it('without the cloud addresses it says why and keeps the stored session', async () => {
    nativeSide({ get_page_cloud_addresses: new Rejection('cloud api base url is not an http(s) address: ftp://x') })
    const sent = cloudSide({})
    storeSession(SIGNED_IN)
    renderRoot()
    await advance(650)
    expect(screen.getByRole('alert').textContent).toBe('cloud api base url is not an http(s) address: ftp://x')
    expect(signInButton()).toHaveProperty('disabled', false)
    expect(storedSession()).not.toBeNull()
    expect(sent).toEqual([])
  })

  it('takes an authenticated record without a token as it stands', async () => {
    nativeSide()
    const sent = cloudSide({})
    storeSession({ authPhase: 'authenticated', nickname: 'Tokenless' })
    renderRoot()
    await advance(650)
    expect(screen.getByText('home of Tokenless')).toBeTruthy()
    expect(sent).toEqual([])
  })

  it('gives up on a profile that never answers after 15 s, keeping the record', async () => {
    nativeSide()
    cloudSide({ '/users/me': hang })
    storeSession(SIGNED_IN)
    const stored = storedSession()
    renderRoot()
    await advance(14_990)
    expect(signInButton()).toBeNull()
    await advance(20)
    expect(signInButton()).not.toBeNull()
    expect(screen.getByRole('alert').textContent).toBe(
      `Request timed out (15 s). Make sure cloud-api is running at ${CLOUD} and check your network or proxy.`,
    )
    expect(storedSession()).toBe(stored)
  })

  // Only the cloud refusing the token says the session is over; a failure
  // to hear from it leaves the record for the next start, which signs in
  // with it once the cloud answers.
  const notRefusals: [string, Record<string, unknown>, Reply, string][] = [
    [
      'the cloud out of reach',
      {},
      () => Promise.reject(new TypeError('Failed to fetch')),
      `Cannot reach ${CLOUD}/users/me. Make sure cloud-api is running and CORS is allowed for local development.`,
    ],
    ['the cloud failing on its side', {}, () => answer(502, 'upstream down'), 'upstream down'],
    ['a page in place of the profile', {}, () => answer(200, '<html>portal</html>'), 'JSON'],
    ['the native side not answering the unseal', { unprotect_page_secret: new Rejection('bridge gone') }, () => json(PROFILE), 'bridge gone'],
  ]
  it.each(notRefusals)('%s: the record stays, sign-in says why, the next start restores it', async (_name, native, reply, text) => {
    nativeSide(native)
    cloudSide({ '/users/me': reply })
    storeSession(SIGNED_IN)
    const stored = storedSession()
    const first = renderRoot()
    await advance(650)
    expect(screen.getByRole('alert').textContent).toContain(text)
    expect(signInButton()).toHaveProperty('disabled', false)
    expect(storedSession()).toBe(stored)
    first.unmount()

    nativeSide()
    const sent = cloudSide({ '/users/me': () => json(PROFILE) })
    renderRoot()
    await advance(650)
    expect(screen.getByText('home of Fresh name')).toBeTruthy()
    expect(sent.map((request) => request.path)).toEqual(['/users/me'])
  })

  it('ends the splash at 28 s whatever holds the restore up, and a late result changes nothing', async () => {
    let unseal: (text: string) => void = () => undefined
    nativeSide({ unprotect_page_secret: () => new Promise((resolve) => (unseal = resolve)) })
    const sent = cloudSide({ '/users/me': () => json(PROFILE) })
    storeSession(SIGNED_IN)
    const stored = storedSession()
    renderRoot()
    await advance(27_999)
    expect(signInButton()).toBeNull()
    await advance(1)
    expect(signInButton()).not.toBeNull()
    expect(storedSession()).toBe(stored)
    await act(async () => unseal(TOKENS.accessToken))
    await advance(1_000)
    expect(signInButton()).not.toBeNull()
    expect(storedSession()).toBe(stored)
    expect(sent).toEqual([])
  })
})

describe('signing in through the browser', () => {
  const LOGIN = { sessionId: 'login-secret-id', loginUrl: `${WEBSITE}/client-login?s=login-secret-id` }
  const confirmed = () => json({ sessionId: LOGIN.sessionId, status: 'CONFIRMED', session: { ...TOKENS, nickname: 'New' } })
  const pending = () => json({ sessionId: LOGIN.sessionId, status: 'PENDING', pollIntervalSeconds: 2 })

  async function pressSignIn() {
    renderRoot()
    await advance(650)
    fireEvent.click(signInButton()!)
    await advance(0)
  }

  it('opens the sign-in page, waits in the browser, stores the sealed session and goes on', async () => {
    nativeSide()
    const opened = vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    const polls = [pending, confirmed]
    const sent = cloudSide({
      '/auth/client-login/sessions/': () => polls.shift()!(),
      '/auth/client-login/sessions': () => json(LOGIN),
    })
    await pressSignIn()
    expect(opened).toHaveBeenCalledWith(LOGIN.loginUrl, '_blank')
    expect(screen.getByRole('button', { name: 'Complete sign-in in your browser' })).toHaveProperty('disabled', true)
    expect(screen.getByText(/The website sign-in page is open in your browser/)).toBeTruthy()
    await advance(5_000)
    expect(screen.getByText('home of New')).toBeTruthy()
    const stored = JSON.parse(storedSession()!)
    expect(stored.accessToken).toMatch(/^v1:/)
    expect(sent.map((request) => `${request.method} ${request.path}`)).toEqual([
      'POST /auth/client-login/sessions',
      'GET /auth/client-login/sessions/login-secret-id',
      'GET /auth/client-login/sessions/login-secret-id',
    ])
    expect(sent.every((request) => request.headers.Authorization === undefined)).toBe(true)
  })

  const failures: [string, () => void, string][] = [
    [
      'a confirmation without a session',
      () => cloudSide({
        '/auth/client-login/sessions/': () => json({ sessionId: 'x', status: 'CONFIRMED' }),
        '/auth/client-login/sessions': () => json(LOGIN),
      }),
      'Sign-in confirmation expired. Start sign-in again in the desktop app.',
    ],
    [
      'a cancelled sign-in',
      () => cloudSide({
        '/auth/client-login/sessions/': () => json({ sessionId: 'x', status: 'CANCELED' }),
        '/auth/client-login/sessions': () => json(LOGIN),
      }),
      'Browser sign-in expired. Return to the app and start again.',
    ],
    [
      'a javascript: sign-in address',
      () => cloudSide({ '/auth/client-login/sessions': () => json({ ...LOGIN, loginUrl: 'javascript:alert(1)' }) }),
      'Could not open the browser. Open the sign-in link manually.',
    ],
    [
      'a file: sign-in address',
      () => cloudSide({ '/auth/client-login/sessions': () => json({ ...LOGIN, loginUrl: 'file:///etc/passwd' }) }),
      'Could not open the browser. Open the sign-in link manually.',
    ],
    [
      'a cloud that is down',
      () => cloudSide({}),
      'Cannot reach https://cloud.example.test/api/auth/client-login/sessions. Make sure cloud-api is running and CORS is allowed for local development.',
    ],
  ]

  it.each(failures)('%s shows its text and the button is usable again', async (_name, arrange, text) => {
    nativeSide()
    const opened = vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    arrange()
    await pressSignIn()
    expect(screen.getByRole('alert').textContent).toBe(text)
    expect(signInButton()).toHaveProperty('disabled', false)
    expect(storedSession()).toBeNull()
    if (text.startsWith('Could not open')) expect(opened).not.toHaveBeenCalled()
  })

  it('a failure without a message shows the general text', async () => {
    nativeSide()
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw {}
    })
    cloudSide({ '/auth/client-login/sessions': () => json(LOGIN) })
    await pressSignIn()
    expect(screen.getByRole('alert').textContent).toBe('浏览器登录失败。')
  })

  it('going away during a pending sign-in aborts the poll: nothing goes out after', async () => {
    nativeSide()
    vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    const sent = cloudSide({
      '/auth/client-login/sessions/': hang,
      '/auth/client-login/sessions': () => json(LOGIN),
    })
    const view = renderRoot()
    await advance(650)
    fireEvent.click(signInButton()!)
    await advance(0)
    expect(sent).toHaveLength(2)
    view.unmount()
    expect(sent[1].signal?.aborted).toBe(true)
    await advance(600_000)
    expect(sent).toHaveLength(2)
    expect(storedSession()).toBeNull()
  })

  it('keeps the login session id and the tokens out of the diagnostics', async () => {
    nativeSide()
    vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    cloudSide({
      '/auth/client-login/sessions/': () => Promise.reject(new TypeError('down')),
      '/auth/client-login/sessions': () => json(LOGIN),
    })
    await pressSignIn()
    const { appendDiagnostic } = await import('../shared/diagnostics')
    appendDiagnostic('window.error', screen.getByRole('alert').textContent!)
    const logged = JSON.stringify(readDiagnostics().logs)
    expect(logged).toContain('[redacted]')
    expect(logged).not.toContain('login-secret-id')
  })
})

describe('after sign-in', () => {
  async function start(answers: Record<string, unknown> = {}) {
    const calls = nativeSide(answers)
    cloudSide({ '/users/me': () => json(PROFILE) })
    storeSession(SIGNED_IN)
    renderRoot()
    await advance(650)
    return calls
  }

  const screens: [string, Record<string, unknown>, string][] = [
    ['a folder and no prompt', {}, 'home of Fresh name'],
    ['no folder', { get_workspace_directory: null }, 'Set workspace directory'],
    ['a number for a folder', { get_workspace_directory: 7 }, 'Set workspace directory'],
    ['a blank folder', { get_workspace_directory: '  ' }, 'Set workspace directory'],
    ['a failing folder lookup', { get_workspace_directory: new Rejection('boom') }, 'Set workspace directory'],
    [
      'the engine prompt',
      { get_runtime_setup_state: { needsPrompt: true, platform: 'linux-x86_64', ffmpegReady: true, downloadInProgress: false } },
      'Install local AI engine',
    ],
    ['a failing engine lookup', { get_runtime_setup_state: new Rejection('boom') }, 'home of Fresh name'],
  ]

  it.each(screens)('%s: %s', async (_name, answers, text) => {
    await start(answers)
    await advance(0)
    expect(screen.getByText(text)).toBeTruthy()
  })

  it('shows what it is checking while the folder and the engine are looked up', async () => {
    let folder: (value: string) => void = () => undefined
    let setup: (value: unknown) => void = () => undefined
    await start({
      get_workspace_directory: () => new Promise((resolve) => (folder = resolve)),
      get_runtime_setup_state: () => new Promise((resolve) => (setup = resolve)),
    })
    expect(screen.getByRole('status').textContent).toBe('Checking workspace directory…')
    await act(async () => folder('/w'))
    expect(screen.getByRole('status').textContent).toBe('Checking local engine…')
    await act(async () => setup({ needsPrompt: false }))
    await advance(0)
    expect(home()).not.toBeNull()
  })

  it('a chosen folder moves on to the engine check with the folder the native side stored', async () => {
    const calls = await start({
      get_workspace_directory: null,
      'plugin:dialog|open': ['/picked/新 文件夹'],
      set_workspace_directory: '/stored/新 文件夹',
    })
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    await advance(0)
    expect(home()).not.toBeNull()
    expect(calls.find((call) => call.command === 'set_workspace_directory')?.args).toEqual({ path: '/picked/新 文件夹' })
    expect(calls.filter((call) => call.command === 'get_runtime_setup_state')).toHaveLength(1)
  })

  it('a cancelled folder dialog changes nothing; a failure shows the mapped text', async () => {
    let answer: unknown = null
    await start({
      get_workspace_directory: null,
      'plugin:dialog|open': () => (answer instanceof Rejection ? Promise.reject(answer.text) : answer),
    })
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    await advance(0)
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getByRole('button', { name: 'Choose folder' })).toHaveProperty('disabled', false)
    answer = ''
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    await advance(0)
    expect(screen.getByRole('alert').textContent).toBe('No valid directory selected.')
  })

  it('a folder that cannot be created shows the mapped native text', async () => {
    await start({
      get_workspace_directory: null,
      'plugin:dialog|open': '/home/shop/file.txt/sub',
      set_workspace_directory: new Rejection('无法创建工作目录: Not a directory (os error 20)'),
    })
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    await advance(0)
    expect(screen.getByRole('alert').textContent).toBe('Could not create workspace folder: Not a directory (os error 20)')
    expect(screen.getByRole('button', { name: 'Choose folder' })).toHaveProperty('disabled', false)
  })

  const RELEASE = {
    version: '2.0.0',
    publishedAt: '2026-03-04T05:06:00Z',
    releaseNotesHtml: '<p>Faster</p>',
    downloadUrl: 'https://example.test/d',
  }

  it('checks the release once per sign-in; "Not now" forgets it until the next sign-in', async () => {
    const calls = await start({ check_app_release: { hasUpdate: true, release: { ...RELEASE, forceUpdate: false } } })
    await advance(0)
    expect(screen.getByRole('dialog', { name: 'Update available' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }))
    await advance(0)
    expect(screen.queryByRole('dialog')).toBeNull()
    const releaseChecks = () => calls.filter((call) => call.command === 'check_app_release').length
    expect(releaseChecks()).toBe(1)

    fireEvent.click(screen.getByRole('button', { name: 'stub sign out' }))
    await advance(0)
    expect(signInButton()).not.toBeNull()
    expect(storedSession()).toBeNull()
    vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    cloudSide({
      '/auth/client-login/sessions/': () =>
        json({ sessionId: 's', status: 'CONFIRMED', session: { ...TOKENS, nickname: 'Again' } }),
      '/auth/client-login/sessions': () => json({ sessionId: 's', loginUrl: `${WEBSITE}/l` }),
    })
    fireEvent.click(signInButton()!)
    await advance(0)
    expect(screen.getByText('home of Again')).toBeTruthy()
    expect(releaseChecks()).toBe(2)
    expect(screen.getByRole('dialog', { name: 'Update available' })).toBeTruthy()
  })

  it('a forced update stays over the home page: Escape and outside clicks do nothing', async () => {
    await start({ check_app_release: { hasUpdate: true, release: { ...RELEASE, forceUpdate: true } } })
    await advance(0)
    const dialog = screen.getByRole('dialog', { name: 'Update required' })
    expect(screen.queryByRole('button', { name: 'Not now' })).toBeNull()
    // It leaves the focus where it was.
    expect(dialog.contains(document.activeElement)).toBe(false)
    fireEvent.keyDown(dialog, { key: 'Escape' })
    fireEvent.pointerDown(document.body)
    await advance(0)
    expect(screen.getByRole('dialog', { name: 'Update required' })).toBeTruthy()
    expect(dialog.textContent).toContain('Version 2.0.0 · Published 2026/3/4')
  })

  it('a failing release check shows nothing', async () => {
    await start({ check_app_release: new Rejection('offline') })
    await advance(0)
    expect(home()).not.toBeNull()
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})

describe('the precise replace watcher', () => {
  // A home page that patches the session as a profile refresh does, or with
  // a token of another sign-in, and signs out.
  function PatchingHome({ session, onPatchSession, onSignOut }: HomePageProps) {
    return (
      <div>
        <p>home of {session.nickname ?? 'nobody'}</p>
        <button type="button" onClick={() => onPatchSession({ pointsBalance: (session.pointsBalance ?? 0) + 1 })}>
          refresh profile
        </button>
        <button type="button" onClick={() => onPatchSession({ accessToken: 'access.u2.sig' })}>
          new token
        </button>
        <button type="button" onClick={onSignOut}>
          sign out
        </button>
      </div>
    )
  }

  const PRE_TASK = {
    id: 'pre-1',
    productType: 'cloud.video_product_replace_pre_analysis',
    status: 'success',
    output: { primaryPath: '/shop/p1/.tmp/replaced.png' },
    input: {
      __video_precise_pipeline: true,
      __pipeline_source_video_path: '/videos/v.mp4',
      __pipeline_product_output_dir: '/shop/p1',
      __pipeline_storyboard_script: 'script',
      __pipeline_storyboard_script_path: '/shop/p1/.tmp/s.txt',
      __pipeline_precise_model_key: 'wan-precise',
      reference_image: '/shop/p1/base.png',
      __composite_staging_path: '/shop/p1/.tmp/strip.png',
      replace_subject_name: 'old bottle',
    },
  }

  async function signedIn(answers: Record<string, unknown> = {}) {
    resetPipelineStoreForTesting()
    const calls = nativeSide(answers)
    cloudSide({ '/users/me': () => json(PROFILE) })
    storeSession(SIGNED_IN)
    resetCloudForTesting()
    render(
      <StrictMode>
        <MemoryRouter>
          <AppRoot pages={{ HomePage: PatchingHome, WorkspacePage: WorkspaceStub }} />
        </MemoryRouter>
      </StrictMode>,
    )
    await advance(650)
    await advance(0)
    const passes = () => calls.filter((call) => call.command === 'list_tasks').length
    return { calls, passes }
  }

  it('runs a pass at once and one every 12 s; a profile refresh keeps its one timer', async () => {
    const { passes } = await signedIn()
    expect(home()).not.toBeNull()
    expect(passes()).toBe(1)
    await advance(11_999)
    expect(passes()).toBe(1)
    await advance(1)
    expect(passes()).toBe(2)
    fireEvent.click(screen.getByRole('button', { name: 'refresh profile' }))
    fireEvent.click(screen.getByRole('button', { name: 'refresh profile' }))
    await advance(0)
    expect(passes()).toBe(2)
    await advance(12_000)
    expect(passes()).toBe(3)
  })

  it('a new token restarts the one timer with it; signing out stops it', async () => {
    const { calls, passes } = await signedIn({ list_tasks: [PRE_TASK] })
    // The first pass created the precise task with the session's token.
    const creations = () => calls.filter((call) => call.command === 'create_task')
    expect(creations().map((call) => (call.args.payload as { accessToken: string }).accessToken)).toEqual(['access.u1.sig'])
    await advance(6_000)
    const before = passes()
    fireEvent.click(screen.getByRole('button', { name: 'new token' }))
    await advance(0)
    expect(passes()).toBe(before + 1)
    await advance(12_000)
    expect(passes()).toBe(before + 2)
    // Claimed in this page load: no second creation, whatever the token.
    expect(creations()).toHaveLength(1)
    fireEvent.click(screen.getByRole('button', { name: 'sign out' }))
    await advance(0)
    expect(signInButton()).not.toBeNull()
    const atSignOut = passes()
    await advance(60_000)
    expect(passes()).toBe(atSignOut)
  })

  it('does not run before sign-in', async () => {
    const calls = nativeSide()
    cloudSide({})
    renderRoot()
    await advance(60_000)
    expect(signInButton()).not.toBeNull()
    expect(calls.some((call) => call.command === 'list_tasks' || call.command === 'sync_cloud_tasks')).toBe(false)
  })
})
