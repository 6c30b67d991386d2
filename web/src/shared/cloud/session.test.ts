import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearSession, deviceId, isAccessTokenForm, readSession, writeSession, type AuthSession } from './session'
import { protectPageSecret, unprotectPageSecret } from '../commands/settings'

// A stand-in for the native sealing: "v1:" and the text reversed; anything
// else, such as another user's seal, does not open.
vi.mock('../commands/settings', () => ({
  protectPageSecret: vi.fn(async (text: string) => `v1:${[...text].reverse().join('')}`),
  unprotectPageSecret: vi.fn(async (text: string) =>
    text.startsWith('v1:rev') ? null : text.startsWith('v1:') ? [...text.slice(3)].reverse().join('') : null,
  ),
}))

const KEY = 'quorvel-auth-session'
const SESSION: AuthSession = {
  authPhase: 'authenticated',
  userId: 'u1',
  nickname: 'Shop',
  accessToken: 'access.u1.sig',
  refreshToken: 'refresh.u1.sig',
  points: { membership: 3, recharge: 4 },
}

beforeEach(() => vi.clearAllMocks())
afterEach(() => window.localStorage.clear())

describe('stored session', () => {
  it('stores only sealed tokens and opens them again on reading', async () => {
    await writeSession(SESSION)
    const stored = window.localStorage.getItem(KEY) ?? ''
    expect(stored).not.toContain('access.u1.sig')
    expect(stored).not.toContain('refresh.u1.sig')
    expect(JSON.parse(stored)).toMatchObject({ accessToken: 'v1:gis.1u.ssecca', refreshToken: 'v1:gis.1u.hserfer', userId: 'u1' })
    expect(await readSession()).toEqual(SESSION)
  })

  it('stores nothing when a token cannot be sealed', async () => {
    vi.mocked(protectPageSecret).mockRejectedValueOnce('protect failed')
    await expect(writeSession(SESSION)).rejects.toBeDefined()
    expect(window.localStorage.getItem(KEY)).toBeNull()
  })

  const unusable: [string, string][] = [
    ['not JSON', '{"authPhase":'],
    ['a JSON text that is no record', '"signed in"'],
    ['a token sealed with another key', JSON.stringify({ authPhase: 'authenticated', accessToken: 'v1:reversed-elsewhere' })],
    ['a token stored in the clear', JSON.stringify({ authPhase: 'authenticated', accessToken: 'access.u1.sig' })],
  ]
  it.each(unusable)('deletes a record with %s and reads none', async (_name, stored) => {
    window.localStorage.setItem(KEY, stored)
    expect(await readSession()).toBeNull()
    expect(window.localStorage.getItem(KEY)).toBeNull()
  })

  it('deletes the record when the native side cannot open it, keeps it when the native side cannot be asked', async () => {
    await writeSession(SESSION)
    const stored = window.localStorage.getItem(KEY)
    vi.mocked(unprotectPageSecret).mockRejectedValueOnce('native failure')
    await expect(readSession()).rejects.toBe('native failure')
    expect(window.localStorage.getItem(KEY)).toBe(stored)
    vi.mocked(unprotectPageSecret).mockResolvedValueOnce(null)
    expect(await readSession()).toBeNull()
    expect(window.localStorage.getItem(KEY)).toBeNull()
  })

  it('reads none when nothing is stored, and writing none or clearing removes it', async () => {
    expect(await readSession()).toBeNull()
    await writeSession(SESSION)
    await writeSession(null)
    expect(window.localStorage.getItem(KEY)).toBeNull()
    await writeSession(SESSION)
    clearSession()
    expect(window.localStorage.getItem(KEY)).toBeNull()
    expect(unprotectPageSecret).not.toHaveBeenCalled()
  })
})

describe('access-token form', () => {
  const cases: [unknown, boolean][] = [
    ['access.u1.sig', true],
    ['access.u1.sig.extra', true],
    ['access..sig', false],
    ['access.u1.', false],
    ['refresh.u1.sig', false],
    ['access.u1', false],
    ['', false],
    [undefined, false],
  ]
  it.each(cases)('%s passes: %s', (token, passes) => {
    expect(isAccessTokenForm(token)).toBe(passes)
  })
})

describe('device id', () => {
  it('is made once from a random UUID and kept', () => {
    const uuid = vi.spyOn(crypto, 'randomUUID').mockReturnValue('ABCDEF01-2345-6789-abcd-ef0123456789')
    expect(deviceId()).toBe('desktop_abcdef0123456789')
    uuid.mockReturnValue('00000000-0000-0000-0000-000000000000')
    expect(deviceId()).toBe('desktop_abcdef0123456789')
    expect(window.localStorage.getItem('quorvel-desktop-device-id')).toBe('desktop_abcdef0123456789')
    uuid.mockRestore()
  })
})
