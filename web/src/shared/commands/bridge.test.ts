import { afterEach, describe, expect, it, vi } from 'vitest'
import { call, fileAddress, freshFileAddress, setBridgeForTesting, versionedFileAddress, findBridge } from './bridge'

function answer(status: number, body: string) {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } })
}

afterEach(() => {
  setBridgeForTesting(undefined)
  delete window.__VANTRO_SHELL__
  vi.unstubAllGlobals()
  window.history.replaceState(null, '', '/')
  window.sessionStorage.clear()
})

describe('the call function finds the bridge it runs beside', () => {
  it('posts to the window shell bridge scheme when the shell marked the page', async () => {
    window.__VANTRO_SHELL__ = { host: 'window', bridge: 'ipc://localhost/', assets: 'asset://localhost/' }
    const fetch = vi.fn().mockResolvedValue(answer(200, '{"ok":true}'))
    vi.stubGlobal('fetch', fetch)
    expect(await call('plugin:app|version')).toEqual({ ok: true })
    expect(fetch).toHaveBeenCalledWith('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}' })
    expect(findBridge().kind).toBe('window')
    expect(fileAddress('/home/u/a b.png')).toBe('asset://localhost/%2Fhome%2Fu%2Fa%20b.png')
  })

  it('posts to the serve mode with the token from the address, kept across a reload', async () => {
    window.history.replaceState(null, '', '/?token=abc123')
    const fetch = vi.fn().mockImplementation(async () => answer(200, '"zh-CN"'))
    vi.stubGlobal('fetch', fetch)
    expect(await call('get_app_locale')).toBe('zh-CN')
    expect(fetch).toHaveBeenCalledWith('/ipc/get_app_locale', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': 'abc123' },
      body: '{}',
    })
    setBridgeForTesting(undefined)
    window.history.replaceState(null, '', '/')
    await call('get_app_locale', { a: undefined, b: null })
    expect(fetch.mock.calls[1][1].headers['X-Vantro-Token']).toBe('abc123')
    expect(fetch.mock.calls[1][1].body).toBe('{"b":null}')
    expect(fileAddress('C:\\x y.png')).toBe(`${window.location.origin}/asset/C%3A%5Cx%20y.png`)
  })

  it('rejects with the native error text itself', async () => {
    const fetch = vi.fn()
    vi.stubGlobal('fetch', fetch)
    fetch.mockResolvedValueOnce(answer(400, '"app_state_product_not_found"'))
    await expect(call('get_library_product')).rejects.toBe('app_state_product_not_found')
    fetch.mockResolvedValueOnce(answer(404, '"Command nope not found"'))
    await expect(call('nope')).rejects.toBe('Command nope not found')
    fetch.mockResolvedValueOnce(new Response('', { status: 502 }))
    await expect(call('x')).rejects.toBe('HTTP 502')
    fetch.mockResolvedValueOnce(answer(200, ''))
    await expect(call('set_app_locale')).resolves.toBeNull()
  })
})

describe('file addresses', () => {
  it('leave web addresses and blanks alone and version asset addresses', () => {
    window.__VANTRO_SHELL__ = { host: 'window', bridge: 'ipc://localhost/', assets: 'asset://localhost/' }
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    expect(fileAddress('   ')).toBe('')
    expect(fileAddress('HTTPS://cdn/x.png')).toBe('HTTPS://cdn/x.png')
    expect(freshFileAddress('/a.png')).toBe('asset://localhost/%2Fa.png?v=1700000000000')
    expect(freshFileAddress('https://cdn/x.png')).toBe('https://cdn/x.png')
    expect(versionedFileAddress('/a.png', '2025-01-01 10:00')).toBe('asset://localhost/%2Fa.png?v=2025-01-01%2010%3A00')
    expect(versionedFileAddress('', 1)).toBe('')
  })
})
