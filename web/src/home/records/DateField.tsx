import { useMemo, useRef, useState, type KeyboardEvent } from 'react'
import * as Popover from '@radix-ui/react-popover'
import { CalendarDays, ChevronLeft, ChevronRight } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { currentLanguage } from '../../shared/i18n/languages'
import { buttonClass, focusRing } from '../form/styles'

interface Props {
  label: string
  value: string // "yyyy-MM-dd", or empty for no date
  onChange: (value: string) => void
}

const pad = (value: number) => String(value).padStart(2, '0')

export function dayText(day: Date): string {
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`
}

export function parseDayText(text: string): Date | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text)
  if (!match) return undefined
  const day = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
  return Number.isNaN(day.getTime()) ? undefined : day
}

function addDays(day: Date, count: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + count)
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
}

// The six weeks shown for a month, starting on Monday.
export function monthGrid(year: number, month: number): Date[] {
  const first = new Date(year, month, 1)
  const offset = (first.getDay() + 6) % 7
  const start = addDays(first, -offset)
  return Array.from({ length: 42 }, (_, index) => addDays(start, index))
}

const KEY_STEPS: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }

// A single date in a pop-over: a month grid of buttons, arrow keys to move.
export function DateField({ label, value, onChange }: Props) {
  const { t } = useTranslation()
  const chosen = parseDayText(value)
  const [open, setOpen] = useState(false)
  const [focusDay, setFocusDay] = useState<Date>(() => chosen ?? new Date())
  const gridRef = useRef<HTMLDivElement>(null)
  const locale = currentLanguage()
  const monthFormat = useMemo(() => new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' }), [locale])
  const dayFormat = useMemo(() => new Intl.DateTimeFormat(locale, { dateStyle: 'full' }), [locale])
  const weekdayFormat = useMemo(() => new Intl.DateTimeFormat(locale, { weekday: 'narrow' }), [locale])
  const weekdays = monthGrid(2024, 0).slice(0, 7) // 2024-01-01 is a Monday

  const openChange = (next: boolean) => {
    if (next) setFocusDay(chosen ?? new Date())
    setOpen(next)
  }

  const moveTo = (day: Date) => {
    setFocusDay(day)
    requestAnimationFrame(() => {
      gridRef.current?.querySelector<HTMLButtonElement>(`[data-day="${dayText(day)}"]`)?.focus()
    })
  }

  const onGridKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = KEY_STEPS[event.key]
    if (step === undefined) return
    event.preventDefault()
    moveTo(addDays(focusDay, step))
  }

  const pick = (day: Date) => {
    onChange(dayText(day))
    setOpen(false)
  }

  const year = focusDay.getFullYear()
  const month = focusDay.getMonth()
  const previousMonth = new Date(year, month - 1, 1)
  const nextMonth = new Date(year, month + 1, 1)
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-[var(--muted)]">{label}</span>
      <Popover.Root open={open} onOpenChange={openChange}>
        <Popover.Trigger asChild>
          <button type="button" className={`${buttonClass} w-36 justify-start`} aria-label={`${label}: ${value === '' ? t('task.records.selectDate') : value}`}>
            <CalendarDays size={14} aria-hidden />
            {value === '' ? t('task.records.selectDate') : value}
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            sideOffset={6}
            align="start"
            className="z-[120] w-72 rounded-xl border border-[var(--line)] bg-[var(--panel)] p-3 text-sm text-[var(--text)] shadow-xl"
            onOpenAutoFocus={(event) => {
              event.preventDefault()
              moveTo(focusDay)
            }}
          >
            <div className="mb-2 flex items-center justify-between">
              <button type="button" className={`${buttonClass} px-1.5`} aria-label={monthFormat.format(previousMonth)} onClick={() => setFocusDay(previousMonth)}>
                <ChevronLeft size={14} aria-hidden />
              </button>
              <span className="font-medium" aria-live="polite">
                {monthFormat.format(focusDay)}
              </span>
              <button type="button" className={`${buttonClass} px-1.5`} aria-label={monthFormat.format(nextMonth)} onClick={() => setFocusDay(nextMonth)}>
                <ChevronRight size={14} aria-hidden />
              </button>
            </div>
            <div className="grid grid-cols-7 gap-1 text-center text-xs text-[var(--muted)]" aria-hidden>
              {weekdays.map((day) => (
                <span key={day.getDay()}>{weekdayFormat.format(day)}</span>
              ))}
            </div>
            <div ref={gridRef} role="grid" aria-label={monthFormat.format(focusDay)} className="mt-1 grid grid-cols-7 gap-1" onKeyDown={onGridKey}>
              {monthGrid(year, month).map((day) => {
                const inMonth = day.getMonth() === month
                const isChosen = chosen !== undefined && sameDay(day, chosen)
                const isFocus = sameDay(day, focusDay)
                return (
                  <button
                    key={dayText(day)}
                    type="button"
                    role="gridcell"
                    data-day={dayText(day)}
                    tabIndex={isFocus ? 0 : -1}
                    aria-selected={isChosen}
                    aria-label={dayFormat.format(day)}
                    className={`h-8 rounded-md ${isChosen ? 'bg-[var(--accent)] text-white' : 'hover:bg-[var(--accent-soft)]'} ${inMonth ? '' : 'text-[var(--muted)] opacity-60'} ${focusRing}`}
                    onClick={() => pick(day)}
                  >
                    {day.getDate()}
                  </button>
                )
              })}
            </div>
            {value !== '' ? (
              <div className="mt-2 flex justify-end">
                <button
                  type="button"
                  className={buttonClass}
                  onClick={() => {
                    onChange('')
                    setOpen(false)
                  }}
                >
                  {t('productWorkspace.shared.clear')}
                </button>
              </div>
            ) : null}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </div>
  )
}
