// The inspiration catalog as the picker browses it: page 1 on every change
// of a filter, later pages appended one load at a time. An answer for a
// filter that is no longer the current one is dropped, so a slow page of an
// older search never lands in the new list.
import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import {
  INSPIRATION_PAGE_SIZE,
  inspirationCategoriesOf,
  listInspirationCategories,
  listInspirations,
  type InspirationCategory,
  type InspirationItem,
} from '../../shared/cloud/inspirations'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { normalizeInspirationPage } from '../../home/inspiration/inspirationItems'

export interface InspirationPagesQuery {
  // Blank: signed out, nothing is asked.
  token: string
  categoryId: string
  mediaType: string
  search: string
  // Only the shown tab asks.
  active: boolean
}

export interface InspirationPages {
  items: InspirationItem[]
  hasMore: boolean
  loadingFirst: boolean
  loadingMore: boolean
  error: string | null
  loadMore: () => void
}

interface Loaded {
  key: string
  items: InspirationItem[]
  page: number
  hasMore: boolean
  error: string | null
}

const failureText = (failure: unknown) => mapNativeError(failure, translate('mediaSourcePicker.loadInspirationFailed'))

export function useInspirationPages({ token, categoryId, mediaType, search, active }: InspirationPagesQuery): InspirationPages {
  const key = JSON.stringify([token, categoryId, mediaType, search])
  const [loaded, setLoaded] = useState<Loaded | null>(null)
  const [loadingMore, setLoadingMore] = useState(false)
  const current = useRef(key)
  current.current = key
  const loadedRef = useRef(loaded)
  loadedRef.current = loaded
  const moreInFlight = useRef(false)

  useEffect(() => {
    if (!active || token === '') return
    moreInFlight.current = false
    setLoadingMore(false)
    let live = true
    listInspirations(token, {
      page: 1,
      pageSize: INSPIRATION_PAGE_SIZE,
      categoryId,
      mediaType,
      q: search,
    }).then(
      (answer) => {
        if (!live) return
        const page = normalizeInspirationPage(answer, 1)
        setLoaded({ key, items: page.items, page: page.page, hasMore: page.hasMore, error: null })
      },
      (failure: unknown) => {
        if (live) setLoaded({ key, items: [], page: 1, hasMore: false, error: failureText(failure) })
      },
    )
    return () => {
      live = false
    }
  }, [active, key, token, categoryId, mediaType, search])

  const loadMore = useCallback(() => {
    const shown = loadedRef.current
    if (!shown || shown.key !== current.current || !shown.hasMore || moreInFlight.current) return
    moreInFlight.current = true
    setLoadingMore(true)
    const next = shown.page + 1
    const [queryToken, category, type, q] = JSON.parse(shown.key) as string[]
    listInspirations(queryToken, { page: next, pageSize: INSPIRATION_PAGE_SIZE, categoryId: category, mediaType: type, q }).then(
      (answer) => {
        if (current.current !== shown.key) return
        moreInFlight.current = false
        setLoadingMore(false)
        const page = normalizeInspirationPage(answer, next)
        setLoaded((previous) =>
          previous && previous.key === shown.key
            ? { ...previous, items: [...previous.items, ...page.items], page: page.page, hasMore: page.hasMore }
            : previous,
        )
      },
      (failure: unknown) => {
        if (current.current !== shown.key) return
        moreInFlight.current = false
        setLoadingMore(false)
        toast.error(failureText(failure))
      },
    )
  }, [])

  const fresh = loaded !== null && loaded.key === key
  return {
    items: fresh ? loaded.items : [],
    hasMore: fresh ? loaded.hasMore : false,
    loadingFirst: active && token !== '' && !fresh,
    loadingMore,
    error: fresh ? loaded.error : null,
    loadMore,
  }
}

// The catalog's categories; a failure leaves only "All".
export function useInspirationCategoryChips(token: string, active: boolean): InspirationCategory[] {
  const [categories, setCategories] = useState<InspirationCategory[]>([])
  useEffect(() => {
    if (!active || token === '') return
    let live = true
    listInspirationCategories(token).then(
      (answer) => {
        if (live) setCategories(inspirationCategoriesOf(answer))
      },
      () => undefined,
    )
    return () => {
      live = false
    }
  }, [token, active])
  return categories
}
