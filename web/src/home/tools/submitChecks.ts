// What must hold before a task dialog creates anything, in the order the
// person is told about it; the first failure stops the submission.
import type {
  FormValues,
  PreparationStatus,
  ProductDefinition,
  ProductPackageRow,
  ProductPointsRuleRow,
  RuntimeStatus,
} from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapPreparationMessage } from '../../shared/messages'
import { fieldLabel } from '../form/fileRules'
import { countTasksForSubmit, estimatePointsPerTaskOrNone } from '../form/schema'
import { firstMissingField } from '../form/TaskForm'

export interface SubmitContext {
  definition: ProductDefinition | undefined
  values: FormValues
  preparationStatus: PreparationStatus | null
  runtimeStatus: RuntimeStatus | null
  productPackage: ProductPackageRow | undefined
  accessToken: string | undefined
  pointsRules: ProductPointsRuleRow[]
  pointsBalance: number | undefined
}

// A refusal shown in the page's banner, or as an error notice.
export interface Refusal {
  text: string
  where: 'page' | 'toast'
}

export function isCloudProduct(definition: ProductDefinition | undefined): boolean {
  return definition?.executionMode === 'cloud'
}

export function isLocalBlocked(definition: ProductDefinition | undefined, runtime: RuntimeStatus | null): boolean {
  return !isCloudProduct(definition) && (runtime?.state === 'skipped' || runtime?.state === 'failed')
}

function modelKeyOf(values: FormValues): string {
  return typeof values.model_key === 'string' ? values.model_key : ''
}

export interface PointsEstimate {
  // Undefined when the catalog gives no usable cost for the product.
  perTask: number | undefined
  taskCount: number
  total: number | undefined
}

export function pointsEstimateOf(definition: ProductDefinition, values: FormValues, rules: ProductPointsRuleRow[]): PointsEstimate {
  const perTask = estimatePointsPerTaskOrNone(rules, definition.productType, modelKeyOf(values), values)
  const taskCount = countTasksForSubmit(definition, values)
  return { perTask, taskCount, total: perTask === undefined ? undefined : perTask * taskCount }
}

const page = (text: string): Refusal => ({ text, where: 'page' })

export function checkSubmission(context: SubmitContext): Refusal | undefined {
  const { definition, values, preparationStatus, runtimeStatus } = context
  if (!definition) return page(translate('task.dialog.noProduct'))
  const fields = Array.isArray(definition.form?.fields) ? definition.form.fields : []
  const missing = firstMissingField(fields, values)
  if (missing) return page(translate('task.dialog.fillRequiredField', { label: fieldLabel(missing) }))
  if (!preparationStatus) return page(translate('task.dialog.checkingPreparation'))
  if (preparationStatus.status !== 'ready') {
    const message = mapPreparationMessage(preparationStatus.message ?? '')
    return page(message.trim() === '' ? translate('task.dialog.checkingPreparation') : message)
  }
  const cloud = isCloudProduct(definition)
  if (isLocalBlocked(definition, runtimeStatus)) return page(translate('task.dialog.localRuntimeBlocked'))
  if (!cloud && runtimeStatus?.state !== 'ready') {
    const message = runtimeStatus?.message?.trim() ?? ''
    return page(message !== '' ? message : translate('task.dialog.runtimeNotReady'))
  }
  if (!cloud && !context.productPackage) return page(translate('task.dialog.missingPackage'))
  if (cloud && (context.accessToken ?? '').trim() === '') return page(translate('task.dialog.missingAccessToken'))
  if (!cloud) return undefined
  // A product the catalog cannot price is not run as if it were free.
  const estimate = pointsEstimateOf(definition, values, context.pointsRules)
  if (estimate.perTask === undefined || estimate.total === undefined) {
    return { text: translate('task.dialog.pointsEstimateUnavailable'), where: 'toast' }
  }
  const balance = context.pointsBalance ?? 0
  if (estimate.total > balance) {
    return {
      text: translate('task.dialog.insufficientPoints', {
        total: estimate.total,
        taskCount: estimate.taskCount,
        perTask: estimate.perTask,
        balance,
      }),
      where: 'toast',
    }
  }
  return undefined
}
