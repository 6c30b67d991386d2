// Following the tasks a workflow node created: each gets a placeholder on
// the product's canvas, is waited for, and then takes its place there or is
// marked failed. Canvas changes go through the stored-snapshot road, so a
// cloud synchronisation writing the same document meanwhile is not undone.
import { POLL_INTERVALS_MS, WORKFLOW_TASK_WAIT_ROUNDS } from '../../shared/commands/polls'
import { getTask, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task, TaskGroup } from '../../shared/commands/types'
import {
  appendSnapshotPlaceholders,
  completeSnapshotPlaceholder,
  dedupeSnapshotItems,
  failSnapshotPlaceholder,
  updateStoredSnapshot,
} from '../../shared/workspaceSnapshot'
import { taskOutputPath } from '../taskDisplay'

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

function isDone(task: Task | null): boolean {
  if (!task) return false
  if (task.status === 'failed' || task.status === 'canceled') return true
  if (task.status === 'success' || task.status === 'partial_success') return taskOutputPath(task) !== undefined
  return false
}

// Polls the task until it ends; a success counts as ended only once its
// output file is known. A failing read of the task ends the run.
export async function waitForWorkflowTask(taskId: string): Promise<Task | null> {
  for (let round = 0; round < WORKFLOW_TASK_WAIT_ROUNDS; round += 1) {
    await syncCloudTasks().catch(() => undefined)
    const task = await getTask(taskId)
    if (isDone(task)) return task
    await pause(POLL_INTERVALS_MS.automationTaskWait)
  }
  return getTask(taskId).catch(() => null)
}

function succeededOutput(task: Task | null): string | undefined {
  if (!task || (task.status !== 'success' && task.status !== 'partial_success')) return undefined
  return taskOutputPath(task)
}

export interface FollowedChild {
  taskId: string
  label: string
}

export interface FollowResult {
  ok: number
  bad: number
}

// Placeholders for every child at once, then each child in turn.
export async function followWorkflowChildren(
  productId: string,
  parentTaskId: string,
  children: readonly FollowedChild[],
): Promise<FollowResult> {
  const placeholders = children.map((child, index) => ({
    parentTaskId,
    childTaskId: child.taskId,
    typeLabel: child.label || `生成中${index + 1}`,
  }))
  await updateStoredSnapshot(productId, (text) => appendSnapshotPlaceholders(text, placeholders))
  let ok = 0
  let bad = 0
  for (const [index, child] of children.entries()) {
    const output = succeededOutput(await waitForWorkflowTask(child.taskId))
    if (output !== undefined) {
      ok += 1
      const label = placeholders[index].typeLabel
      await updateStoredSnapshot(productId, (text) =>
        dedupeSnapshotItems(completeSnapshotPlaceholder(text, child.taskId, output, label)),
      )
    } else {
      bad += 1
      await updateStoredSnapshot(productId, (text) => failSnapshotPlaceholder(text, child.taskId))
    }
  }
  return { ok, bad }
}

export function followWorkflowGroup(productId: string, group: TaskGroup, labelOf: (index: number) => string) {
  const children = group.children.map((child, index) => ({ taskId: child.id, label: labelOf(index) }))
  return followWorkflowChildren(productId, group.root.id, children)
}

// One task is its own parent and child.
export function followWorkflowTask(productId: string, task: Task, label: string): Promise<FollowResult> {
  return followWorkflowChildren(productId, task.id, [{ taskId: task.id, label }])
}
