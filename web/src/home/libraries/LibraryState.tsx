import { useTranslation } from 'react-i18next'
import type { LibraryLoad } from './useLibraryLoad'

interface Props {
  load: LibraryLoad
  total: number
  shown: number
  // Text keys: nothing in the library at all, and nothing passing the filters.
  emptyKey: string
  filteredEmptyKey: string
}

const NOTE = 'p-8 text-center text-sm text-[var(--muted)]'

// What a library grid shows in place of its cards, if anything: the load's
// failure, the first load, an empty library or a filter that keeps nothing.
export function LibraryState({ load, total, shown, emptyKey, filteredEmptyKey }: Props) {
  const { t } = useTranslation()
  if (load.error !== null) {
    return (
      <p role="alert" className="p-8 text-center text-sm text-red-600">
        {load.error}
      </p>
    )
  }
  if (!load.loaded) return <p className={NOTE}>{t('common.loading')}</p>
  if (total === 0) return <p className={NOTE}>{t(emptyKey)}</p>
  if (shown === 0) return <p className={NOTE}>{t(filteredEmptyKey)}</p>
  return null
}

// Whether the grid itself is shown rather than a state.
export function showsGrid(load: LibraryLoad, shown: number): boolean {
  return load.error === null && load.loaded && shown > 0
}
