// The page's own diagnostics log, kept in persistent storage so that the last
// entries and heartbeat of a page that stopped can be inspected later.
import { STORAGE_KEYS, readStored, writeStored } from './storageKeys'
import { POLL_INTERVALS_MS } from './commands/polls'

export interface DiagnosticEntry {
  type: 'boot' | 'window.error' | 'unhandledrejection' | string
  message: string
  at: number
}

export interface DiagnosticsRecord {
  startedAt: number
  lastHeartbeatAt: number
  logs: DiagnosticEntry[]
}

export const MAX_DIAGNOSTIC_ENTRIES = 80

function timeOr(value: unknown, now: number): number {
  const number = Number(value)
  return Number.isFinite(number) && number !== 0 ? number : now
}

export function readDiagnostics(now: number = Date.now()): DiagnosticsRecord {
  const fresh = { startedAt: now, lastHeartbeatAt: now, logs: [] }
  const text = readStored(STORAGE_KEYS.diagnostics)
  if (text === null) return fresh
  let stored: unknown
  try {
    stored = JSON.parse(text)
  } catch {
    return fresh
  }
  if (typeof stored !== 'object' || stored === null) return fresh
  const record = stored as Partial<DiagnosticsRecord>
  return {
    startedAt: timeOr(record.startedAt, now),
    lastHeartbeatAt: timeOr(record.lastHeartbeatAt, now),
    logs: Array.isArray(record.logs) ? record.logs.slice(-MAX_DIAGNOSTIC_ENTRIES) : [],
  }
}

export function writeDiagnostics(record: DiagnosticsRecord): void {
  writeStored(STORAGE_KEYS.diagnostics, JSON.stringify(record))
}

// Secrets the page holds right now, by who holds them: the session's tokens
// and a pending browser sign-in's session id, which unlocks the tokens until
// it is used. Error texts and stacks may quote them (a failed poll names its
// address), and the record outlives the page.
const secrets = new Map<string, string[]>()

export function setDiagnosticSecrets(holder: string, values: ReadonlyArray<string | null | undefined>): void {
  const kept = values.filter((value): value is string => typeof value === 'string' && value.trim() !== '')
  if (kept.length === 0) secrets.delete(holder)
  else secrets.set(holder, kept.flatMap((value) => [value, encodeURIComponent(value)]))
}

// Text shaped like an access token ("access.<id>.<signature>...") is
// redacted even when the page no longer holds it.
const ACCESS_TOKEN_FORM = /access\.[A-Za-z0-9_~+/=-]+\.[A-Za-z0-9_~+/=.-]+/g

export const REDACTED = '[redacted]'

export function redactSecrets(text: string): string {
  let redacted = text
  const known = [...secrets.values()].flat().sort((a, b) => b.length - a.length)
  for (const secret of known) redacted = redacted.split(secret).join(REDACTED)
  return redacted.replace(ACCESS_TOKEN_FORM, REDACTED)
}

export function appendDiagnostic(type: DiagnosticEntry['type'], message: string): void {
  const record = readDiagnostics()
  record.logs.push({ type, message: redactSecrets(String(message)), at: Date.now() })
  if (record.logs.length > MAX_DIAGNOSTIC_ENTRIES) record.logs = record.logs.slice(-MAX_DIAGNOSTIC_ENTRIES)
  writeDiagnostics(record)
}

function describeError(event: ErrorEvent): string {
  const stack = (event.error as Error | undefined)?.stack
  return stack || event.message || 'unknown window error'
}

function describeRejection(reason: unknown): string {
  if (reason instanceof Error) return reason.stack || reason.message || String(reason)
  if (reason && typeof reason === 'object') {
    const candidate = reason as { stack?: unknown; message?: unknown }
    if (typeof candidate.stack === 'string' && candidate.stack) return candidate.stack
    if (typeof candidate.message === 'string' && candidate.message) return candidate.message
  }
  if (reason === undefined || reason === null || reason === '') return 'unknown rejection'
  return String(reason)
}

export function bootDiagnostics(): void {
  const now = Date.now()
  const record = readDiagnostics(now)
  writeDiagnostics({ ...record, startedAt: now, lastHeartbeatAt: now })
  appendDiagnostic('boot', 'frontend boot')
  window.addEventListener('error', (event) => appendDiagnostic('window.error', describeError(event)))
  window.addEventListener('unhandledrejection', (event) =>
    appendDiagnostic('unhandledrejection', describeRejection(event.reason)),
  )
  window.setInterval(() => {
    const current = readDiagnostics()
    writeDiagnostics({ ...current, lastHeartbeatAt: Date.now() })
  }, POLL_INTERVALS_MS.diagnosticsHeartbeat)
}

export { describeRejection }
