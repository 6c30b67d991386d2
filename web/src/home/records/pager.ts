// Paging rules of the task records: page sizes, page buttons and the jump box.
import { STORAGE_KEYS, readStored, writeStored } from '../../shared/storageKeys'

export const PAGE_SIZES = [10, 20, 50, 100] as const
export const DEFAULT_PAGE_SIZE = 10
const ALL_PAGES_UP_TO = 9
const AROUND_SHOWN = 2

export type PageButton = number | 'gap'

export function totalPagesOf(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(Math.max(0, total) / pageSize))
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

export function readStoredPageSize(): number {
  const stored = Number(readStored(STORAGE_KEYS.recordsPageSize))
  return (PAGE_SIZES as readonly number[]).includes(stored) ? stored : DEFAULT_PAGE_SIZE
}

export function storePageSize(size: number): void {
  writeStored(STORAGE_KEYS.recordsPageSize, String(size))
}
