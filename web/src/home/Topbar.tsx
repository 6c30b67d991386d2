import { Moon, Sun } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'
import type { AuthSession } from '../shared/cloud/session'
import type { RuntimeStatus, Task, TaskSummaryCounts } from '../shared/commands/types'
import type { Theme } from '../shared/theme'
import { LanguageSwitcher } from '../shared/ui/LanguageSwitcher'
import { LocalizedImage } from '../shared/ui/LocalizedImage'
import { AccountMenu } from './AccountMenu'
import { CreditsPill } from './CreditsPill'
import { RuntimeEngineMenu } from './RuntimeEngineMenu'
import { TaskMenu } from './TaskMenu'

interface Props {
  session: AuthSession
  theme: Theme
  onToggleTheme: () => void
  runtimeStatus: RuntimeStatus | null
  runtimeRetrying: boolean
  onRetryRuntime: () => void
  onRuntimeStatusChange: (status: RuntimeStatus) => void
  tasks: Task[]
  taskSummary: TaskSummaryCounts | null
  onSelectTask: (task: Task) => void
  onViewAllTasks: () => void
  onOpenWorkspaceFolder: () => void
  onSignOut: () => void
}

export function Topbar(props: Props) {
  const { t } = useTranslation()
  return (
    <header className="flex h-14 shrink-0 items-center gap-3 border-b border-[var(--line)] bg-[var(--panel)] px-4">
      <LocalizedImage name="logo.svg" alt={t('common.appName')} className="h-8 w-auto" />
      <div className="flex-1" />
      <RuntimeEngineMenu
        status={props.runtimeStatus}
        retrying={props.runtimeRetrying}
        onRetry={props.onRetryRuntime}
        onStatusChange={props.onRuntimeStatusChange}
      />
      <TaskMenu
        tasks={props.tasks}
        summary={props.taskSummary}
        onSelectTask={props.onSelectTask}
        onViewAll={props.onViewAllTasks}
      />
      <CreditsPill session={props.session} />
      <LanguageSwitcher />
      <button
        type="button"
        aria-pressed={props.theme === 'dark'}
        aria-label={t('common.darkTheme')}
        onClick={props.onToggleTheme}
        className={`inline-flex h-9 w-9 items-center justify-center rounded-lg border border-[var(--line)] bg-[var(--panel)] text-[var(--text)] hover:border-[var(--accent)] ${FOCUS_RING}`}
      >
        {props.theme === 'dark' ? <Sun size={16} aria-hidden /> : <Moon size={16} aria-hidden />}
      </button>
      <AccountMenu
        session={props.session}
        onOpenWorkspaceFolder={props.onOpenWorkspaceFolder}
        onSignOut={props.onSignOut}
      />
    </header>
  )
}
