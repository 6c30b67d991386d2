import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { SelectField } from '../form/SelectField'
import { buttonClass, focusRing, inputClass } from '../form/styles'
import { PAGE_SIZES, jumpTarget, pageButtons } from './pager'

interface Props {
  total: number
  page: number
  totalPages: number
  pageSize: number
  onPage: (page: number) => void
  onPageSize: (size: number) => void
}

export function RecordsPager({ total, page, totalPages, pageSize, onPage, onPageSize }: Props) {
  const { t } = useTranslation()
  const [jumpText, setJumpText] = useState(String(page))
  // The jump box follows the shown page.
  useEffect(() => setJumpText(String(page)), [page])

  const jump = () => {
    const target = jumpTarget(jumpText, totalPages)
    if (target === undefined) {
      toast.error(translate('task.records.invalidPageNumber'))
      return
    }
    setJumpText(String(target))
    onPage(target)
  }

  return (
    <nav aria-label={t('task.records.paginationAria')} className="flex flex-wrap items-center justify-between gap-3 text-sm">
      <span className="text-[var(--muted)]">{t('task.records.paginationSummary', { total, page, totalPages })}</span>
      <div className="flex flex-wrap items-center gap-2">
        <span id="records-per-page-label">{t('task.records.perPage')}</span>
        <div className="w-28">
          <SelectField
            id="records-per-page"
            labelId="records-per-page-label"
            placeholder=""
            options={PAGE_SIZES.map((size) => ({ value: String(size), label: t('task.records.perPageCount', { count: size }) }))}
            value={String(pageSize)}
            onChange={(value) => onPageSize(Number(value))}
          />
        </div>
        <button type="button" className={buttonClass} disabled={page <= 1} onClick={() => onPage(page - 1)}>
          {t('task.records.prevPage')}
        </button>
        {pageButtons(totalPages, page).map((entry, index) =>
          entry === 'gap' ? (
            <span key={`gap-${index}`} aria-hidden className="px-1 text-[var(--muted)]">
              …
            </span>
          ) : (
            <button
              key={entry}
              type="button"
              aria-current={entry === page ? 'page' : undefined}
              className={`min-w-8 rounded-lg px-2 py-1.5 ${entry === page ? 'bg-[var(--accent)] text-white' : 'hover:bg-[var(--accent-soft)]'} ${focusRing}`}
              onClick={() => onPage(entry)}
            >
              {entry}
            </button>
          ),
        )}
        <button type="button" className={buttonClass} disabled={page >= totalPages} onClick={() => onPage(page + 1)}>
          {t('task.records.nextPage')}
        </button>
        <div className="w-16">
          <input
            type="text"
            inputMode="numeric"
            className={inputClass}
            aria-label={t('task.records.goToPageAria')}
            placeholder={t('task.records.pageNumberPlaceholder')}
            value={jumpText}
            onChange={(event) => setJumpText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') jump()
            }}
          />
        </div>
        <button type="button" className={buttonClass} onClick={jump}>
          {t('task.records.goToPage')}
        </button>
      </div>
    </nav>
  )
}
