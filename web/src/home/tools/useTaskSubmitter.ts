import { useCallback, useRef, useState } from 'react'
import { toast } from 'sonner'
import type {
  FormValues,
  PreparationStatus,
  ProductDefinition,
  ProductPackageRow,
  ProductPointsRuleRow,
  RuntimeStatus,
  Task,
} from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { failureTextOr } from '../useHomeDashboard'
import { createSubmission } from './batchInputs'
import { checkSubmission } from './submitChecks'
import { buildTaskInput } from './taskInput'

export interface SubmitterOptions {
  definition: ProductDefinition | undefined
  values: FormValues
  preparationStatus: PreparationStatus | null
  runtimeStatus: RuntimeStatus | null
  productPackage: ProductPackageRow | undefined
  accessToken: string | undefined
  pointsBalance: number | undefined
  pointsRules: ProductPointsRuleRow[]
  setError: (error: string | null) => void
  refreshDashboard: () => Promise<void>
  // The created task or group root, for the owner to select.
  onCreated: (task: Task) => void
  // After the dashboard was refreshed: the owner resets the form and closes.
  onFinished: () => void
}

export interface TaskSubmitter {
  submitting: boolean
  submitTask: () => Promise<void>
}

// Refusals that concern credits or a video's length are notices; any other
// failure stays in the page's banner.
function isNoticeFailure(text: string): boolean {
  return text.includes('积分') || text.includes('视频时长须在')
}

export function useTaskSubmitter(options: SubmitterOptions): TaskSubmitter {
  const [submitting, setSubmitting] = useState(false)
  // Taken before any check or await: a second click or Enter that lands
  // before the next render must not start a second submission.
  const inFlight = useRef(false)
  const latest = useRef(options)
  latest.current = options

  const submitTask = useCallback(async () => {
    if (inFlight.current) return
    inFlight.current = true
    const current = latest.current
    try {
      current.setError(null)
      const refusal = checkSubmission({
        definition: current.definition,
        values: current.values,
        preparationStatus: current.preparationStatus,
        runtimeStatus: current.runtimeStatus,
        productPackage: current.productPackage,
        accessToken: current.accessToken,
        pointsRules: current.pointsRules,
        pointsBalance: current.pointsBalance,
      })
      if (refusal) {
        if (refusal.where === 'toast') toast.error(refusal.text)
        else current.setError(refusal.text)
        return
      }
      const definition = current.definition as ProductDefinition
      setSubmitting(true)
      const token = current.accessToken?.trim() ? current.accessToken.trim() : null
      const created = await createSubmission(definition, buildTaskInput(definition, current.values, token), token)
      current.onCreated(created)
      // The dashboard's refresh also reads the profile, so the credits shown
      // follow what the task cost.
      await current.refreshDashboard().catch(() => undefined)
      current.onFinished()
    } catch (failure) {
      const text = failureTextOr(failure, translate('task.dialog.createFailed'))
      if (isNoticeFailure(text)) toast.error(text)
      else current.setError(text)
    } finally {
      inFlight.current = false
      setSubmitting(false)
    }
  }, [])

  return { submitting, submitTask }
}
