// Paging rules every list of the home page shares: the page count, the page
// buttons, the jump box and the remembered page size.
import { STORAGE_KEYS, readStored, writeStored } from '../../shared/storageKeys'

const ALL_PAGES_UP_TO = 9
const AROUND_SHOWN = 2

export type PageButton = number | 'gap'

export function totalPagesOf(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(Math.max(0, total) / pageSize))
}

// The page to show once the total is known: a page beyond the last moves
// back to the last one.
export function clampPage(page: number, totalPages: number): number {
  return Math.min(Math.max(1, page), Math.max(1, totalPages))
}

// The items of one page of an already filtered list.
export function pageSlice<T>(items: readonly T[], page: number, pageSize: number): T[] {
  const start = (page - 1) * pageSize
  return items.slice(start, start + pageSize)
}

// Every page up to nine; otherwise the first, the last and the shown page
// ± 2, with a gap between numbers that are not adjacent.
export function pageButtons(totalPages: number, shown: number): PageButton[] {
  if (totalPages <= 0) return []
  if (totalPages <= ALL_PAGES_UP_TO) return Array.from({ length: totalPages }, (_, index) => index + 1)
  const pages = new Set<number>([1, totalPages])
  for (let page = shown - AROUND_SHOWN; page <= shown + AROUND_SHOWN; page += 1) {
    if (page >= 1 && page <= totalPages) pages.add(page)
  }
  const sorted = [...pages].sort((a, b) => a - b)
  const buttons: PageButton[] = []
  sorted.forEach((page, index) => {
    if (index > 0 && page - sorted[index - 1] > 1) buttons.push('gap')
    buttons.push(page)
  })
  return buttons
}

// The page a jump lands on, or undefined when the text is not a number.
export function jumpTarget(text: string, totalPages: number): number | undefined {
  const trimmed = text.trim()
  if (trimmed === '') return undefined
  const number = Math.floor(Number(trimmed))
  if (!Number.isFinite(number)) return undefined
  return Math.min(totalPages, Math.max(1, number))
}

export interface PageSizeChoice {
  storageKey: string
  sizes: readonly number[]
  fallback: number
}

// The remembered page size of a list: a missing, unreadable or unoffered
// value, or a storage that refuses to be read, gives the list's default.
export function readPageSize({ storageKey, sizes, fallback }: PageSizeChoice): number {
  const stored = readStored(storageKey)
  if (stored === null || !/^\d+$/.test(stored.trim())) return fallback
  const size = Number(stored.trim())
  return sizes.includes(size) ? size : fallback
}

export function storePageSize({ storageKey }: PageSizeChoice, size: number): void {
  writeStored(storageKey, String(size))
}

export const LIBRARY_PAGE_SIZES = [30, 50, 100, 150, 200] as const

export const PRODUCT_LIBRARY_PAGE_SIZE: PageSizeChoice = {
  storageKey: STORAGE_KEYS.productLibraryPageSize,
  sizes: LIBRARY_PAGE_SIZES,
  fallback: 30,
}

export const ASSET_LIBRARY_PAGE_SIZE: PageSizeChoice = {
  storageKey: STORAGE_KEYS.assetLibraryPageSize,
  sizes: LIBRARY_PAGE_SIZES,
  fallback: 30,
}

export const WORKFLOW_AUTOMATION_PAGE_SIZE: PageSizeChoice = {
  storageKey: STORAGE_KEYS.workflowAutomationPageSize,
  sizes: [10, 20, 50, 100],
  fallback: 20,
}
