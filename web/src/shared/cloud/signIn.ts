// The browser sign-in: the page opens a login session, the user confirms it
// in the browser, and the page polls until the cloud hands over the tokens.
import { appVersion } from '../commands/shell'
import { LOGIN_POLL_MIN_INTERVAL_MS, LOGIN_POLL_TOTAL_MS } from '../commands/polls'
import { translate } from '../i18n'
import { cloudRequest } from './cloudRequest'
import { deviceId, type AuthSession } from './session'

export interface ClientLoginSession {
  sessionId: string
  loginUrl: string
  expiresAt?: string
  expiresInSeconds?: number
  pollIntervalSeconds?: number
}

export type ClientLoginStatus = 'PENDING' | 'CONFIRMED' | 'EXPIRED' | 'CANCELED'

export interface ConfirmedLogin {
  userId?: string
  account?: string
  nickname?: string
  phone?: string
  accessToken?: string
  refreshToken?: string
}

export interface ClientLoginSessionStatus {
  sessionId: string
  status: ClientLoginStatus | string
  expiresAt?: string
  expiresInSeconds?: number
  pollIntervalSeconds?: number
  session?: ConfirmedLogin | null
}

const DEFAULT_POLL_INTERVAL_SECONDS = 5

// A version the shell cannot tell only leaves the key out.
async function clientVersion(): Promise<string | undefined> {
  try {
    const version = await appVersion()
    const trimmed = typeof version === 'string' ? version.trim() : ''
    return trimmed === '' ? undefined : trimmed
  } catch {
    return undefined
  }
}

export async function createLoginSession(): Promise<ClientLoginSession> {
  const version = await clientVersion()
  const body = { clientType: 'desktop', deviceId: deviceId(), ...(version ? { clientVersion: version } : {}) }
  return cloudRequest<ClientLoginSession>('/auth/client-login/sessions', { method: 'POST', body: JSON.stringify(body) })
}

export function getLoginSession(sessionId: string, signal?: AbortSignal): Promise<ClientLoginSessionStatus> {
  return cloudRequest<ClientLoginSessionStatus>(`/auth/client-login/sessions/${encodeURIComponent(sessionId)}`, {
    signal,
  })
}

function wait(milliseconds: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const aborted = () => {
      clearTimeout(timer)
      reject(signal?.reason instanceof Error ? signal.reason : new Error('aborted'))
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', aborted)
      resolve()
    }, milliseconds)
    if (signal?.aborted) aborted()
    else signal?.addEventListener('abort', aborted, { once: true })
  })
}

function intervalOf(status: ClientLoginSessionStatus): number {
  const seconds = status.pollIntervalSeconds
  const valid = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : DEFAULT_POLL_INTERVAL_SECONDS
  return Math.max(valid * 1000, LOGIN_POLL_MIN_INTERVAL_MS)
}

// Polls until the login session is confirmed, ends, or five minutes from
// `startedAt` have passed. Aborting the signal (sign-out, unmount) stops it
// and its pending request at once.
export async function pollLoginSession(
  sessionId: string,
  startedAt: number,
  signal?: AbortSignal,
): Promise<AuthSession> {
  const deadline = startedAt + LOGIN_POLL_TOTAL_MS
  while (Date.now() < deadline) {
    const answer = await getLoginSession(sessionId, signal)
    if (answer.status === 'CONFIRMED') {
      const confirmed = answer.session
      if (!confirmed) throw new Error(translate('auth.browserLogin.sessionExpired'))
      const { userId, account, nickname, phone, accessToken, refreshToken } = confirmed
      return { authPhase: 'authenticated', userId, account, nickname, phone, accessToken, refreshToken }
    }
    if (answer.status === 'EXPIRED' || answer.status === 'CANCELED') {
      throw new Error(translate('auth.browserLogin.browserLoginExpired'))
    }
    const left = deadline - Date.now()
    if (left <= 0) break
    await wait(Math.min(intervalOf(answer), left), signal)
  }
  throw new Error(translate('auth.browserLogin.browserLoginTimeout'))
}
