import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from './cloudRequest'
import { getProfile, profileFields } from './profile'
import { CLOUD, WEBSITE, answer, json, stubFetch } from './cloudTestSupport'

beforeEach(() => configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` }))
afterEach(() => vi.unstubAllGlobals())

describe('profile', () => {
  it('reads /users/me with the bearer and merges only the profile fields', async () => {
    const profile = { userId: 'u1', nickname: 'Shop', pointsBalance: 7, points: { membership: 1, recharge: 6 }, role: 'admin' }
    const sent = stubFetch(() => json(profile))
    const read = await getProfile('access.u1.sig')
    expect(sent[0].url).toBe(`${CLOUD}/users/me`)
    expect(sent[0].headers.Authorization).toBe('Bearer access.u1.sig')
    expect(Object.keys(profileFields(read)).sort()).toEqual(
      ['account', 'avatarUrl', 'level', 'membership', 'nickname', 'phone', 'points', 'pointsBalance', 'userId'],
    )
    expect(profileFields(read)).not.toHaveProperty('role')
  })

  it('fails an empty 401 with the generic text', async () => {
    stubFetch(() => answer(401, ''))
    await expect(getProfile('access.gone.sig')).rejects.toThrow('Cloud API request failed.')
  })
})
