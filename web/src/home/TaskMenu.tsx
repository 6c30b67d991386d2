import { Image as ImageIcon, Layers, ListTodo } from 'lucide-react'
import { useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'
import { fileAddress } from '../shared/commands/bridge'
import { TASK_MENU_IMAGE_EXTENSIONS, validateTaskFiles } from '../shared/commands/tasks'
import type { Task, TaskSummaryCounts } from '../shared/commands/types'
import { HoverPanel, HoverPanelClose } from './HoverPanel'
import { StatusBadge } from './StatusBadge'
import { fileNameOf, formatTaskTime, groupSummaryText, isGroupRoot, isImagePath, taskInputPath } from './taskDisplay'

interface Props {
  tasks: Task[]
  summary: TaskSummaryCounts | null
  onSelectTask: (task: Task) => void
  onViewAll: () => void
}

// The top bar's view of the task counts; all 0 until a summary is loaded.
export function topbarSummary(summary: TaskSummaryCounts | null) {
  return {
    total: summary?.total ?? 0,
    completed: summary?.success ?? 0,
    running: summary?.running ?? 0,
    queued: summary?.queued ?? 0,
    pending: summary?.pending ?? 0,
    failed: summary?.failed ?? 0,
  }
}

function thumbnailCandidate(task: Task): string | undefined {
  if (isGroupRoot(task)) return undefined
  const path = taskInputPath(task)
  return path && isImagePath(path) ? path : undefined
}

// Which of the recent tasks' input pictures exist, asked once per change of
// the list rather than once per row.
function useExistingThumbnails(tasks: Task[]): Set<string> {
  const candidates = useMemo(
    () => [...new Set(tasks.map(thumbnailCandidate).filter((path): path is string => path !== undefined))],
    [tasks],
  )
  const listKey = candidates.join('\n')
  const [existing, setExisting] = useState<Set<string>>(() => new Set())
  useEffect(() => {
    const paths = listKey === '' ? [] : listKey.split('\n')
    if (paths.length === 0) {
      setExisting(new Set())
      return
    }
    let live = true
    validateTaskFiles(paths, TASK_MENU_IMAGE_EXTENSIONS).then(
      (entries) => {
        if (live) setExisting(new Set(entries.map((entry) => entry.path)))
      },
      () => {
        if (live) setExisting(new Set())
      },
    )
    return () => {
      live = false
    }
  }, [listKey])
  return existing
}

function TaskThumbnail({ task, existing }: { task: Task; existing: Set<string> }) {
  const [broken, setBroken] = useState(false)
  const path = thumbnailCandidate(task)
  const box = 'flex h-10 w-10 shrink-0 items-center justify-center overflow-hidden rounded-md bg-[var(--accent-soft)] text-[var(--accent)]'
  if (isGroupRoot(task)) {
    return (
      <span className={box}>
        <Layers size={18} aria-hidden />
      </span>
    )
  }
  if (!path || !existing.has(path) || broken) {
    return (
      <span className={box}>
        <ImageIcon size={18} aria-hidden />
      </span>
    )
  }
  return (
    <span className={box}>
      <img src={fileAddress(path)} alt="" className="h-full w-full object-cover" onError={() => setBroken(true)} />
    </span>
  )
}

function TaskRow({ task, existing, onSelect }: { task: Task; existing: Set<string>; onSelect: () => void }) {
  const name = (typeof task.productName === 'string' ? task.productName.trim() : '') || task.productType
  const inputPath = taskInputPath(task)
  const detail = isGroupRoot(task) ? groupSummaryText(task) : inputPath ? fileNameOf(inputPath) : ''
  return (
    <li>
      <HoverPanelClose asChild>
        <button
          type="button"
          onClick={onSelect}
          className={`flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-[var(--accent-soft)] ${FOCUS_RING}`}
        >
          <TaskThumbnail task={task} existing={existing} />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate font-medium">{name}</span>
            <span className="text-xs text-[var(--muted)]">{formatTaskTime(task.createdAt)}</span>
            {detail && (
              <span className="truncate text-xs text-[var(--muted)]" title={isGroupRoot(task) ? undefined : inputPath}>
                {detail}
              </span>
            )}
          </span>
          <StatusBadge status={task.status} />
        </button>
      </HoverPanelClose>
    </li>
  )
}

export function TaskMenu({ tasks, summary, onSelectTask, onViewAll }: Props) {
  const { t } = useTranslation()
  const counts = topbarSummary(summary)
  const active = counts.running + counts.queued + counts.pending
  const sorted = useMemo(() => [...tasks].sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0)), [tasks])
  const existing = useExistingThumbnails(tasks)

  return (
    <HoverPanel
      triggerClassName={`relative inline-flex h-9 items-center gap-2 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 text-sm text-[var(--text)] hover:border-[var(--accent)] ${FOCUS_RING}`}
      trigger={
        <>
          <ListTodo size={16} aria-hidden />
          <span>{t('topbar.taskCenter')}</span>
          {active > 0 && (
            <span className="min-w-5 rounded-full bg-[var(--accent)] px-1.5 text-center text-xs font-semibold leading-5 text-white">
              {active}
            </span>
          )}
        </>
      }
      contentLabel={t('topbar.recentTasksTitle')}
      contentClassName="w-96"
    >
      <div className="flex flex-col gap-2">
        <div>
          <h2 className="text-sm font-semibold">{t('topbar.recentTasksTitle')}</h2>
          <p className="text-xs text-[var(--muted)]">{t('topbar.recentTasksHint')}</p>
        </div>
        {sorted.length === 0 ? (
          <p className="py-6 text-center text-sm text-[var(--muted)]">{t('topbar.noTasks')}</p>
        ) : (
          <ul className="flex max-h-96 flex-col gap-0.5 overflow-y-auto p-1">
            {sorted.map((task) => (
              <TaskRow key={task.id} task={task} existing={existing} onSelect={() => onSelectTask(task)} />
            ))}
          </ul>
        )}
        <HoverPanelClose asChild>
          <button
            type="button"
            onClick={onViewAll}
            className={`rounded-lg border border-[var(--line)] px-3 py-2 text-sm hover:border-[var(--accent)] ${FOCUS_RING}`}
          >
            {t('topbar.viewMoreTasks')}
          </button>
        </HoverPanelClose>
      </div>
    </HoverPanel>
  )
}
