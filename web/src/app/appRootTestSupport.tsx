// The root flow's tests: a recording bridge that seals tokens as the native
// side does, a stubbed network for the cloud, and stand-ins for the pages.
import { act, render } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { vi } from 'vitest'
import { resetCloudForTesting } from '../shared/cloud/cloudRequest'
import { CLOUD, WEBSITE, json, type Reply } from '../shared/cloud/cloudTestSupport'
import { recordingBridge } from '../shared/commands/testBridge'
import type { CommandArgs } from '../shared/commands/bridge'
import { AppRoot } from './AppRoot'
import type { HomePageProps } from './routeProps'

export { CLOUD, WEBSITE, json }

export const seal = (text: string) => `v1:${btoa(text)}`

function open(args: CommandArgs): string | null {
  const text = String((args.payload as { text: string }).text)
  if (!text.startsWith('v1:')) return null
  try {
    return atob(text.slice(3))
  } catch {
    return null
  }
}

export const NATIVE_DEFAULTS: Record<string, unknown> = {
  set_app_locale: 'en',
  get_page_cloud_addresses: { cloudBaseUrl: CLOUD, websiteBaseUrl: WEBSITE },
  protect_page_secret: (args: CommandArgs) => seal(String((args.payload as { text: string }).text)),
  unprotect_page_secret: open,
  'plugin:app|version': '1.0.0',
  get_workspace_directory: '/home/shop/工作 区',
  check_app_release: { hasUpdate: false },
  get_runtime_setup_state: { needsPrompt: false, platform: 'linux-x86_64', ffmpegReady: true, downloadInProgress: false },
  retry_runtime_start: { state: 'preparing' },
}

export function nativeSide(answers: Record<string, unknown> = {}) {
  return recordingBridge({ ...NATIVE_DEFAULTS, ...answers })
}

export interface CloudRoutes {
  [pathStart: string]: Reply
}

export interface SentCloudRequest {
  path: string
  method: string
  headers: Record<string, string>
  signal?: AbortSignal | null
}

// Answers each request by the first route its path starts with.
export function cloudSide(routes: CloudRoutes) {
  const sent: SentCloudRequest[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = url.slice(CLOUD.length)
      sent.push({ path, method: init.method ?? 'GET', headers: { ...(init.headers as Record<string, string>) }, signal: init.signal })
      const route = Object.entries(routes).find(([start]) => path.startsWith(start))
      if (!route) throw new TypeError(`no route for ${path}`)
      return route[1](url, init)
    }),
  )
  return sent
}

export const PROFILE = { userId: 'u1', nickname: 'Fresh name', pointsBalance: 42, points: { membership: 30, recharge: 12 } }

export function storeSession(record: Record<string, unknown>) {
  const sealed = { ...record }
  for (const field of ['accessToken', 'refreshToken']) {
    if (typeof sealed[field] === 'string') sealed[field] = seal(sealed[field] as string)
  }
  window.localStorage.setItem('quorvel-auth-session', JSON.stringify(sealed))
}

export const storedSession = () => window.localStorage.getItem('quorvel-auth-session')

export function HomeStub({ session, onSignOut }: HomePageProps) {
  return (
    <div>
      <p>home of {session.nickname ?? 'nobody'}</p>
      <button type="button" onClick={onSignOut}>
        stub sign out
      </button>
    </div>
  )
}

export function WorkspaceStub() {
  return <p>workspace</p>
}

export function renderRoot() {
  resetCloudForTesting()
  return render(
    <MemoryRouter>
      <AppRoot pages={{ HomePage: HomeStub, WorkspacePage: WorkspaceStub }} />
    </MemoryRouter>,
  )
}

export const advance = (milliseconds: number) => act(() => vi.advanceTimersByTimeAsync(milliseconds))
