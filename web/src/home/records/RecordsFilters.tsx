import { Search } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { SelectField } from '../form/SelectField'
import { buttonClass, inputClass } from '../form/styles'
import { DateField } from './DateField'

export const STATUS_FILTERS = ['all', 'pending', 'queued', 'running', 'success', 'failed', 'canceled', 'partial_success'] as const

const STATUS_LABEL_KEYS: Record<string, string> = {
  all: 'task.records.allStatus',
  pending: 'task.status.pending',
  queued: 'task.status.queued',
  running: 'task.status.running',
  success: 'task.status.success',
  failed: 'task.status.failed',
  canceled: 'task.status.canceled',
  partial_success: 'task.status.partialSuccess',
}

export interface RecordsFilterState {
  search: string
  status: string
  fromDate: string
  toDate: string
}

interface Props {
  filters: RecordsFilterState
  onSearch: (text: string) => void
  onStatus: (status: string) => void
  onFromDate: (day: string) => void
  onToDate: (day: string) => void
  onReset: () => void
}

export function hasActiveFilter(filters: RecordsFilterState): boolean {
  return filters.search.trim() !== '' || filters.status !== 'all' || filters.fromDate !== '' || filters.toDate !== ''
}

export function RecordsFilters({ filters, onSearch, onStatus, onFromDate, onToDate, onReset }: Props) {
  const { t } = useTranslation()
  return (
    <div className="flex flex-wrap items-end gap-3">
      <label className="flex min-w-56 flex-1 flex-col gap-1">
        <span className="text-xs text-[var(--muted)]">{t('task.records.searchFileLabel')}</span>
        <span className="relative">
          <Search size={14} aria-hidden className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--muted)]" />
          <input
            type="search"
            className={`${inputClass} pl-8`}
            placeholder={t('task.records.searchFilePlaceholder')}
            value={filters.search}
            onChange={(event) => onSearch(event.target.value)}
          />
        </span>
      </label>
      <div className="flex flex-col gap-1">
        <span id="records-status-label" className="text-xs text-[var(--muted)]">
          {t('task.records.statusLabel')}
        </span>
        <div className="w-44">
          <SelectField
            id="records-status"
            labelId="records-status-label"
            placeholder={t('task.records.statusPlaceholder')}
            options={STATUS_FILTERS.map((status) => ({ value: status, label: t(STATUS_LABEL_KEYS[status]) }))}
            value={filters.status}
            onChange={onStatus}
          />
        </div>
      </div>
      <DateField label={t('task.records.dateFromLabel')} value={filters.fromDate} onChange={onFromDate} />
      <DateField label={t('task.records.dateToLabel')} value={filters.toDate} onChange={onToDate} />
      {hasActiveFilter(filters) ? (
        <button type="button" className={buttonClass} onClick={onReset}>
          {t('task.records.resetFilters')}
        </button>
      ) : null}
    </div>
  )
}
