import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from './cloudRequest'
import { inspirationQueryString, listInspirationCategories, listInspirations } from './inspirations'
import { getProfile, profileFields } from './profile'
import { websiteUrl } from './website'
import { setActiveLanguage } from '../i18n/languages'
import { CLOUD, WEBSITE, answer, json, stubFetch } from './cloudTestSupport'

beforeEach(() => configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` }))
afterEach(() => {
  vi.unstubAllGlobals()
  setActiveLanguage('en')
})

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

describe('inspirations', () => {
  const queries: [string, Parameters<typeof inspirationQueryString>[0], string][] = [
    ['"all" filters and a blank search', { page: 1, categoryId: 'all', mediaType: 'all', q: '   ' }, 'page=1&pageSize=30'],
    ['every filter, in order', { page: 2, pageSize: 10, q: ' red shoe ', mediaType: 'video', categoryId: 'c 1' }, 'page=2&pageSize=10&categoryId=c+1&mediaType=video&q=red+shoe'],
  ]
  it.each(queries)('queries with %s', (_name, query, expected) => {
    expect(inspirationQueryString(query)).toBe(expected)
  })

  it('sends the bearer on both catalog requests', async () => {
    const sent = stubFetch(() => json([{ id: 'c1', name: 'Shoes' }]), () => json({ items: [], page: 1, hasMore: false }))
    expect(await listInspirationCategories('access.u1.sig')).toEqual([{ id: 'c1', name: 'Shoes' }])
    expect(await listInspirations('access.u1.sig', { page: 1 })).toEqual({ items: [], page: 1, hasMore: false })
    expect(sent.map((request) => [request.url, request.headers.Authorization])).toEqual([
      [`${CLOUD}/inspirations/categories`, 'Bearer access.u1.sig'],
      [`${CLOUD}/inspirations?page=1&pageSize=30`, 'Bearer access.u1.sig'],
    ])
  })
})

describe('websiteUrl', () => {
  const cases: [string, string, string][] = [
    ['en', 'contact', `${WEBSITE}/contact`],
    ['en', '/help#fail', `${WEBSITE}/help#fail`],
    ['fr', 'contact', `${WEBSITE}/fr/contact`],
    ['zh-CN', '/account', `${WEBSITE}/zh-CN/account`],
  ]
  it.each(cases)('in %s, %s gives %s', (language, path, expected) => {
    setActiveLanguage(language)
    expect(websiteUrl(path)).toBe(expected)
  })
})
