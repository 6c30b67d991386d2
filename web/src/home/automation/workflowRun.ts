// The state of one workflow record while it runs: its nodes, counts and
// product, written back to the native side after every change, and the
// frame every generation step runs in.
import { updateWorkflowAutomationTask } from '../../shared/commands/automation'
import { getLibraryProduct } from '../../shared/commands/library'
import { getProductPreparationStatus } from '../../shared/commands/products'
import type { LibraryProduct, ProductDefinition, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import { parseWorkflowConfig, type WorkflowAutomationConfig, type WorkflowDefinitions } from './workflowConfig'
import {
  WORKFLOW_NODE_SECTIONS,
  normalizeWorkflowNodes,
  shortenWorkflowError,
  workflowFailureText,
  type WorkflowGenerationNodeKey,
  type WorkflowNodeKey,
  type WorkflowNodeState,
} from './workflowNodes'

// A node's own failure: recorded in the node, and the run goes on with the
// next node. Anything else thrown inside a step ends the run.
export class WorkflowNodeFailure extends Error {
  constructor(
    message: string,
    readonly failedTotal = 1,
  ) {
    super(message)
    this.name = 'WorkflowNodeFailure'
  }
}

export function nodeFailure(prefix: string, failure: unknown, failedTotal = 1): WorkflowNodeFailure {
  return new WorkflowNodeFailure(`${prefix}${workflowFailureText(failure)}`, failedTotal)
}

export interface WorkflowRunOptions {
  onlyNodeKey?: WorkflowNodeKey
  forceRerunNodeKey?: WorkflowNodeKey
}

type RecordChange = Partial<
  Pick<
    WorkflowAutomationTaskRow,
    'status' | 'executedNodes' | 'failedNodes' | 'productId' | 'productName' | 'productBaseImagePath' | 'errorMessage'
  >
> & { nodes?: WorkflowNodeState[] }

const NOT_CREATED = '商品尚未创建，无法执行该节点'

export class WorkflowRun {
  readonly config: WorkflowAutomationConfig
  nodes: WorkflowNodeState[]
  private record: WorkflowAutomationTaskRow
  product: LibraryProduct | null = null

  constructor(
    given: WorkflowAutomationTaskRow,
    readonly accessToken: string,
    readonly definitions: WorkflowDefinitions,
    readonly options: WorkflowRunOptions = {},
  ) {
    this.record = { ...given }
    this.config = parseWorkflowConfig(given.configJson)
    this.nodes = normalizeWorkflowNodes(given.nodesStateJson, given.productId)
  }

  get current(): Readonly<WorkflowAutomationTaskRow> {
    return this.record
  }

  node(key: WorkflowNodeKey): WorkflowNodeState | undefined {
    return this.nodes.find((node) => node.key === key)
  }

  isFinished(node: WorkflowNodeState): boolean {
    if (node.key === this.options.forceRerunNodeKey) return false
    return node.status === 'success' || node.status === 'failed'
  }

  // The record as given, overlaid with the run's values and the change; the
  // run then holds what was written.
  async save(change: RecordChange = {}): Promise<void> {
    const { nodes, ...fields } = change
    const next: WorkflowAutomationTaskRow = {
      ...this.record,
      ...fields,
      nodesStateJson: JSON.stringify(nodes ?? this.nodes),
      updatedAt: Date.now(),
    }
    await updateWorkflowAutomationTask(next)
    this.record = next
    this.nodes = normalizeWorkflowNodes(next.nodesStateJson, next.productId)
  }

  private withNode(key: WorkflowNodeKey, patch: Partial<WorkflowNodeState>): WorkflowNodeState[] {
    return this.nodes.map((node) => {
      if (node.key !== key) return node
      const next = { ...node, ...patch }
      if (patch.errorMessage === undefined) delete next.errorMessage
      return next
    })
  }

  async startNode(key: WorkflowNodeKey): Promise<void> {
    await this.save({ nodes: this.withNode(key, { status: 'running', generatedTotal: 0, failedTotal: 0 }) })
  }

  async skipNode(key: WorkflowNodeKey): Promise<void> {
    await this.save({ nodes: this.withNode(key, { status: 'skipped' }) })
  }

  async succeedNode(key: WorkflowNodeKey, generatedTotal: number, change: RecordChange = {}): Promise<void> {
    await this.save({
      ...change,
      nodes: this.withNode(key, { status: 'success', generatedTotal, failedTotal: 0 }),
      executedNodes: this.record.executedNodes + 1,
    })
  }

  async failNode(key: WorkflowNodeKey, text: string, failedTotal = 1): Promise<void> {
    await this.save({
      nodes: this.withNode(key, {
        status: 'failed',
        generatedTotal: 0,
        failedTotal,
        errorMessage: shortenWorkflowError(text),
      }),
      executedNodes: this.record.executedNodes + 1,
      failedNodes: this.record.failedNodes + 1,
    })
  }

  // Children's results: any success makes the node succeed; only when none
  // succeeded and some failed does the fallback text become its error.
  async finishNodeFromChildren(key: WorkflowNodeKey, ok: number, bad: number, fallback: string): Promise<void> {
    const failedOnly = ok === 0 && bad > 0
    await this.save({
      nodes: this.withNode(key, {
        status: ok > 0 ? 'success' : 'failed',
        generatedTotal: ok,
        failedTotal: bad,
        errorMessage: failedOnly ? shortenWorkflowError(fallback) : undefined,
      }),
      executedNodes: this.record.executedNodes + 1,
      failedNodes: this.record.failedNodes + (failedOnly ? 1 : 0),
    })
  }

  // The product the record names, read again: a product deleted meanwhile
  // must not receive tasks or canvas items.
  async loadProduct(): Promise<LibraryProduct | null> {
    const id = this.record.productId.trim()
    this.product = id === '' ? null : await getLibraryProduct(id)
    return this.product
  }

  // The frame of every generation node: missing, off, done, no product or
  // not configured end the step before any work; the work's own failures
  // fail the node, everything else ends the run.
  async runGenerationNode<K extends WorkflowGenerationNodeKey>(
    key: K,
    notConfigured: string,
    work: (section: NonNullable<WorkflowAutomationConfig[(typeof WORKFLOW_NODE_SECTIONS)[K]]>, product: LibraryProduct, definition: ProductDefinition) => Promise<void>,
  ): Promise<void> {
    const node = this.node(key)
    if (!node) return
    if (!node.enabled) {
      if (node.status !== 'skipped') await this.skipNode(key)
      return
    }
    if (this.isFinished(node)) return
    const product = await this.loadProduct()
    if (!product) {
      await this.failNode(key, NOT_CREATED)
      return
    }
    const section = this.config[WORKFLOW_NODE_SECTIONS[key]]
    const definition = this.definitions[WORKFLOW_NODE_SECTIONS[key]]
    if (!section || !definition) {
      await this.failNode(key, notConfigured)
      return
    }
    await this.startNode(key)
    try {
      await work(section as NonNullable<WorkflowAutomationConfig[(typeof WORKFLOW_NODE_SECTIONS)[K]]>, product, definition)
    } catch (failure) {
      if (!(failure instanceof WorkflowNodeFailure)) throw failure
      await this.failNode(key, failure.message, failure.failedTotal)
    }
  }

  // A product type that is not ready fails the node; a status that cannot
  // be read ends the run.
  async requireReady(productType: string, notReadyText: (status: string) => string, failedTotal = 1): Promise<void> {
    const answer: { status?: unknown } | null = await getProductPreparationStatus(productType)
    const status = typeof answer?.status === 'string' && answer.status.trim() !== '' ? answer.status : 'unknown'
    if (status !== 'ready') throw new WorkflowNodeFailure(notReadyText(status), failedTotal)
  }
}
