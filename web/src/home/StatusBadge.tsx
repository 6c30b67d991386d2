import { useTranslation } from 'react-i18next'

type BadgeStyle = 'secondary' | 'warning' | 'success' | 'destructive'

const STATUSES: Record<string, { key: string; style: BadgeStyle }> = {
  pending: { key: 'task.status.pending', style: 'secondary' },
  queued: { key: 'task.status.queued', style: 'warning' },
  running: { key: 'task.status.running', style: 'warning' },
  success: { key: 'task.status.success', style: 'success' },
  failed: { key: 'task.status.failed', style: 'destructive' },
  canceled: { key: 'task.status.canceled', style: 'secondary' },
  partial_success: { key: 'task.status.partialSuccess', style: 'warning' },
}

const STYLE_CLASSES: Record<BadgeStyle, string> = {
  secondary: 'bg-[var(--line)] text-[var(--muted)]',
  warning: 'bg-amber-500/15 text-amber-600 dark:text-amber-400',
  success: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400',
  destructive: 'bg-red-500/15 text-red-600 dark:text-red-400',
}

// A task's status as a small coloured label; a status the page does not know
// is shown as it came.
export function StatusBadge({ status, className = '' }: { status: string; className?: string }) {
  const { t } = useTranslation()
  const known = STATUSES[status]
  const style = known?.style ?? 'secondary'
  return (
    <span
      data-status={status}
      className={`inline-flex shrink-0 items-center rounded-full px-2 py-0.5 text-xs font-medium ${STYLE_CLASSES[style]} ${className}`}
    >
      {known ? t(known.key) : status}
    </span>
  )
}
