// The one road from a dialog's submit button to created tasks: its checks
// in its order, then `create_task` or `create_task_group`, then the page is
// told (it adds the cards, closes the dialogs and refreshes the balance)
// and the dialog's notice is shown. A second press while one runs does
// nothing: the guard is taken before the first await, not through state a
// render later.
import { useRef, useState } from 'react'
import { toast } from 'sonner'
import { createTask, createTaskGroup } from '../../../shared/commands/tasks'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'
import type { Rect } from '../../canvas/scene/geometry'
import type { WorkspaceTasksCreated } from '../../featureDialogs'
import { createSubmitGuard, runOrderedChecks } from '../../tools/orderedChecks'
import { featureChecks, type FeatureCheck } from './submission'
import { useDialogOpening } from './useDialogOpening'

export interface PlannedTask {
  input: Record<string, unknown>
  // The card's and the task list's name for it.
  label: string
}

export interface FeatureSubmission {
  productType: string
  accessToken: string | null | undefined
  checks: readonly FeatureCheck[]
  // One task, or one group with a child per entry, in this order.
  creates: 'task' | 'group'
  // Built only once every check held.
  tasks: () => PlannedTask[]
  // The success notice, given how many tasks were made.
  notice: (count: number) => string
  // Shown when the command fails without a text of its own.
  failureKey: string
  // The video dialogs put their card where the canvas says.
  getPlaceholderFrame?: () => Rect | null
}

export interface FeatureSubmitOptions {
  open: boolean
  productKey: string | null | undefined
  onTasksCreated: (created: WorkspaceTasksCreated) => void
}

async function created(submission: FeatureSubmission, planned: PlannedTask[]): Promise<WorkspaceTasksCreated> {
  const token = submission.accessToken?.trim() || null
  if (submission.creates === 'task') {
    const [only] = planned
    const task = await createTask(submission.productType, only.input, token)
    return { rootTaskId: task.id, children: [{ taskId: task.id, typeLabel: only.label }] }
  }
  const group = await createTaskGroup(
    submission.productType,
    planned.map((task) => task.input),
    token,
  )
  return {
    rootTaskId: group.root.id,
    children: group.children.map((child, index) => ({ taskId: child.id, typeLabel: planned[index]?.label ?? '' })),
  }
}

export function useFeatureSubmit({ open, productKey, onTasksCreated }: FeatureSubmitOptions) {
  const guard = useRef(createSubmitGuard())
  const opening = useDialogOpening(open, productKey)
  const [submitting, setSubmitting] = useState(false)

  const submit = (submission: FeatureSubmission) =>
    guard.current.run(async () => {
      const taken = opening.take()
      // Where the card goes is read at the press, before the selection can move.
      const frame = submission.getPlaceholderFrame ? (submission.getPlaceholderFrame() ?? null) : undefined
      setSubmitting(true)
      try {
        const refusal = await runOrderedChecks(featureChecks(submission.checks))
        // Closed or moved to another product meanwhile: what was checked
        // belongs to a state that is gone, so nothing is created.
        if (!opening.isCurrent(taken)) return
        if (refusal) {
          if (refusal.tone === 'info') toast.info(refusal.text)
          else toast.error(refusal.text)
          return
        }
        const planned = submission.tasks()
        if (planned.length === 0 || (submission.creates === 'task' && planned.length !== 1)) {
          toast.error(translate(submission.failureKey))
          return
        }
        let made: WorkspaceTasksCreated
        try {
          made = await created(submission, planned)
        } catch (failure) {
          toast.error(mapNativeError(failure, translate(submission.failureKey)))
          return
        }
        // The tasks exist and are paid for: the page is told even when the
        // dialog was closed while they were being made.
        onTasksCreated(frame === undefined ? made : { ...made, placeholderFrame: frame })
        toast.success(submission.notice(made.children.length))
      } finally {
        setSubmitting(false)
      }
    })

  return { submitting, submit }
}
