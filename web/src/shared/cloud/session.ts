// The session record the page keeps between runs. Its tokens are stored only
// sealed by the native side; the clear tokens live in memory alone.
import { protectPageSecret, unprotectPageSecret } from '../commands/settings'
import { STORAGE_KEYS, readStored, writeStored } from '../storageKeys'

export interface UserPoints {
  membership?: number
  recharge?: number
  [name: string]: unknown
}

export interface AuthSession {
  authPhase: string
  userId?: string
  account?: string
  nickname?: string
  phone?: string
  accessToken?: string
  refreshToken?: string
  avatarUrl?: string
  level?: unknown
  pointsBalance?: number
  points?: UserPoints
  membership?: Record<string, unknown>
}

const SEALED_PREFIX = 'v1:'
const TOKEN_FIELDS = ['accessToken', 'refreshToken'] as const

function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key)
  } catch {
    // A refused storage has nothing to forget.
  }
}

function parseRecord(text: string): AuthSession | null {
  try {
    const value: unknown = JSON.parse(text)
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as AuthSession) : null
  } catch {
    return null
  }
}

// The native side answers none for a token it cannot open; a call that fails
// got no answer about the token, so it says nothing about it and is thrown.
async function openToken(sealed: unknown): Promise<string | null> {
  if (typeof sealed !== 'string' || !sealed.startsWith(SEALED_PREFIX)) return null
  const token = await unprotectPageSecret(sealed)
  return typeof token === 'string' ? token : null
}

// The stored session with its tokens opened, or null. A record that is not
// JSON, or whose token cannot be opened (another user's key, a clear token
// written by someone else), is deleted: the user signs in again. When the
// native side cannot be asked the record stays and the read fails.
export async function readSession(): Promise<AuthSession | null> {
  const stored = readStored(STORAGE_KEYS.authSession)
  if (stored === null) return null
  const record = parseRecord(stored)
  if (!record) {
    removeStored(STORAGE_KEYS.authSession)
    return null
  }
  const session: AuthSession = { ...record }
  for (const field of TOKEN_FIELDS) {
    if (record[field] === undefined) continue
    const token = await openToken(record[field])
    if (token === null) {
      removeStored(STORAGE_KEYS.authSession)
      return null
    }
    session[field] = token
  }
  return session
}

// Stores the session with its tokens sealed; null removes it. A token that
// cannot be sealed is never stored in the clear: the write fails instead.
export async function writeSession(session: AuthSession | null): Promise<void> {
  if (session === null) {
    removeStored(STORAGE_KEYS.authSession)
    return
  }
  const record: AuthSession = { ...session }
  for (const field of TOKEN_FIELDS) {
    const token = session[field]
    if (token === undefined) continue
    const sealed = await protectPageSecret(token)
    if (typeof sealed !== 'string' || !sealed.startsWith(SEALED_PREFIX)) {
      throw new Error('The session token could not be protected.')
    }
    record[field] = sealed
  }
  writeStored(STORAGE_KEYS.authSession, JSON.stringify(record))
}

export function clearSession(): void {
  removeStored(STORAGE_KEYS.authSession)
}

// "access.<id>.<signature>", perhaps with more parts after.
export function isAccessTokenForm(token: unknown): boolean {
  if (typeof token !== 'string') return false
  const parts = token.split('.')
  return parts.length >= 3 && parts[0] === 'access' && parts[1] !== '' && parts[2] !== ''
}

// Made once on first use and kept for good, so the cloud sees one device.
export function deviceId(): string {
  const stored = readStored(STORAGE_KEYS.deviceId)
  if (stored) return stored
  const made = `desktop_${crypto.randomUUID().replace(/-/g, '').slice(0, 16).toLowerCase()}`
  writeStored(STORAGE_KEYS.deviceId, made)
  return made
}
