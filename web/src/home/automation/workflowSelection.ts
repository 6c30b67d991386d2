// Which main image types, detail screens or A+ modules a node makes: the
// cloud's option list, then either the AI plan's answer or the values the
// user ticked, in the order the tasks are created.
import type { PlanRequest } from '../../shared/commands/analysis'
import { fetchProductOption } from '../../shared/commands/products'
import type { LibraryProduct } from '../../shared/commands/types'
import {
  clampWorkflowCount,
  keepPlannedValues,
  knownConfiguredValues,
  normalizeWorkflowOptions,
  orderSelection,
  type WorkflowMode,
  type WorkflowOption,
} from './workflowConfig'
import { WorkflowNodeFailure, nodeFailure } from './workflowRun'

// A list that cannot be fetched is empty: the node then says so itself.
export async function workflowOptionList(accessToken: string, optionKey: string): Promise<WorkflowOption[]> {
  try {
    return normalizeWorkflowOptions(await fetchProductOption(accessToken, optionKey))
  } catch {
    return []
  }
}

export interface SelectionTexts {
  noPlan: string
  planFailurePrefix: string
  manualEmpty: string
}

export interface SelectionRequest {
  accessToken: string
  product: LibraryProduct
  platform: string
  options: WorkflowOption[]
  section: { mode: WorkflowMode; smartCount?: number }
  configuredValues: unknown
  plan: (request: PlanRequest) => Promise<{ values: string[] }>
  texts: SelectionTexts
}

async function plannedValues(request: SelectionRequest): Promise<string[]> {
  const { accessToken, product, platform, options, section, plan, texts } = request
  const count = clampWorkflowCount(section.smartCount ?? 1)
  try {
    const answer = await plan({
      accessToken,
      platform,
      productName: product.name,
      sellingPoints: product.sellingPoints,
      productImagePath: product.baseImagePath,
      candidates: options.map(({ value, label }) => ({ value, label })),
      planCount: count,
    })
    const kept = keepPlannedValues(answer?.values, options, count)
    if (kept.length === 0) throw new WorkflowNodeFailure(texts.noPlan)
    return kept
  } catch (failure) {
    throw nodeFailure(texts.planFailurePrefix, failure)
  }
}

export async function selectWorkflowValues(request: SelectionRequest): Promise<string[]> {
  const { options, section, configuredValues, texts } = request
  if (section.mode === 'smart') {
    const planned = await plannedValues(request)
    return orderSelection(planned, planned, options)
  }
  const chosen = knownConfiguredValues(configuredValues, options)
  if (chosen.length === 0) throw new WorkflowNodeFailure(texts.manualEmpty)
  return orderSelection(chosen, [], options)
}
