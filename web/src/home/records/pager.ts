// The task records' page sizes; the paging rules are the home page's shared ones.
import { STORAGE_KEYS } from '../../shared/storageKeys'
import { readPageSize, storePageSize as storeSize, type PageSizeChoice } from '../pager/pager'

export const PAGE_SIZES = [10, 20, 50, 100] as const
export const DEFAULT_PAGE_SIZE = 10

const RECORDS_PAGE_SIZE: PageSizeChoice = {
  storageKey: STORAGE_KEYS.recordsPageSize,
  sizes: PAGE_SIZES,
  fallback: DEFAULT_PAGE_SIZE,
}

export function readStoredPageSize(): number {
  return readPageSize(RECORDS_PAGE_SIZE)
}

export function storePageSize(size: number): void {
  storeSize(RECORDS_PAGE_SIZE, size)
}
