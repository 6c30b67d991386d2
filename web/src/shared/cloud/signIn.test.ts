import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from './cloudRequest'
import { createLoginSession, pollLoginSession } from './signIn'
import { CLOUD, WEBSITE, answer, hang, json, stubFetch } from './cloudTestSupport'
import { appVersion } from '../commands/shell'

vi.mock('../commands/shell', () => ({ appVersion: vi.fn() }))

const pending = (pollIntervalSeconds?: number) => () => json({ sessionId: 's/1', status: 'PENDING', pollIntervalSeconds })
const TOKENS = { accessToken: 'access.u1.sig', refreshToken: 'refresh.u1.sig' }
const USER = { userId: 'u1', account: 'shop', nickname: 'Shop', phone: '138' }

beforeEach(() => {
  configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: WEBSITE })
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  window.localStorage.clear()
})

describe('createLoginSession', () => {
  const versions: [string, () => Promise<string>, Record<string, string>][] = [
    ['a trimmed version', async () => ' 1.0.0 \n', { clientVersion: '1.0.0' }],
    ['a blank version', async () => '  ', {}],
    ['a failing version query', async () => Promise.reject(new Error('no shell')), {}],
  ]
  it.each(versions)('posts the device with %s and no bearer', async (_name, version, extra) => {
    vi.mocked(appVersion).mockImplementation(version)
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('0123ABCD-4567-89ef-0000-111122223333')
    const sent = stubFetch(() => json({ sessionId: 's1', loginUrl: `${WEBSITE}/login?s=s1` }))
    const created = await createLoginSession()
    expect(created.loginUrl).toBe(`${WEBSITE}/login?s=s1`)
    expect(sent[0].url).toBe(`${CLOUD}/auth/client-login/sessions`)
    expect(sent[0].init.method).toBe('POST')
    expect(sent[0].headers.Authorization).toBeUndefined()
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ clientType: 'desktop', deviceId: 'desktop_0123abcd456789ef', ...extra })
  })
})

describe('pollLoginSession', () => {
  it('asks at once, with the session id encoded, and yields the confirmed session', async () => {
    const sent = stubFetch(() => json({ sessionId: 's/1', status: 'CONFIRMED', session: { ...USER, ...TOKENS, extra: 1 } }))
    const session = await pollLoginSession('s/1', Date.now())
    expect(sent[0].url).toBe(`${CLOUD}/auth/client-login/sessions/s%2F1`)
    expect(sent[0].headers.Authorization).toBeUndefined()
    expect(session).toEqual({ authPhase: 'authenticated', ...USER, ...TOKENS })
  })

  const endings: [string, unknown, string][] = [
    ['CONFIRMED without a session', { status: 'CONFIRMED' }, 'Sign-in confirmation expired. Start sign-in again in the desktop app.'],
    ['EXPIRED', { status: 'EXPIRED' }, 'Browser sign-in expired. Return to the app and start again.'],
    ['CANCELED', { status: 'CANCELED' }, 'Browser sign-in expired. Return to the app and start again.'],
  ]
  it.each(endings)('ends on %s', async (_name, body, text) => {
    stubFetch(() => json({ sessionId: 's1', ...(body as object) }))
    await expect(pollLoginSession('s1', Date.now())).rejects.toThrow(text)
  })

  const intervals: [number | undefined, number][] = [
    [2, 5_000],
    [10, 10_000],
    [undefined, 5_000],
  ]
  it.each(intervals)('waits %s s as %i ms before asking again', async (seconds, waited) => {
    const sent = stubFetch(pending(seconds), () => json({ sessionId: 's1', status: 'CONFIRMED', session: TOKENS }))
    const poll = pollLoginSession('s1', Date.now())
    await vi.advanceTimersByTimeAsync(waited - 1)
    expect(sent).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(sent).toHaveLength(2)
    await expect(poll).resolves.toMatchObject({ accessToken: TOKENS.accessToken })
  })

  it('waits only the time left, then times out without another request', async () => {
    const sent = stubFetch(pending(5))
    const poll = pollLoginSession('s1', Date.now() - 297_000)
    const settled = expect(poll).rejects.toThrow('Browser sign-in timed out (5 minutes). Please start again.')
    await vi.advanceTimersByTimeAsync(3_000)
    await settled
    expect(sent).toHaveLength(1)
  })

  it('ends at once with a failed request', async () => {
    stubFetch(pending(), () => answer(500, ''))
    const settled = expect(pollLoginSession('s1', Date.now())).rejects.toThrow('Cloud API request failed.')
    await vi.advanceTimersByTimeAsync(5_000)
    await settled
  })

  it('refuses a confirmation redirected from another origin', async () => {
    stubFetch(() => answer(200, JSON.stringify({ status: 'CONFIRMED', session: TOKENS }), 'https://evil.example.test/s'))
    await expect(pollLoginSession('s1', Date.now())).rejects.toThrow(/^Cannot reach /)
  })

  it('aborts its pending request when stopped', async () => {
    const sent = stubFetch(hang)
    const stop = new AbortController()
    const settled = expect(pollLoginSession('s1', Date.now(), stop.signal)).rejects.not.toThrow(/^Request timed out/)
    await vi.advanceTimersByTimeAsync(1_000)
    stop.abort()
    await settled
    expect(sent[0].init.signal?.aborted).toBe(true)
  })

  it('stops when aborted, sending nothing after', async () => {
    const sent = stubFetch(pending())
    const stop = new AbortController()
    const settled = expect(pollLoginSession('s1', Date.now(), stop.signal)).rejects.toBeDefined()
    await vi.advanceTimersByTimeAsync(1_000)
    stop.abort()
    await settled
    await vi.advanceTimersByTimeAsync(60_000)
    expect(sent).toHaveLength(1)
  })
})
