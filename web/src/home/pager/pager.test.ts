import { afterEach, describe, expect, it, vi } from 'vitest'
import { STORAGE_KEYS } from '../../shared/storageKeys'
import {
  ASSET_LIBRARY_PAGE_SIZE,
  PRODUCT_LIBRARY_PAGE_SIZE,
  WORKFLOW_AUTOMATION_PAGE_SIZE,
  clampPage,
  pageButtons,
  pageSlice,
  readPageSize,
  storePageSize,
  totalPagesOf,
} from './pager'

afterEach(() => {
  vi.restoreAllMocks()
  window.localStorage.clear()
})

describe('the shared pager', () => {
  it.each([
    ['one page', 1, 1, [1]],
    ['nine pages, all shown', 9, 9, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['ten pages from the first', 10, 1, [1, 2, 3, 'gap', 10]],
    ['95 items at 10 a page on page 5', totalPagesOf(95, 10), 5, [1, 'gap', 3, 4, 5, 6, 7, 'gap', 10]],
  ])('%s', (_name, pages, shown, expected) => {
    expect(pageButtons(pages, shown)).toEqual(expected)
  })

  it('moves back to page 1 when the one product on page 2 of 31 is deleted', () => {
    const before = Array.from({ length: 31 }, (_, index) => `p${index}`)
    expect(totalPagesOf(before.length, 30)).toBe(2)
    expect(pageSlice(before, 2, 30)).toEqual(['p30'])
    const after = before.slice(0, 30)
    const page = clampPage(2, totalPagesOf(after.length, 30))
    expect(page).toBe(1)
    expect(pageSlice(after, page, 30)).toHaveLength(30)
    // An empty list still has its one page.
    expect(clampPage(3, totalPagesOf(0, 30))).toBe(1)
  })
})

describe('the page-size reader', () => {
  const choices = [
    ['products', PRODUCT_LIBRARY_PAGE_SIZE, STORAGE_KEYS.productLibraryPageSize, 30, '150'],
    ['assets', ASSET_LIBRARY_PAGE_SIZE, STORAGE_KEYS.assetLibraryPageSize, 30, '200'],
    ['workflow records', WORKFLOW_AUTOMATION_PAGE_SIZE, STORAGE_KEYS.workflowAutomationPageSize, 20, '50'],
  ] as const

  it.each(choices)('%s: missing, "25", "abc", "", "30.5" and "-30" give the default', (_name, choice, key, fallback) => {
    expect(readPageSize(choice)).toBe(fallback)
    for (const stored of ['25', 'abc', '', '30.5', '-30', '1e2']) {
      window.localStorage.setItem(key, stored)
      expect(readPageSize(choice)).toBe(fallback)
    }
  })

  it.each(choices)('%s: an offered size is read back as stored', (_name, choice, key, _fallback, offered) => {
    storePageSize(choice, Number(offered))
    expect(window.localStorage.getItem(key)).toBe(offered)
    expect(readPageSize(choice)).toBe(Number(offered))
  })

  it('a storage that throws on read or write gives the default and loses nothing else', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full')
    })
    expect(readPageSize(PRODUCT_LIBRARY_PAGE_SIZE)).toBe(30)
    expect(() => storePageSize(PRODUCT_LIBRARY_PAGE_SIZE, 50)).not.toThrow()
  })
})
