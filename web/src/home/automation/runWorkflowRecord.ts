// Runs one workflow record node by node and writes every outcome into it.
import type { WorkflowAutomationTaskRow } from '../../shared/commands/types'
import { runAmazonAPlusStep } from './steps/amazonAPlusStep'
import { runDetailImageStep } from './steps/detailImageStep'
import { runMainImageStep } from './steps/mainImageStep'
import { runMainProductVideoStep } from './steps/mainProductVideoStep'
import { runProductCreationStep } from './steps/productCreationStep'
import { runSellingPointConversionStep } from './steps/sellingPointConversionStep'
import { runSpokenCommerceVideoStep } from './steps/spokenCommerceVideoStep'
import type { WorkflowDefinitions } from './workflowConfig'
import {
  shortenWorkflowError,
  workflowFailureText,
  workflowNodeCounts,
  workflowOverallStatus,
  type WorkflowNodeKey,
} from './workflowNodes'
import { WorkflowRun, type WorkflowRunOptions } from './workflowRun'

const STEPS: Record<WorkflowNodeKey, (run: WorkflowRun) => Promise<void>> = {
  product_creation: runProductCreationStep,
  main_image: runMainImageStep,
  detail_image: runDetailImageStep,
  selling_point_conversion: runSellingPointConversionStep,
  amazon_a_plus: runAmazonAPlusStep,
  main_product_video: runMainProductVideoStep,
  spoken_commerce_video: runSpokenCommerceVideoStep,
}

const GENERATION_ORDER: WorkflowNodeKey[] = [
  'main_image',
  'detail_image',
  'selling_point_conversion',
  'amazon_a_plus',
  'main_product_video',
  'spoken_commerce_video',
]

async function runSteps(run: WorkflowRun): Promise<void> {
  if (!run.accessToken.trim()) throw new Error('未登录')
  const only = run.options.onlyNodeKey
  if (only) {
    await STEPS[only](run)
    return
  }
  await STEPS.product_creation(run)
  if (run.node('product_creation')?.status === 'failed') return
  for (const key of GENERATION_ORDER) await STEPS[key](run)
}

function appendedError(earlier: string | null | undefined, failure: unknown): string {
  const text = workflowFailureText(failure)
  const before = earlier?.trim() ?? ''
  return before === '' ? text : `${before}；${text}`
}

// Resolves once the outcome is stored; rejects only when that last write
// fails.
export async function runWorkflowRecord(
  record: WorkflowAutomationTaskRow,
  accessToken: string,
  definitions: WorkflowDefinitions,
  options: WorkflowRunOptions = {},
): Promise<void> {
  const run = new WorkflowRun(record, accessToken, definitions, options)
  try {
    await runSteps(run)
  } catch (failure) {
    // A node cut short stays retryable: "running" in a finished record
    // would never be offered for a re-run.
    const nodes = run.nodes.map((node) =>
      node.status === 'running'
        ? {
            ...node,
            status: 'failed' as const,
            failedTotal: Math.max(1, node.failedTotal),
            errorMessage: shortenWorkflowError(workflowFailureText(failure)),
          }
        : node,
    )
    await run.save({
      nodes,
      status: workflowOverallStatus(nodes),
      ...workflowNodeCounts(nodes),
      errorMessage: appendedError(run.current.errorMessage, failure),
    })
    return
  }
  await run.save({ status: workflowOverallStatus(run.nodes), ...workflowNodeCounts(run.nodes) })
}
