// The inspiration list as the view shows it: page 1 on every change of the
// token or a filter, further pages appended one at a time. Every answer
// carries the query it was asked for and is dropped once that query is no
// longer the current one, so a late page of an older filter never replaces
// or extends the list of the new one.
import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import {
  inspirationCategoriesOf,
  listInspirationCategories,
  listInspirations,
  type InspirationCategory,
  type InspirationItem,
} from '../../shared/cloud/inspirations'
import { INSPIRATION_SEARCH_DEBOUNCE_MS } from '../../shared/commands/polls'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { normalizeInspirationPage } from './inspirationItems'

export interface InspirationFilters {
  categoryId: string
  mediaType: string
  // Trimmed; the debounced copy of what the person typed.
  search: string
}

export interface InspirationListState {
  items: InspirationItem[]
  page: number
  hasMore: boolean
  loadingFirst: boolean
  loadingMore: boolean
  error: string | null
}

interface Query extends InspirationFilters {
  key: string
  token: string
}

const EMPTY: InspirationListState = {
  items: [],
  page: 1,
  hasMore: false,
  loadingFirst: false,
  loadingMore: false,
  error: null,
}

export function useInspirationList(accessToken: string | undefined, filters: InspirationFilters) {
  const token = accessToken?.trim() ?? ''
  const { categoryId, mediaType, search } = filters
  const key = JSON.stringify([token, categoryId, mediaType, search])
  const [state, setState] = useState<InspirationListState>(EMPTY)
  // What the list holds now, ahead of the next render: an answer and the
  // sentinel seen again before the list has redrawn must not ask for the
  // same page twice.
  const stateRef = useRef(state)
  const commit = useCallback((change: (previous: InspirationListState) => InspirationListState) => {
    stateRef.current = change(stateRef.current)
    setState(stateRef.current)
  }, [])
  const current = useRef<Query | null>(null)
  // The query whose further page is in flight: one at a time per query.
  const moreFor = useRef<string | null>(null)

  useEffect(() => {
    const query: Query = { key, token, categoryId, mediaType, search }
    current.current = query
    moreFor.current = null
    if (token === '') {
      commit(() => ({ ...EMPTY, error: translate('inspirationPage.loginRequired') }))
      return
    }
    commit((previous) => ({ ...previous, loadingFirst: true, loadingMore: false, error: null }))
    listInspirations(token, { page: 1, categoryId, mediaType, q: search }).then(
      (answer) => {
        if (current.current !== query) return
        const page = normalizeInspirationPage(answer, 1)
        commit(() => ({ ...EMPTY, items: page.items, page: page.page, hasMore: page.hasMore }))
      },
      (failure: unknown) => {
        if (current.current !== query) return
        commit(() => ({ ...EMPTY, error: pageErrorMessage(failure, translate('inspirationPage.loadListFailed')) }))
      },
    )
  }, [key, token, categoryId, mediaType, search, commit])

  useEffect(
    () => () => {
      current.current = null
    },
    [],
  )

  const loadMore = useCallback(() => {
    const query = current.current
    const shown = stateRef.current
    if (!query || query.token === '' || !shown.hasMore || shown.loadingFirst || moreFor.current === query.key) return
    moreFor.current = query.key
    const next = shown.page + 1
    commit((previous) => ({ ...previous, loadingMore: true }))
    const { token: queryToken, categoryId: category, mediaType: type, search: q } = query
    listInspirations(queryToken, { page: next, categoryId: category, mediaType: type, q }).then(
      (answer) => {
        if (current.current !== query) return
        moreFor.current = null
        const page = normalizeInspirationPage(answer, next)
        commit((previous) => ({
          ...previous,
          items: [...previous.items, ...page.items],
          page: page.page,
          hasMore: page.hasMore,
          loadingMore: false,
        }))
      },
      (failure: unknown) => {
        if (current.current !== query) return
        moreFor.current = null
        commit((previous) => ({ ...previous, loadingMore: false }))
        toast.error(pageErrorMessage(failure, translate('inspirationPage.loadListFailed')))
      },
    )
  }, [commit])

  return { ...state, loadMore }
}

// The categories of the catalog, asked again when the token changes; a
// failure is a notice and leaves the tabs as they were.
export function useInspirationCategories(accessToken: string | undefined): InspirationCategory[] {
  const token = accessToken?.trim() ?? ''
  const [categories, setCategories] = useState<InspirationCategory[]>([])
  useEffect(() => {
    if (token === '') {
      setCategories([])
      return
    }
    let live = true
    listInspirationCategories(token).then(
      (answer) => {
        if (live) setCategories(inspirationCategoriesOf(answer))
      },
      (failure: unknown) => {
        if (live) toast.error(pageErrorMessage(failure, translate('inspirationPage.loadCategoriesFailed')))
      },
    )
    return () => {
      live = false
    }
  }, [token])
  return categories
}

// The trimmed text once typing has paused.
export function useSettledSearch(text: string): string {
  const [settled, setSettled] = useState(text.trim())
  useEffect(() => {
    const trimmed = text.trim()
    const timer = setTimeout(() => setSettled(trimmed), INSPIRATION_SEARCH_DEBOUNCE_MS)
    return () => clearTimeout(timer)
  }, [text])
  return settled
}
