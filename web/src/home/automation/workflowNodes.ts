// The two documents a workflow automation record carries (its configuration
// and its node list) and what the view and the runner derive from them. The
// record's texts come from the native side, which stores whatever a page
// once wrote, so every reader here takes malformed text calmly.
import type { LibraryProduct, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { fileNameOf } from '../taskDisplay'

export const WORKFLOW_NODE_KEYS = [
  'product_creation',
  'main_image',
  'detail_image',
  'selling_point_conversion',
  'amazon_a_plus',
  'main_product_video',
  'spoken_commerce_video',
] as const

export type WorkflowNodeKey = (typeof WORKFLOW_NODE_KEYS)[number]
export type WorkflowGenerationNodeKey = Exclude<WorkflowNodeKey, 'product_creation'>

export const WORKFLOW_GENERATION_NODE_KEYS = WORKFLOW_NODE_KEYS.filter(
  (key): key is WorkflowGenerationNodeKey => key !== 'product_creation',
)

export const WORKFLOW_NODE_STATUSES = ['pending', 'running', 'success', 'failed', 'skipped'] as const
export type WorkflowNodeStatus = (typeof WORKFLOW_NODE_STATUSES)[number]

export const WORKFLOW_RECORD_STATUSES = [
  'queued',
  'running',
  'completed_success',
  'completed_partial',
  'completed_failed',
] as const
export type WorkflowRecordStatus = (typeof WORKFLOW_RECORD_STATUSES)[number]
export type WorkflowCompletedStatus = Exclude<WorkflowRecordStatus, 'queued' | 'running'>

export interface WorkflowNodeState {
  key: WorkflowNodeKey
  enabled: boolean
  status: WorkflowNodeStatus
  generatedTotal: number
  failedTotal: number
  errorMessage?: string
}

// Which section of the configuration document (`configJson`) holds each
// generation node's settings; a section is present only when its node is on.
export const WORKFLOW_NODE_SECTIONS = {
  main_image: 'mainImage',
  detail_image: 'detailImage',
  selling_point_conversion: 'sellingPointConversion',
  amazon_a_plus: 'amazonAPlus',
  main_product_video: 'mainProductVideo',
  spoken_commerce_video: 'spokenCommerceVideo',
} as const satisfies Record<WorkflowGenerationNodeKey, string>

export type WorkflowSectionName = (typeof WORKFLOW_NODE_SECTIONS)[WorkflowGenerationNodeKey]

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isNodeKey(value: unknown): value is WorkflowNodeKey {
  return typeof value === 'string' && (WORKFLOW_NODE_KEYS as readonly string[]).includes(value)
}

function isNodeStatus(value: unknown): value is WorkflowNodeStatus {
  return typeof value === 'string' && (WORKFLOW_NODE_STATUSES as readonly string[]).includes(value)
}

function countOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0
}

function parsedNodeList(text: string | null | undefined): unknown[] {
  if (typeof text !== 'string' || text.trim() === '') return []
  try {
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

function nodeOf(entry: Record<string, unknown>, key: WorkflowNodeKey): WorkflowNodeState {
  const node: WorkflowNodeState = {
    key,
    enabled: key === 'product_creation' || entry.enabled === true,
    status: isNodeStatus(entry.status) ? entry.status : 'pending',
    generatedTotal: countOf(entry.generatedTotal),
    failedTotal: countOf(entry.failedTotal),
  }
  if (typeof entry.errorMessage === 'string' && entry.errorMessage !== '') node.errorMessage = entry.errorMessage
  return node
}

// The node list of a record in the fixed order: unknown keys and later
// repeats dropped, missing generation nodes left out, and product creation
// always there and on (done already when the record names a product).
export function normalizeWorkflowNodes(nodesStateJson: string | null | undefined, productId: string | null | undefined): WorkflowNodeState[] {
  const found = new Map<WorkflowNodeKey, WorkflowNodeState>()
  for (const entry of parsedNodeList(nodesStateJson)) {
    if (!isRecord(entry) || !isNodeKey(entry.key) || found.has(entry.key)) continue
    found.set(entry.key, nodeOf(entry, entry.key))
  }
  if (!found.has('product_creation')) {
    const hasProduct = (productId?.trim() ?? '') !== ''
    found.set('product_creation', {
      key: 'product_creation',
      enabled: true,
      status: hasProduct ? 'success' : 'pending',
      generatedTotal: hasProduct ? 1 : 0,
      failedTotal: 0,
    })
  }
  return WORKFLOW_NODE_KEYS.flatMap((key) => {
    const node = found.get(key)
    return node ? [node] : []
  })
}

export function recordWorkflowNodes(record: Pick<WorkflowAutomationTaskRow, 'nodesStateJson' | 'productId'>) {
  return normalizeWorkflowNodes(record.nodesStateJson, record.productId)
}

export function workflowOverallStatus(nodes: readonly WorkflowNodeState[]): WorkflowCompletedStatus {
  const enabled = nodes.filter((node) => node.enabled)
  if (enabled.every((node) => node.status === 'success')) return 'completed_success'
  if (enabled.every((node) => node.status === 'failed')) return 'completed_failed'
  return 'completed_partial'
}

export function workflowNodeCounts(nodes: readonly WorkflowNodeState[]): { executedNodes: number; failedNodes: number } {
  const enabled = nodes.filter((node) => node.enabled)
  return {
    executedNodes: enabled.filter((node) => node.status === 'success' || node.status === 'failed').length,
    failedNodes: enabled.filter((node) => node.status === 'failed').length,
  }
}

// The nodes of a new record: product creation waits, every node with a
// section waits, the others are skipped.
export function initialWorkflowNodes(config: Partial<Record<WorkflowSectionName, unknown>>): WorkflowNodeState[] {
  return WORKFLOW_NODE_KEYS.map((key) => {
    const enabled = key === 'product_creation' || isRecord(config[WORKFLOW_NODE_SECTIONS[key]])
    return { key, enabled, status: enabled ? 'pending' : 'skipped', generatedTotal: 0, failedTotal: 0 }
  })
}

export const WORKFLOW_ERROR_MAX_CODE_POINTS = 2000
export const UNKNOWN_WORKFLOW_ERROR = '未知错误'

// Node errors are stored in the record and shown in a table row: one line,
// bounded, and never cut inside a character made of two UTF-16 units.
export function shortenWorkflowError(text: string | null | undefined): string {
  const oneLine = (text ?? '').replace(/\s+/g, ' ').trim()
  if (oneLine === '') return UNKNOWN_WORKFLOW_ERROR
  const codePoints = Array.from(oneLine)
  if (codePoints.length <= WORKFLOW_ERROR_MAX_CODE_POINTS) return oneLine
  return `${codePoints.slice(0, WORKFLOW_ERROR_MAX_CODE_POINTS).join('')}…`
}

// "The text" of a failure: a command rejects with its text itself, an error
// raised inside the page carries its message.
export function workflowFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  if (failure === null || failure === undefined) return ''
  return String(failure)
}

// What the automation view knows of a record's product: absent while it is
// being loaded, null when it was not found.
export type WorkflowProductLookup = ReadonlyMap<string, LibraryProduct | null>

export function workflowRecordDisplayName(
  record: Pick<WorkflowAutomationTaskRow, 'productName' | 'productId' | 'sourceImagePath'>,
  products: WorkflowProductLookup,
): string {
  const own = record.productName?.trim() ?? ''
  if (own !== '') return own
  const productId = record.productId?.trim() ?? ''
  if (productId !== '') {
    const product = products.get(productId)
    const loadedName = product?.name?.trim() ?? ''
    if (loadedName !== '') return loadedName
    if (product === undefined) return translate('workflowAutomation.loadingProductInfo')
    if (product === null) return translate('workflowAutomation.productDeleted')
  }
  const sourcePath = record.sourceImagePath?.trim() ?? ''
  const source = fileNameOf(sourcePath) || sourcePath || '—'
  return translate('workflowAutomation.pendingImport', { source })
}
