import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, renderHook } from '@testing-library/react'
import { appendDiagnostic, describeRejection, readDiagnostics, setDiagnosticSecrets } from './diagnostics'
import { applyStoredTheme, storedTheme, useThemeState } from './theme'
import { platformClassOf } from './platform'

afterEach(() => {
  window.localStorage.clear()
  vi.restoreAllMocks()
})

describe('diagnostics record', () => {
  it('starts afresh when nothing or garbage is stored', () => {
    expect(readDiagnostics(1000)).toEqual({ startedAt: 1000, lastHeartbeatAt: 1000, logs: [] })
    window.localStorage.setItem('qvrl.runtime_diag.v1', '{not json')
    expect(readDiagnostics(2000)).toEqual({ startedAt: 2000, lastHeartbeatAt: 2000, logs: [] })
  })

  it('keeps the last 80 entries and repairs bad times', () => {
    const logs = Array.from({ length: 200 }, (_, index) => ({ type: 'boot', message: `m${index}`, at: index }))
    window.localStorage.setItem('qvrl.runtime_diag.v1', JSON.stringify({ startedAt: 'abc', lastHeartbeatAt: '5', logs }))
    const record = readDiagnostics(3000)
    expect(record.startedAt).toBe(3000)
    expect(record.lastHeartbeatAt).toBe(5)
    expect(record.logs).toHaveLength(80)
    expect(record.logs[0].message).toBe('m120')
    appendDiagnostic('window.error', 'late')
    const after = readDiagnostics()
    expect(after.logs).toHaveLength(80)
    expect(after.logs[79].message).toBe('late')
  })

  it('describes rejections by stack, message, text, else as unknown', () => {
    const error = new Error('bad')
    expect(describeRejection(error)).toBe(error.stack)
    expect(describeRejection({ message: 'plain object' })).toBe('plain object')
    expect(describeRejection('a text')).toBe('a text')
    expect(describeRejection(undefined)).toBe('unknown rejection')
  })
})

describe('theme and platform', () => {
  it('counts anything but light or dark as the default', () => {
    window.localStorage.setItem('quorvel-theme', 'blue')
    expect(storedTheme()).toBe('dark')
    expect(applyStoredTheme()).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
  })

  it('toggles and stores the theme', () => {
    const { result } = renderHook(() => useThemeState('dark'))
    expect(result.current.theme).toBe('dark')
    act(() => result.current.toggleTheme())
    expect(window.localStorage.getItem('quorvel-theme')).toBe('light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    act(() => result.current.toggleTheme())
    expect(document.documentElement.classList.contains('dark')).toBe(true)
  })

  it('reads the platform from the user agent', () => {
    expect(platformClassOf('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe('platform-windows')
    expect(platformClassOf('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('platform-mac')
    expect(platformClassOf('Mozilla/5.0 (X11; Linux x86_64)')).toBeNull()
  })
})

describe('redaction', () => {
  afterEach(() => {
    setDiagnosticSecrets('session', [])
    setDiagnosticSecrets('login', [])
  })

  const lastMessage = () => readDiagnostics().logs.at(-1)?.message

  it.each([
    ['a current token', 'TypeError at refresh.r1.sig', 'TypeError at [redacted]'],
    ['any text of the access-token form', 'Bearer access.u9.a-b_c.d failed', 'Bearer [redacted] failed'],
    [
      'a pending login session id, plain or in an address',
      'Cannot reach https://c.test/api/auth/client-login/sessions/id%2F7 and id/7',
      'Cannot reach https://c.test/api/auth/client-login/sessions/[redacted] and [redacted]',
    ],
    ['nothing secret', 'access denied. retry.', 'access denied. retry.'],
  ])('replaces %s with "[redacted]"', (_name, message, stored) => {
    setDiagnosticSecrets('session', ['opaque-token', 'refresh.r1.sig'])
    setDiagnosticSecrets('login', ['id/7'])
    appendDiagnostic('window.error', message)
    expect(lastMessage()).toBe(stored)
  })

  it('forgets a holder once it holds nothing', () => {
    setDiagnosticSecrets('session', ['opaque-token'])
    setDiagnosticSecrets('session', [null, ''])
    appendDiagnostic('window.error', 'opaque-token')
    expect(lastMessage()).toBe('opaque-token')
  })
})
