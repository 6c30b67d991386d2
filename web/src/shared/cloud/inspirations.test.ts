// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from './cloudRequest'
import { inspirationCategoriesOf, inspirationQueryString, listInspirationCategories, listInspirations } from './inspirations'
import { CLOUD, WEBSITE, json, stubFetch } from './cloudTestSupport'

beforeEach(() => configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` }))
afterEach(() => vi.unstubAllGlobals())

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

  it('reads categories leniently: numeric ids as text, a missing name as the id, anything else skipped', () => {
    expect(inspirationCategoriesOf([{ id: 7, name: 'Shoes' }, { id: 'c2' }, { name: 'no id' }, null, 'x', { id: '' }])).toEqual([
      { id: '7', name: 'Shoes' },
      { id: 'c2', name: 'c2' },
    ])
    expect(inspirationCategoriesOf({ items: [] })).toEqual([])
  })
})
