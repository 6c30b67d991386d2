import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { SelectField } from '../form/SelectField'
import { buttonClass, focusRing, inputClass } from '../form/styles'
import { jumpTarget, pageButtons } from './pager'
import type { PagedList } from './usePagedList'

// The texts of one list's pager, as translation keys.
export interface PagerTexts {
  aria: string
  summary: string
  perPage: string
  // Takes `count`, the size.
  sizeLabel: string
  prev: string
  next: string
  // The jump box, for lists that offer one.
  jump?: { aria: string; placeholder: string; button: string; onInvalid: () => void }
}

interface Props {
  // Names the per-page select's label, unique on the page.
  id: string
  texts: PagerTexts
  sizes: readonly number[]
  total: number
  page: number
  totalPages: number
  pageSize: number
  onPage: (page: number) => void
  onPageSize: (size: number) => void
}

interface PageStepsProps {
  page: number
  totalPages: number
  onPage: (page: number) => void
  prev: string
  next: string
}

// Previous, the page buttons with "…" for the pages left out, and next.
export function PageSteps({ page, totalPages, onPage, prev, next }: PageStepsProps) {
  return (
    <>
      <button type="button" className={buttonClass} disabled={page <= 1} onClick={() => onPage(page - 1)}>
        {prev}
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
        {next}
      </button>
    </>
  )
}

// The one pager of the home page's lists: a summary, the page size, previous
// and next, and every page up to nine, else the first, the last and the shown
// page ± 2 with "…" between.
export function Pager({ id, texts, sizes, total, page, totalPages, pageSize, onPage, onPageSize }: Props) {
  const { t } = useTranslation()
  const [jumpText, setJumpText] = useState(String(page))
  // The jump box follows the shown page.
  useEffect(() => setJumpText(String(page)), [page])

  const jump = () => {
    if (!texts.jump) return
    const target = jumpTarget(jumpText, totalPages)
    if (target === undefined) {
      texts.jump.onInvalid()
      return
    }
    setJumpText(String(target))
    onPage(target)
  }

  const labelId = `${id}-per-page-label`
  return (
    <nav aria-label={t(texts.aria)} className="flex flex-wrap items-center justify-between gap-3 text-sm">
      <span className="text-[var(--muted)]">{t(texts.summary, { total, page, totalPages })}</span>
      <div className="flex flex-wrap items-center gap-2">
        <span id={labelId}>{t(texts.perPage)}</span>
        <div className="w-28">
          <SelectField
            id={`${id}-per-page`}
            labelId={labelId}
            placeholder=""
            options={sizes.map((size) => ({ value: String(size), label: t(texts.sizeLabel, { count: size }) }))}
            value={String(pageSize)}
            onChange={(value) => onPageSize(Number(value))}
          />
        </div>
        <PageSteps page={page} totalPages={totalPages} onPage={onPage} prev={t(texts.prev)} next={t(texts.next)} />
        {texts.jump && (
          <>
            <div className="w-16">
              <input
                type="text"
                inputMode="numeric"
                className={inputClass}
                aria-label={t(texts.jump.aria)}
                placeholder={t(texts.jump.placeholder)}
                value={jumpText}
                onChange={(event) => setJumpText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') jump()
                }}
              />
            </div>
            <button type="button" className={buttonClass} onClick={jump}>
              {t(texts.jump.button)}
            </button>
          </>
        )}
      </div>
    </nav>
  )
}

interface ListPagerProps {
  id: string
  texts: PagerTexts
  sizes: readonly number[]
  // The filtered count the pages are made of.
  total: number
  paged: Pick<PagedList<unknown>, 'page' | 'totalPages' | 'pageSize' | 'setPage' | 'setPageSize'>
}

// The pager of a list paged in the page by `usePagedList`.
export function ListPager({ id, texts, sizes, total, paged }: ListPagerProps) {
  return (
    <Pager
      id={id}
      texts={texts}
      sizes={sizes}
      total={total}
      page={paged.page}
      totalPages={paged.totalPages}
      pageSize={paged.pageSize}
      onPage={paged.setPage}
      onPageSize={paged.setPageSize}
    />
  )
}
