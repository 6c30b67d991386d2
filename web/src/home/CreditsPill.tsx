import { Coins } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'
import type { AuthSession } from '../shared/cloud/session'
import { HoverPanel } from './HoverPanel'

// Whole credits in the interface language's digits and grouping; "—" while
// the cloud has not said.
export function formatCredits(amount: unknown, language: string): string {
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return '—'
  return new Intl.NumberFormat(language, { maximumFractionDigits: 0 }).format(amount)
}

// The browser tests read the balance from here whichever form the pill has.
const TEST_ID = 'credits-pill'

const PILL = 'inline-flex h-9 items-center gap-2 rounded-full border border-[var(--line)] bg-[var(--panel)] px-3 text-sm text-[var(--text)]'

export function CreditsPill({ session }: { session: Pick<AuthSession, 'pointsBalance' | 'points'> }) {
  const { t, i18n } = useTranslation()
  const balance = formatCredits(session.pointsBalance, i18n.language)
  const content = (
    <>
      <Coins size={16} aria-hidden className="text-amber-500" />
      <span className="font-semibold tabular-nums">{balance}</span>
      <span className="text-[var(--muted)]">{t('common.points')}</span>
    </>
  )
  const title = t('topbar.pointsBalanceTitle')
  // Named by the short label, not the tooltip: "Credits: 1,500".
  const name = `${t('common.points')}: ${balance}`
  if (!session.points) {
    return (
      <span className={PILL} title={title} role="group" aria-label={name} data-testid={TEST_ID}>
        {content}
      </span>
    )
  }
  const { membership, recharge } = session.points
  return (
    <span className="contents" data-testid={TEST_ID}>
      <HoverPanel
        trigger={content}
        triggerLabel={name}
        triggerTitle={title}
        triggerClassName={`${PILL} hover:border-[var(--accent)] ${FOCUS_RING}`}
        contentLabel={title}
        contentClassName="w-56"
      >
        <dl className="flex flex-col gap-2">
          <div className="flex items-center justify-between gap-4">
            <dt className="text-[var(--muted)]">{t('topbar.membershipPoints')}</dt>
            <dd className="font-medium tabular-nums">{formatCredits(membership, i18n.language)}</dd>
          </div>
          <div className="flex items-center justify-between gap-4">
            <dt className="text-[var(--muted)]">{t('topbar.rechargePoints')}</dt>
            <dd className="font-medium tabular-nums">{formatCredits(recharge, i18n.language)}</dd>
          </div>
        </dl>
      </HoverPanel>
    </span>
  )
}
