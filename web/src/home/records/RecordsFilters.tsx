import * as Select from '@radix-ui/react-select'
import { Check, ChevronDown, Search } from 'lucide-react'
import { useTranslation } from 'react-i18next'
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
        <Select.Root value={filters.status} onValueChange={onStatus}>
          <Select.Trigger aria-labelledby="records-status-label" className={`${inputClass} flex w-44 items-center justify-between`}>
            <Select.Value placeholder={t('task.records.statusPlaceholder')} />
            <Select.Icon>
              <ChevronDown size={14} aria-hidden />
            </Select.Icon>
          </Select.Trigger>
          <Select.Portal>
            <Select.Content position="popper" sideOffset={4} className="z-[120] rounded-lg border border-[var(--line)] bg-[var(--panel)] text-sm text-[var(--text)] shadow-xl">
              <Select.Viewport className="p-1">
                {STATUS_FILTERS.map((status) => (
                  <Select.Item key={status} value={status} className="flex cursor-pointer items-center justify-between gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)]">
                    <Select.ItemText>{t(STATUS_LABEL_KEYS[status])}</Select.ItemText>
                    <Select.ItemIndicator>
                      <Check size={14} aria-hidden />
                    </Select.ItemIndicator>
                  </Select.Item>
                ))}
              </Select.Viewport>
            </Select.Content>
          </Select.Portal>
        </Select.Root>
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
