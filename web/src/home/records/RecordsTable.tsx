import type { KeyboardEvent, RefObject } from 'react'
import * as Checkbox from '@radix-ui/react-checkbox'
import { Check, ChevronDown, ChevronRight, Minus } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import type { Task } from '../../shared/commands/types'
import { focusRing } from '../form/styles'
import { StatusBadge } from '../StatusBadge'
import {
  fileNameOf,
  formatTaskTime,
  groupSummaryText,
  isGroupRoot,
  taskInputPath,
  taskPointsShown,
  taskProgressPercent,
} from '../taskDisplay'

export type CheckState = boolean | 'indeterminate'

// Checked when all are selected, empty when none, mixed otherwise.
export function checkStateOf(ids: string[], selection: ReadonlySet<string>): CheckState {
  const selected = ids.filter((id) => selection.has(id)).length
  if (selected === 0 || ids.length === 0) return false
  return selected === ids.length ? true : 'indeterminate'
}

interface Props {
  tasks: Task[]
  rowIds: string[]
  expanded: ReadonlySet<string>
  childrenOf: Readonly<Record<string, Task[]>>
  loadingChildren: ReadonlySet<string>
  selection: ReadonlySet<string>
  selectedTaskId: string | null
  scrollRef: RefObject<HTMLDivElement | null>
  onToggleGroup: (task: Task) => void
  onOpen: (task: Task) => void
  onSelect: (ids: string[], checked: boolean) => void
}

function productText(task: Task): string {
  const name = typeof task.productName === 'string' ? task.productName.trim() : ''
  return name !== '' ? name : task.productType
}

function TriCheck({ state, label, onChange }: { state: CheckState; label: string; onChange: (checked: boolean) => void }) {
  return (
    <Checkbox.Root
      checked={state}
      aria-label={label}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => event.stopPropagation()}
      onCheckedChange={(checked) => onChange(checked === true)}
      className={`flex size-4 items-center justify-center rounded border border-[var(--line)] data-[state=checked]:bg-[var(--accent)] data-[state=indeterminate]:bg-[var(--accent)] ${focusRing}`}
    >
      <Checkbox.Indicator>
        {state === 'indeterminate' ? <Minus size={12} className="text-white" aria-hidden /> : <Check size={12} className="text-white" aria-hidden />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  )
}

export function RecordsTable(props: Props) {
  const { tasks, rowIds, expanded, childrenOf, loadingChildren, selection, selectedTaskId, scrollRef } = props
  const { onToggleGroup, onOpen, onSelect } = props
  const { t } = useTranslation()

  const executionText = (task: Task) => {
    if (task.executorType !== 'cloud') return t('task.records.executorLocal')
    return `${t('task.records.executorCloud')} · ${t('task.records.pointsSpent', { count: taskPointsShown(task) })}`
  }

  const inputCell = (task: Task) => {
    if (isGroupRoot(task)) return <span className="text-[var(--muted)]">{groupSummaryText(task)}</span>
    const path = taskInputPath(task)
    return path ? (
      <span className="block truncate" title={path}>
        {fileNameOf(path)}
      </span>
    ) : (
      '—'
    )
  }

  const activate = (task: Task) => (isGroupRoot(task) ? onToggleGroup(task) : onOpen(task))
  const onRowKey = (task: Task) => (event: KeyboardEvent<HTMLTableRowElement>) => {
    if (event.target !== event.currentTarget) return
    if (event.key !== 'Enter' && event.key !== ' ') return
    event.preventDefault()
    activate(task)
  }

  const row = (task: Task, child: boolean) => {
    const group = !child && isGroupRoot(task)
    const loaded = childrenOf[task.id] ?? []
    const coveredIds = group ? [task.id, ...(expanded.has(task.id) ? loaded.map((entry) => entry.id) : [])] : [task.id]
    const isOpen = expanded.has(task.id)
    return (
      <tr
        key={task.id}
        tabIndex={0}
        aria-expanded={group ? isOpen : undefined}
        data-task-id={task.id}
        className={`cursor-pointer border-t border-[var(--line)] hover:bg-[var(--accent-soft)] ${task.id === selectedTaskId ? 'bg-[var(--accent-soft)]' : ''} ${focusRing}`}
        onClick={() => activate(task)}
        onKeyDown={onRowKey(task)}
      >
        <td className="w-8 px-2 py-2">
          {group ? (
            <button
              type="button"
              className={`rounded p-0.5 ${focusRing}`}
              aria-label={isOpen ? t('task.records.collapseSubtasksAria') : t('task.records.expandSubtasksAria')}
              onClick={(event) => {
                event.stopPropagation()
                onToggleGroup(task)
              }}
              onKeyDown={(event) => event.stopPropagation()}
            >
              {isOpen ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
            </button>
          ) : null}
        </td>
        <td className="w-8 px-2 py-2">
          <TriCheck
            state={checkStateOf(coveredIds, selection)}
            label={child ? t('task.records.selectChildTaskAria', { id: task.id }) : t('task.records.selectTaskAria', { id: task.id })}
            onChange={(checked) => onSelect(coveredIds, checked)}
          />
        </td>
        <td className={`max-w-48 truncate px-2 py-2 ${child ? 'pl-8' : ''}`}>
          {child ? t('task.records.childItem', { name: productText(task) }) : productText(task)}
        </td>
        <td className="max-w-64 px-2 py-2">{inputCell(task)}</td>
        <td className="px-2 py-2">
          <StatusBadge status={task.status} />
        </td>
        <td className="px-2 py-2 whitespace-nowrap">{executionText(task)}</td>
        <td className="px-2 py-2 whitespace-nowrap">{formatTaskTime(task.createdAt)}</td>
        <td className="px-2 py-2 tabular-nums">{taskProgressPercent(task)}%</td>
      </tr>
    )
  }

  return (
    <div ref={scrollRef} className="max-h-[60vh] overflow-auto rounded-xl border border-[var(--line)] bg-[var(--panel)]">
      <table className="w-full min-w-[860px] text-left text-sm">
        <thead className="sticky top-0 bg-[var(--panel)] text-xs text-[var(--muted)]">
          <tr>
            <th className="w-8 px-2 py-2" />
            <th className="w-8 px-2 py-2">
              <TriCheck
                state={checkStateOf(rowIds, selection)}
                label={t('task.records.selectAllPageAria')}
                onChange={(checked) => onSelect(rowIds, checked)}
              />
            </th>
            <th className="px-2 py-2 font-medium">{t('task.records.colProduct')}</th>
            <th className="px-2 py-2 font-medium">{t('task.records.colInputFile')}</th>
            <th className="px-2 py-2 font-medium">{t('task.records.colStatus')}</th>
            <th className="px-2 py-2 font-medium">{t('task.records.colExecution')}</th>
            <th className="px-2 py-2 font-medium">{t('task.records.colCreatedAt')}</th>
            <th className="px-2 py-2 font-medium">{t('task.records.colProgress')}</th>
          </tr>
        </thead>
        <tbody>
          {tasks.flatMap((task) => {
            const rows = [row(task, false)]
            if (!expanded.has(task.id)) return rows
            if (loadingChildren.has(task.id)) {
              rows.push(
                <tr key={`${task.id}-loading`}>
                  <td colSpan={8} className="px-2 py-2 pl-10 text-[var(--muted)]">
                    {t('task.records.loadingChildren')}
                  </td>
                </tr>,
              )
              return rows
            }
            for (const child of childrenOf[task.id] ?? []) rows.push(row(child, true))
            return rows
          })}
        </tbody>
      </table>
    </div>
  )
}
