import { useTranslation } from 'react-i18next'
import type { PreparationProgress } from '../../shared/commands/types'
import { mapPreparationMessage } from '../../shared/messages'
import { formatByteSize } from '../taskDisplay'

const PHASE_KEYS: Record<string, string> = {
  workflow: 'task.preparationPhase.workflow',
  python_packages: 'task.preparationPhase.pythonPackages',
  models: 'task.preparationPhase.models',
  custom_nodes: 'task.preparationPhase.customNodes',
  restart_runtime: 'task.preparationPhase.restartRuntime',
  completed: 'task.preparationPhase.completed',
  canceled: 'task.preparationPhase.canceled',
  failed: 'task.preparationPhase.failed',
}

export function phaseLabelKey(phase: string): string {
  return PHASE_KEYS[phase] ?? 'task.preparationPhase.idle'
}

// Never narrower than 8 %, so a run that just started still shows a bar, and
// never wider than its track when a run reports more steps than it planned.
export function progressBarPercent(progress: Pick<PreparationProgress, 'completedSteps' | 'totalSteps'>): number {
  return Math.min(100, Math.max(8, Math.round((progress.completedSteps / Math.max(1, progress.totalSteps)) * 100)))
}

const SHOWN_LOG_LINES = 4

export function PreparationPanel({ progress }: { progress: PreparationProgress }) {
  const { t } = useTranslation()
  const failed = progress.phase === 'failed'
  const percent = progressBarPercent(progress)
  const logs = Array.isArray(progress.logs) ? progress.logs.slice(-SHOWN_LOG_LINES) : []
  return (
    <section aria-live="polite" className="flex flex-col gap-2 rounded-xl border border-[var(--line)] bg-[var(--bg)] p-3 text-sm">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium">{t(phaseLabelKey(progress.phase))}</span>
        <span className="tabular-nums text-[var(--muted)]">
          {progress.completedSteps}/{progress.totalSteps}
        </span>
      </div>
      <p className="text-[var(--muted)]">{mapPreparationMessage(progress.message ?? '')}</p>
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-label={t(phaseLabelKey(progress.phase))}
        className="h-2 overflow-hidden rounded-full bg-[var(--line)]"
      >
        <div className={`h-full rounded-full ${failed ? 'bg-red-500' : 'bg-[var(--accent)]'}`} style={{ width: `${percent}%` }} />
      </div>
      {progress.currentItem ? <p className="text-xs text-[var(--muted)]">{t('task.dialog.currentItem', { item: progress.currentItem })}</p> : null}
      {typeof progress.totalBytes === 'number' ? (
        <p className="text-xs text-[var(--muted)]">
          {t('task.dialog.downloadProgress', {
            downloaded: formatByteSize(progress.downloadedBytes),
            total: formatByteSize(progress.totalBytes),
          })}
        </p>
      ) : null}
      {logs.length > 0 ? (
        <ul className="flex flex-col gap-0.5 font-mono text-xs text-[var(--muted)]">
          {logs.map((line, index) => (
            <li key={`${index}-${line}`} className="truncate">
              {mapPreparationMessage(line)}
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  )
}
