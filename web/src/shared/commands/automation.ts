import { call } from './bridge'
import type { WorkflowAutomationTaskRow } from './types'

// Rows always carry texts for the product's name and base image.
export function normalizeAutomationRow(row: WorkflowAutomationTaskRow): WorkflowAutomationTaskRow {
  return { ...row, productName: row.productName ?? '', productBaseImagePath: row.productBaseImagePath ?? '' }
}

export const listWorkflowAutomationTasks = async () =>
  (await call<WorkflowAutomationTaskRow[]>('list_workflow_automation_tasks')).map(normalizeAutomationRow)

export const getWorkflowAutomationTask = async (id: string) => {
  const row = await call<WorkflowAutomationTaskRow | null>('get_workflow_automation_task', { payload: { id } })
  return row ? normalizeAutomationRow(row) : null
}

export const tryClaimWorkflowAutomationTask = async () => {
  const row = await call<WorkflowAutomationTaskRow | null>('try_claim_workflow_automation_task')
  return row ? normalizeAutomationRow(row) : null
}

export const createWorkflowAutomationTasks = async (tasks: WorkflowAutomationTaskRow[]): Promise<void> => {
  await call('create_workflow_automation_tasks', { payload: { tasks } })
}

// With `expectedStatus` the record is written only while its stored status
// is still that one; otherwise the command refuses with
// "app_state_workflow_task_changed" and nothing changes.
export const updateWorkflowAutomationTask = async (task: WorkflowAutomationTaskRow, expectedStatus?: string): Promise<void> => {
  await call('update_workflow_automation_task', { payload: { task, expectedStatus } })
}

export function isWorkflowTaskChanged(failure: unknown): boolean {
  return typeof failure === 'string' && failure.trim() === 'app_state_workflow_task_changed'
}

export function normalizeQueuedRunningCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0
}

export const countWorkflowAutomationQueuedRunningTasks = async () =>
  normalizeQueuedRunningCount(await call<unknown>('count_workflow_automation_queued_running_tasks'))

// Whoever changes automation records says so with this window event (no
// payload); the sidebar badge and the automation list reload on it.
export const WORKFLOW_AUTOMATION_UPDATED_EVENT = 'quorvel:workflow-automation-updated'

export function announceWorkflowAutomationUpdated(): void {
  window.dispatchEvent(new Event(WORKFLOW_AUTOMATION_UPDATED_EVENT))
}
