import { Suspense, lazy, useCallback, useEffect, useRef, useState, type ComponentType } from 'react'
import { Route, Routes } from 'react-router'
import { useTranslation } from 'react-i18next'
import { isAuthenticationRefusal, loadCloudAddresses } from '../shared/cloud/cloudRequest'
import { getProfile, profileFields, type UserProfile } from '../shared/cloud/profile'
import { clearSession, isAccessTokenForm, readSession, writeSession, type AuthSession } from '../shared/cloud/session'
import { createLoginSession, pollLoginSession } from '../shared/cloud/signIn'
import { openExternalLink } from '../shared/commands/composite'
import { SPLASH_CAP_MS, SPLASH_MIN_MS } from '../shared/commands/polls'
import { getRuntimeSetupState } from '../shared/commands/runtime'
import { checkAppRelease, getWorkspaceDirectory, setAppLocale } from '../shared/commands/settings'
import type { AppRelease } from '../shared/commands/types'
import { setDiagnosticSecrets } from '../shared/diagnostics'
import { useThemeState } from '../shared/theme'
import { AppUpdateDialog } from './AppUpdateDialog'
import { startPipelineWatcher } from './videoPrecisePipeline/pipelineWatcher'
import { LoginScreen } from './LoginScreen'
import type { HomePageProps, WorkspacePageProps } from './routeProps'
import { RuntimeSetupScreen, type SetupState } from './RuntimeSetupScreen'
import { SplashScreen } from './SplashScreen'
import { WorkspaceSetupScreen } from './WorkspaceSetupScreen'

// The home page and the workspace page are chunks of their own, loaded on
// first use, so signing in does not wait for them.
const HomePage = lazy(async () => ({ default: (await import('../home/HomePage')).HomePage }))
const WorkspacePage = lazy(async () => ({
  default: (await import('../workspace/ProductWorkspacePage')).ProductWorkspacePage,
}))

export interface RoutedPages {
  HomePage: ComponentType<HomePageProps>
  WorkspacePage: ComponentType<WorkspacePageProps>
}

const ROUTED_PAGES: RoutedPages = { HomePage, WorkspacePage }

// No message of its own: the sign-in failed without saying why.
const SIGN_IN_FAILED = '浏览器登录失败。'

// "Not looked up yet" beside null for "none".
const UNKNOWN = undefined

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

// The stored session, refreshed with the profile, or null. A record that
// cannot be used, or whose token the cloud refuses, is deleted: the user
// signs in again. Any other failure (the cloud out of reach or failing on its
// side, the native side not answering) says nothing about the session: the
// record stays for the next restore and the failure is thrown for the
// sign-in screen to show. `stillWanted` turns false once the splash cap has
// given up on this restore.
export async function restoreSession(signal: AbortSignal, stillWanted: () => boolean): Promise<AuthSession | null> {
  const stored = await readSession()
  if (!stored) return null
  if (stored.authPhase !== 'authenticated') {
    clearSession()
    return null
  }
  if (!stored.accessToken) return stored
  if (!isAccessTokenForm(stored.accessToken)) {
    clearSession()
    return null
  }
  let profile: UserProfile
  try {
    profile = await getProfile(stored.accessToken, signal)
  } catch (failure) {
    if (!isAuthenticationRefusal(failure)) throw failure
    // A restore given up on leaves the record to whoever gave up on it.
    if (stillWanted()) clearSession()
    return null
  }
  const merged: AuthSession = {
    ...stored,
    ...profileFields(profile),
    account: profile.account ?? stored.account,
    phone: profile.phone ?? stored.phone,
  }
  if (!stillWanted()) return null
  await writeSession(merged)
  return merged
}

export function AppRoot({ pages = ROUTED_PAGES }: { pages?: RoutedPages }) {
  const { HomePage, WorkspacePage } = pages
  const { t } = useTranslation()
  const { theme, toggleTheme } = useThemeState('dark')
  const [session, setSession] = useState<AuthSession | null>(null)
  const [splashDone, setSplashDone] = useState(false)
  const [loginError, setLoginError] = useState<string | null>(null)
  const [starting, setStarting] = useState(false)
  const [waiting, setWaiting] = useState(false)
  const [folder, setFolder] = useState<string | null | undefined>(UNKNOWN)
  const [runtimeSetup, setRuntimeSetup] = useState<SetupState | null | undefined>(UNKNOWN)
  const [release, setRelease] = useState<AppRelease | null>(null)
  const [updateOpen, setUpdateOpen] = useState(false)
  const releaseChecked = useRef(false)
  const addressesLoaded = useRef<Promise<unknown> | null>(null)
  // The running browser sign-in; aborting it is abandoning it.
  const signInRun = useRef<AbortController | null>(null)

  const signedIn = session?.authPhase === 'authenticated'

  useEffect(() => {
    setDiagnosticSecrets('session', [session?.accessToken, session?.refreshToken])
  }, [session?.accessToken, session?.refreshToken])

  const ensureAddresses = useCallback(() => {
    addressesLoaded.current ??= loadCloudAddresses().catch((failure) => {
      addressesLoaded.current = null
      throw failure
    })
    return addressesLoaded.current
  }, [])

  // Start: the language for the native side, the cloud's addresses, then
  // the restore under the splash's minimum and cap.
  useEffect(() => {
    const run = new AbortController()
    const startedAt = Date.now()
    let settled = false
    let hold: ReturnType<typeof setTimeout> | undefined
    // A restore held up this long has heard no refusal from the cloud, so
    // the stored record stays for the next start.
    const cap = setTimeout(() => {
      if (settled) return
      settled = true
      run.abort()
      setSession(null)
      setSplashDone(true)
    }, SPLASH_CAP_MS)

    const finish = (restored: AuthSession | null) => {
      if (settled || run.signal.aborted) return
      settled = true
      hold = setTimeout(
        () => {
          clearTimeout(cap)
          setSession(restored)
          setSplashDone(true)
        },
        Math.max(0, SPLASH_MIN_MS - (Date.now() - startedAt)),
      )
    }

    void (async () => {
      await setAppLocale().catch(() => undefined)
      try {
        await ensureAddresses()
      } catch (failure) {
        // Without the addresses nothing can reach the cloud: the sign-in
        // screen says why, and the stored session waits for a start with a
        // sound configuration instead of being thrown away.
        if (!run.signal.aborted) setLoginError(messageOf(failure) || null)
        finish(null)
        return
      }
      let restored: AuthSession | null = null
      try {
        restored = await restoreSession(run.signal, () => !run.signal.aborted)
      } catch (failure) {
        if (!run.signal.aborted) setLoginError(messageOf(failure) || null)
      }
      finish(restored)
    })()

    return () => {
      run.abort()
      clearTimeout(cap)
      clearTimeout(hold)
    }
  }, [ensureAddresses])

  // Gone with the page: a sign-in still running is abandoned.
  useEffect(() => () => signInRun.current?.abort(), [])

  const signIn = useCallback(async () => {
    signInRun.current?.abort()
    const run = new AbortController()
    signInRun.current = run
    setStarting(true)
    setLoginError(null)
    try {
      await ensureAddresses()
      const login = await createLoginSession()
      if (run.signal.aborted) return
      // Until it is used, the login session id unlocks the tokens, and the
      // cloud may still hold it open after the page gave up on it.
      setDiagnosticSecrets(`login:${login.sessionId}`, [login.sessionId])
      await openExternalLink(login.loginUrl)
      if (run.signal.aborted) return
      setWaiting(true)
      setStarting(false)
      const confirmed = await pollLoginSession(login.sessionId, Date.now(), run.signal)
      if (run.signal.aborted) return
      await writeSession(confirmed)
      if (run.signal.aborted) {
        clearSession()
        return
      }
      setSession(confirmed)
      setWaiting(false)
    } catch (failure) {
      if (run.signal.aborted) return
      setLoginError(messageOf(failure) || SIGN_IN_FAILED)
      setWaiting(false)
    } finally {
      if (signInRun.current === run) {
        signInRun.current = null
        setStarting(false)
      }
    }
  }, [ensureAddresses])

  const signOut = useCallback(() => {
    signInRun.current?.abort()
    signInRun.current = null
    clearSession()
    setSession(null)
    setFolder(UNKNOWN)
    setRuntimeSetup(UNKNOWN)
    releaseChecked.current = false
    setWaiting(false)
    setStarting(false)
    setLoginError(null)
  }, [])

  const patchSession = useCallback((fields: Partial<AuthSession>) => {
    setSession((current) => (current ? { ...current, ...fields } : current))
  }, [])

  // The folder, looked up once per sign-in; a failure counts as none.
  useEffect(() => {
    if (!splashDone || !signedIn || folder !== UNKNOWN) return
    let active = true
    getWorkspaceDirectory().then(
      (found) => active && setFolder(found),
      () => active && setFolder(null),
    )
    return () => {
      active = false
    }
  }, [splashDone, signedIn, folder])

  // Once per sign-in, as soon as a folder is known.
  useEffect(() => {
    if (!splashDone || !signedIn || typeof folder !== 'string' || releaseChecked.current) return
    releaseChecked.current = true
    let active = true
    checkAppRelease().then(
      (answer) => {
        if (!active || !answer?.hasUpdate || !answer.release) return
        setRelease(answer.release)
        setUpdateOpen(true)
      },
      () => undefined,
    )
    return () => {
      active = false
    }
  }, [splashDone, signedIn, folder])

  // The first-run engine prompt, looked up again whenever the folder changes.
  useEffect(() => {
    if (!splashDone || !signedIn || typeof folder !== 'string') return
    let active = true
    getRuntimeSetupState().then(
      (state) => active && setRuntimeSetup(state?.needsPrompt ? state : null),
      () => active && setRuntimeSetup(null),
    )
    return () => {
      active = false
    }
  }, [splashDone, signedIn, folder])

  const dismissUpdate = useCallback(() => {
    setUpdateOpen(false)
    setRelease(null)
  }, [])

  const completeRuntimeSetup = useCallback(() => setRuntimeSetup(null), [])

  // Precise replace chains cut off by a page left or a closed window are
  // completed while the user is signed in. The effect hangs on the token's
  // text alone, so a session patch (each profile refresh) keeps its one
  // timer; signing out stops it and another token starts it again.
  const watcherToken = splashDone && signedIn ? (session?.accessToken ?? '').trim() : ''
  useEffect(() => {
    if (watcherToken === '') return
    return startPipelineWatcher(watcherToken)
  }, [watcherToken])

  let screen
  if (!splashDone) screen = <SplashScreen />
  else if (!signedIn || !session)
    screen = <LoginScreen starting={starting} waiting={waiting} error={loginError} onSignIn={() => void signIn()} />
  else if (folder === UNKNOWN) screen = <SplashScreen status={t('auth.checkingWorkspace')} />
  else if (folder === null) screen = <WorkspaceSetupScreen onStored={setFolder} />
  else if (runtimeSetup === UNKNOWN) screen = <SplashScreen status={t('auth.checkingRuntime')} />
  else if (runtimeSetup !== null) screen = <RuntimeSetupScreen state={runtimeSetup} onComplete={completeRuntimeSetup} />
  else
    screen = (
      <Suspense fallback={<SplashScreen status={t('auth.loadingWorkspace')} />}>
        <Routes>
          <Route
            path="/products/:productId/workspace"
            element={<WorkspacePage session={session} onPatchSession={patchSession} />}
          />
          <Route
            path="*"
            element={
              <HomePage
                session={session}
                theme={theme}
                onSignOut={signOut}
                onPatchSession={patchSession}
                onToggleTheme={toggleTheme}
              />
            }
          />
        </Routes>
      </Suspense>
    )

  return (
    <>
      {screen}
      {release && <AppUpdateDialog release={release} open={updateOpen} onDismiss={dismissUpdate} />}
    </>
  )
}
