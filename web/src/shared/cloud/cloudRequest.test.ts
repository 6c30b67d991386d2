import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cloudLocale, cloudRequest, configureCloud, isAuthenticationRefusal, loadCloudAddresses, cloudAddresses } from './cloudRequest'
import { inspirationRequest } from './inspirations'
import { CLOUD, WEBSITE, answer, hang, json, stubFetch } from './cloudTestSupport'

vi.mock('../commands/settings', () => ({
  getPageCloudAddresses: vi.fn(async () => ({ cloudBaseUrl: 'https://cloud.example.test/api/', websiteBaseUrl: 'https://www.example.test/' })),
}))

beforeEach(() => configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: WEBSITE }))

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  window.localStorage.clear()
})

describe('cloud addresses', () => {
  it('come from the native side, without a trailing slash', async () => {
    configureCloud({ cloudBaseUrl: 'x', websiteBaseUrl: 'y' })
    await loadCloudAddresses()
    expect(cloudAddresses()).toEqual({ cloudBaseUrl: CLOUD, websiteBaseUrl: WEBSITE })
  })
})

describe('cloudRequest', () => {
  it('sends the JSON and locale headers, the caller winning a clash, and refuses redirects', async () => {
    const sent = stubFetch(() => json({ ok: true }))
    const result = await cloudRequest('/users/me', {
      headers: { Authorization: 'Bearer t', 'Content-Type': 'text/plain' },
    })
    expect(result).toEqual({ ok: true })
    expect(sent[0].url).toBe(`${CLOUD}/users/me`)
    expect(sent[0].init.method).toBe('GET')
    expect(sent[0].init.redirect).toBe('error')
    expect(sent[0].headers).toEqual({ 'Content-Type': 'text/plain', 'x-locale': 'en', Authorization: 'Bearer t' })
  })

  const cannotConnect =
    `Cannot reach ${CLOUD}/users/me. Make sure cloud-api is running and CORS is allowed for local development.`
  const failures: [string, Parameters<typeof stubFetch>[0], string][] = [
    ['a 401 with an empty body', () => answer(401, ''), 'Cloud API request failed.'],
    ['a failed status with a body', () => answer(500, 'quota exceeded'), 'quota exceeded'],
    ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch')), cannotConnect],
    // fetch rejects a redirect itself under redirect: "error"; an answer that
    // still comes from elsewhere is refused as well.
    ['a redirect', () => Promise.reject(new TypeError('unexpected redirect')), cannotConnect],
    ['an answer from another origin', () => answer(200, '{"status":"CONFIRMED"}', 'https://evil.example.test/x'), cannotConnect],
    ['an answer without an origin', () => answer(200, '{}', ''), cannotConnect],
  ]
  it.each(failures)('fails on %s with the text to show', async (_name, reply, text) => {
    stubFetch(reply)
    await expect(cloudRequest('/users/me')).rejects.toThrow(text)
  })

  // Only an answer that refuses the credentials tells a session it is over.
  const refusals: [string, boolean, Parameters<typeof stubFetch>[0]][] = [
    ['a 401', true, () => answer(401, '{"message":"token expired"}')],
    ['a 403 with an empty body', true, () => answer(403, '')],
    ['a 500', false, () => answer(500, 'database down')],
    ['a 502 from a proxy', false, () => answer(502, '<html>Bad Gateway</html>')],
    ['a 404', false, () => answer(404, '')],
    ['no answer at all', false, () => Promise.reject(new TypeError('Failed to fetch'))],
    ['a 401 from another origin', false, () => answer(401, '', 'https://portal.example.test/login')],
    ['HTML in place of JSON', false, () => answer(200, '<html>portal</html>')],
  ]
  it.each(refusals)('%s is a refusal: %s', async (_name, refused, reply) => {
    stubFetch(reply)
    const failure = await cloudRequest('/users/me').catch((error: unknown) => error)
    expect(isAuthenticationRefusal(failure)).toBe(refused)
  })

  it('fails HTML in place of JSON with the parser message', async () => {
    stubFetch(() => answer(200, '<!doctype html><p>proxy</p>'))
    const failure = await cloudRequest('/users/me').catch((error: Error) => error)
    expect(failure).toBeInstanceOf(SyntaxError)
    expect((failure as Error).message).toMatch(/JSON/)
  })

  it('gives up after 15 s with the time-out text', async () => {
    vi.useFakeTimers()
    stubFetch(hang)
    const request = cloudRequest('/users/me')
    const settled = expect(request).rejects.toThrow(
      `Request timed out (15 s). Make sure cloud-api is running at ${CLOUD} and check your network or proxy.`,
    )
    let done = false
    void request.catch(() => (done = true))
    await vi.advanceTimersByTimeAsync(14_999)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await settled
  })
})

describe('x-locale', () => {
  const cases: [string | null, string, string][] = [
    ['fr', 'zh-CN', 'fr'],
    ['de', 'zh-HK', 'zh-TW'],
    [null, 'zh-TW', 'zh-TW'],
    [null, 'zh-Hant-SG', 'zh-TW'],
    [null, 'ZH-HANT', 'zh-TW'],
    [null, 'zh-SG', 'zh-CN'],
    [null, 'zh', 'zh-CN'],
    [null, 'es-MX', 'es'],
    [null, 'pt-BR', 'pt'],
    [null, 'ja', 'ja-JP'],
    [null, 'fr-CA', 'fr'],
    [null, 'de-DE', 'en'],
    [null, '', 'en'],
  ]
  it.each(cases)('stored %s with system %s gives %s', (stored, system, expected) => {
    expect(cloudLocale(stored, system)).toBe(expected)
  })

  it('comes from storage on cloud requests but from the interface on catalog requests', async () => {
    window.localStorage.setItem('quorvel-app-locale', 'ja-JP')
    const sent = stubFetch(() => json([]))
    await cloudRequest('/x')
    await inspirationRequest('/y')
    expect(sent.map((request) => request.headers['x-locale'])).toEqual(['ja-JP', 'en'])
  })
})

describe('inspirationRequest', () => {
  const cases: [string, Parameters<typeof stubFetch>[0], string][] = [
    ['a failed status without a body', () => answer(502, ''), '云端接口请求失败。'],
    ['a failed status with a body', () => answer(403, 'forbidden'), 'forbidden'],
    ['no answer', () => Promise.reject(new TypeError('x')), `无法连接云端接口 ${CLOUD}/inspirations。请确认 cloud-api 服务已启动。`],
    ['another origin', () => answer(200, '[]', 'https://evil.example.test/'), `无法连接云端接口 ${CLOUD}/inspirations。请确认 cloud-api 服务已启动。`],
  ]
  it.each(cases)('keeps its fixed texts on %s', async (_name, reply, text) => {
    stubFetch(reply)
    await expect(inspirationRequest('/inspirations')).rejects.toThrow(text)
  })

  it('times out with its own text', async () => {
    vi.useFakeTimers()
    stubFetch(hang)
    const settled = expect(inspirationRequest('/inspirations')).rejects.toThrow(
      `请求超时（15 秒）。请确认 cloud-api 已启动且地址 ${CLOUD} 可达。`,
    )
    await vi.advanceTimersByTimeAsync(15_000)
    await settled
  })
})
