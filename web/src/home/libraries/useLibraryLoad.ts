import { useCallback, useEffect, useRef, useState } from 'react'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'

export interface LibraryLoad {
  // Whether a load has succeeded since the view was shown: the grid stays
  // during later loads, which show "Loading…" beside the title instead.
  loaded: boolean
  loading: boolean
  // The last load's failure text, shown in place of the grid.
  error: string | null
  // Loads again; resolves when the answer has been applied or dropped.
  reload: () => Promise<void>
}

// A library view's lists, loaded whole. Only the answer of the latest load
// is applied, so a slow earlier load (a watch tick, say) never overwrites a
// newer one, and nothing is applied once the view has gone.
export function useLibraryLoad<T>(load: () => Promise<T>, apply: (value: T) => void, failureKey: string): LibraryLoad {
  const [loaded, setLoaded] = useState(false)
  const [loading, setLoading] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const latest = useRef(0)
  const alive = useRef(true)
  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
    }
  }, [])

  const reload = useCallback(async () => {
    const ticket = ++latest.current
    const current = () => alive.current && ticket === latest.current
    setLoading(true)
    try {
      const value = await load()
      if (!current()) return
      apply(value)
      setError(null)
      setLoaded(true)
    } catch (failure) {
      if (!current()) return
      setError(pageErrorMessage(failure, translate(failureKey)))
    } finally {
      if (current()) setLoading(false)
    }
  }, [load, apply, failureKey])

  return { loaded, loading, error, reload }
}
