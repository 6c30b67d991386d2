import { Trans, useTranslation } from 'react-i18next'
import type { PointsEstimate } from './submitChecks'

// What a cloud run will cost: "—" where the catalog gives no usable cost.
export function PointsSummary({ estimate }: { estimate: PointsEstimate }) {
  const { t } = useTranslation()
  const perTask = estimate.perTask === undefined ? '—' : String(estimate.perTask)
  const total = estimate.total === undefined ? '—' : String(estimate.total)
  return (
    <div className="flex flex-col text-sm" data-testid="points-summary">
      <span>
        <strong className="text-base">{perTask}</strong> {t('task.dialog.pointsPerTaskUnit')}
      </span>
      <span className="text-[var(--muted)]">
        <Trans
          i18nKey="task.dialog.tasksTotal"
          values={{ count: estimate.taskCount, total }}
          components={[<strong key="count" className="text-[var(--text)]" />, <strong key="total" className="text-[var(--text)]" />]}
        />
      </span>
    </div>
  )
}
