// The part of a same-style submission that talks to the native side: the
// product's readiness, then one task or one group, and the report to the
// workspace when there is one.
import { useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { getProductPreparationStatus } from '../../shared/commands/products'
import { openDialog } from '../../shared/commands/shell'
import { createTask, createTaskGroup } from '../../shared/commands/tasks'
import { translate } from '../../shared/i18n'
import { mapPreparationMessage } from '../../shared/messages'
import { chosenPaths, pageErrorMessage } from '../form/fileRules'
import type { TaskInput } from '../tools/taskInput'
import { failureTextOr } from '../useHomeDashboard'
import type { SameStyleWorkspaceContext } from './sameStyleTypes'

// The refusal when the product cannot run yet, if any.
export async function readinessRefusal(productType: string, notReadyKey: string): Promise<string | undefined> {
  let status
  try {
    status = await getProductPreparationStatus(productType)
  } catch {
    return translate('inspirationPage.prepStatusFailed')
  }
  if (status?.status === 'ready') return undefined
  const message = mapPreparationMessage(status?.message ?? '').trim()
  return message !== '' ? message : translate(notReadyKey)
}

export interface SameStyleCreation {
  productType: string
  inputs: TaskInput[]
  accessToken: string
  workspace: SameStyleWorkspaceContext | undefined
  // The label of every created task on the workspace's canvas.
  typeLabel: string
}

export interface SameStyleCreated {
  rootTaskId: string
  count: number
}

// One input is one task; more are one group. The token goes beside the
// inputs, never into them: inputs are stored with the task.
export async function createSameStyleTasks(creation: SameStyleCreation): Promise<SameStyleCreated> {
  const { productType, inputs, accessToken, workspace, typeLabel } = creation
  let rootTaskId: string
  let childIds: string[]
  if (inputs.length === 1) {
    const task = await createTask(productType, inputs[0], accessToken)
    rootTaskId = task.id
    childIds = [task.id]
  } else {
    const group = await createTaskGroup(productType, inputs, accessToken)
    rootTaskId = group.root.id
    childIds = group.children.map((child) => child.id)
  }
  workspace?.onTasksCreated({
    rootTaskId,
    children: childIds.map((taskId) => ({ taskId, typeLabel })),
    placeholderFrame: workspace.getPlaceholderFrame?.(),
  })
  return { rootTaskId, count: inputs.length }
}

export interface SameStyleSubmission {
  // The first refusal of the dialog's own checks, if any.
  refusal: string | undefined
  productType: string
  notReadyKey: string
  // Built only once every check has passed.
  inputs: () => TaskInput[]
  accessToken: string | undefined
  workspace: SameStyleWorkspaceContext | undefined
  typeLabel: string
  createdKey: string
  createdManyKey: string
  onTaskCreated: ((taskId: string) => void) | undefined
  close: () => void
}

// What every same-style dialog does on submit once its form is filled in:
// its checks, the product's readiness, the creation and the one notice of
// the outcome. A refusal or failure keeps the dialog open with its values.
export async function submitSameStyle(submission: SameStyleSubmission): Promise<void> {
  if (submission.refusal) {
    toast.error(submission.refusal)
    return
  }
  const notReady = await readinessRefusal(submission.productType, submission.notReadyKey)
  if (notReady) {
    toast.error(notReady)
    return
  }
  const { workspace } = submission
  try {
    const created = await createSameStyleTasks({
      productType: submission.productType,
      inputs: submission.inputs(),
      accessToken: (submission.accessToken ?? '').trim(),
      workspace,
      typeLabel: submission.typeLabel,
    })
    if (workspace) toast.success(translate('inspirationPage.taskCreatedSuccess'))
    else if (created.count > 1) toast.success(translate(submission.createdManyKey, { count: created.count }))
    else toast.success(translate(submission.createdKey))
    if (!workspace) submission.onTaskCreated?.(created.rootTaskId)
    submission.close()
  } catch (failure) {
    toast.error(failureTextOr(failure, translate('inspirationPage.createTaskFailed')).trim())
  }
}

// A folder field's picker: the chosen folder, or a notice of the failure.
export async function pickFolder(choose: (folder: string) => void): Promise<void> {
  try {
    const chosen = chosenPaths(await openDialog({ directory: true, multiple: false }))
    if (chosen.length > 0) choose(chosen[0])
  } catch (failure) {
    toast.error(pageErrorMessage(failure, translate('inspirationPage.pickDirectoryFailed')))
  }
}

// A submission that runs once at a time: the mark is taken before the first
// await, so a double press or a second Enter sends one request.
export function useGuardedSubmit() {
  const [submitting, setSubmitting] = useState(false)
  const inFlight = useRef(false)
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])
  const run = useCallback(async (work: () => Promise<void>) => {
    if (inFlight.current) return
    inFlight.current = true
    setSubmitting(true)
    try {
      await work()
    } finally {
      inFlight.current = false
      if (mounted.current) setSubmitting(false)
    }
  }, [])
  return { submitting, run }
}
