import { useEffect, useMemo, useState, type RefObject } from 'react'
import { clampPage, pageSlice, readPageSize, storePageSize, totalPagesOf, type PageSizeChoice } from './pager'

export interface PagedList<T> {
  page: number
  pageSize: number
  totalPages: number
  pageItems: T[]
  setPage: (page: number) => void
  setPageSize: (size: number) => void
}

// Paging of a list filtered in the page: the remembered page size, page 1
// whenever the filter (named by `filterKey`) or the size changes, the page
// kept within the pages there are when the total changes, and the scroll
// area back at its top on every new page.
export function usePagedList<T>(
  items: readonly T[],
  choice: PageSizeChoice,
  filterKey: string,
  scrollRef: RefObject<HTMLElement | null>,
): PagedList<T> {
  const [pageSize, setSize] = useState(() => readPageSize(choice))
  const [page, setPage] = useState(1)
  const totalPages = totalPagesOf(items.length, pageSize)
  const shownPage = clampPage(page, totalPages)

  useEffect(() => setPage(1), [filterKey])
  useEffect(() => {
    if (shownPage !== page) setPage(shownPage)
  }, [shownPage, page])
  useEffect(() => {
    scrollRef.current?.scrollTo?.({ top: 0 })
  }, [shownPage, pageSize, scrollRef])

  const pageItems = useMemo(() => pageSlice(items, shownPage, pageSize), [items, shownPage, pageSize])
  const setPageSize = (size: number) => {
    storePageSize(choice, size)
    setSize(size)
    setPage(1)
  }
  return { page: shownPage, pageSize, totalPages, pageItems, setPage, setPageSize }
}
