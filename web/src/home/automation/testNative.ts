// For tests: the native side as the workflow runner sees it, kept in memory
// over the recording bridge. Records, products, snapshots and tasks behave
// as the commands do (a stale expected status or snapshot text is refused
// with its code); a test scripts the cloud's answers and how each task ends.
import type { CommandArgs } from '../../shared/commands/bridge'
import { recordingBridge } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition, Task, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import { workflowDefinitionsOf, type WorkflowAutomationConfig } from './workflowConfig'
import { initialWorkflowNodes } from './workflowNodes'

export const TOKEN = 'tok-secret-123'

type Payload = Record<string, unknown>
type Answer = (payload: Payload) => unknown

// How a created task ends: its status once it is read `afterReads` times.
export interface TaskEnding {
  status: 'success' | 'failed'
  afterReads?: number
  // A success whose output file is not known yet for this many reads.
  outputAfterReads?: number
}

const definition = (productType: string, fields: ProductDefinition['form'] = { fields: [] }): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  form: fields,
})

export const DEFINITIONS = workflowDefinitionsOf([
  definition('cloud.product_set_image'),
  definition('cloud.product_detail_image'),
  definition('cloud.selling_point_conversion_image'),
  definition('cloud.amazon_a_plus_image'),
  definition('cloud.product_image_video'),
  definition('cloud.spoken_commerce_video', {
    fields: [
      { key: 'model_gender', label: 'Gender', type: 'select', options: [{ value: 'female', label: '女性' }] },
      { key: 'model_age_stage', label: 'Age', type: 'select', options: [{ value: 'adult', label: ' ' }] },
    ],
  }),
])

export const FULL_CONFIG: WorkflowAutomationConfig = {
  mainImage: {
    enabled: true,
    platformId: 'amazon',
    modelKey: 'm-img',
    language: 'English',
    imageRatio: '3:4',
    mode: 'smart',
    smartCount: 3,
  },
  detailImage: {
    enabled: true,
    platformId: 'amazon',
    modelKey: 'seedream-4',
    language: 'English',
    unifiedImageRatio: '3:4',
    mode: 'manual',
    detailTypeValues: ['d2', 'd1'],
  },
  sellingPointConversion: {
    enabled: true,
    conversionCount: 5,
    modelKey: 'm-sp',
    generationLanguage: 'English',
    platformId: 'amazon',
    aspectRatio: '1:1',
  },
  amazonAPlus: { enabled: true, modelKey: 'm-ap', language: 'English', aspectRatio: '1:1', mode: 'manual', moduleValues: ['a1'] },
  mainProductVideo: {
    enabled: true,
    modelKey: 'vidu-q2-pro-fast',
    generationLanguage: 'English',
    resolution: '720p',
    ratio: '9:16',
    durationSeconds: 12,
    narrationEnabled: 'true',
    subtitlesEnabled: 'false',
    compositionModuleValues: ['s2', 'ghost', 's1'],
  },
  spokenCommerceVideo: {
    enabled: true,
    modelKey: 'm-sc',
    modelGender: 'female',
    modelSkinTone: '',
    modelAgeStage: 'adult',
    modelRace: 'asian',
    generationLanguage: 'English',
    resolution: '720p',
    ratio: '9:16',
    durationSeconds: 10,
  },
}

export function queuedRecord(
  id: string,
  config: WorkflowAutomationConfig | string = FULL_CONFIG,
  fields: Partial<WorkflowAutomationTaskRow> = {},
): WorkflowAutomationTaskRow {
  const configJson = typeof config === 'string' ? config : JSON.stringify(config)
  const parsed = typeof config === 'string' ? {} : config
  return {
    id,
    batchId: 'batch-1',
    sourceImagePath: `/photos/${id}.png`,
    productId: '',
    productName: '',
    productBaseImagePath: '',
    status: 'queued',
    configJson,
    nodesStateJson: JSON.stringify(initialWorkflowNodes(parsed)),
    executedNodes: 0,
    failedNodes: 0,
    errorMessage: null,
    createdAt: 1,
    updatedAt: 1,
    ...fields,
  }
}

export const OPTION_LISTS: Record<string, { value: string; label: string }[]> = {
  main_image_types: [
    { value: 't1', label: 'White background' },
    { value: 't2', label: 'Scene' },
    { value: 't3', label: '' },
    { value: 't4', label: 'Unused' },
  ],
  detail_image_types: [
    { value: 'd1', label: 'Size' },
    { value: 'd2', label: 'Material' },
  ],
  amazon_a_plus_modules: [{ value: 'a1', label: 'Hero' }],
  main_video_types: [
    { value: 's1', label: 'Open' },
    { value: 's2', label: 'Spin' },
  ],
}

export function fakeNative() {
  const records = new Map<string, WorkflowAutomationTaskRow>()
  const products = new Map<string, LibraryProduct>()
  const snapshots = new Map<string, string>()
  const tasks = new Map<string, { task: Task; ending: TaskEnding; reads: number }>()
  const saved: WorkflowAutomationTaskRow[] = []
  let nextTask = 0
  let nextProduct = 0

  // What a test may change.
  const script = {
    analysis: { productName: ' Steel Mug ', sellingPoints: 'Keeps hot；Dishwasher safe;; ；' } as unknown,
    sellingPoints: undefined as string | undefined,
    plan: ['t3', 'nope', 't1', 't2', 't1'] as string[],
    readiness: {} as Record<string, string>,
    // The task of input number n (from 0) of a product type ends so.
    ending: ((): TaskEnding => ({ status: 'success' })) as (productType: string, index: number) => TaskEnding,
    // Hooks that stand in for the cloud's answers; a thrown text is a
    // command failure.
    overrides: {} as Record<string, Answer>,
  }

  const newTask = (productType: string, input: unknown, index: number, parentId: string | null): Task => {
    nextTask += 1
    const task: Task = { id: `task-${nextTask}`, productType, status: 'pending', input: input as Record<string, unknown>, parentId }
    tasks.set(task.id, { task, ending: script.ending(productType, index), reads: 0 })
    return task
  }

  const readTask = (taskId: string): Task | null => {
    const entry = tasks.get(taskId)
    if (!entry) return null
    entry.reads += 1
    const { ending, reads, task } = entry
    if (reads <= (ending.afterReads ?? 0)) return { ...task, status: 'running' }
    if (ending.status === 'failed') return { ...task, status: 'failed', error: 'cloud said no' }
    const outputKnown = reads > (ending.outputAfterReads ?? 0)
    const dir = String((task.input as Payload | undefined)?.output_dir ?? '/out')
    return { ...task, status: 'success', output: outputKnown ? { primaryPath: `${dir}/${task.id}.png` } : {} }
  }

  const answers: Record<string, Answer> = {
    update_workflow_automation_task: ({ task, expectedStatus }) => {
      const row = task as WorkflowAutomationTaskRow
      if (expectedStatus !== undefined && records.get(row.id)?.status !== expectedStatus) {
        throw 'app_state_workflow_task_changed'
      }
      const copy = structuredClone(row)
      records.set(row.id, copy)
      saved.push(copy)
      return null
    },
    get_workflow_automation_task: ({ id }) => records.get(String(id)) ?? null,
    get_library_product: ({ id }) => products.get(String(id)) ?? null,
    analyze_product_image: () => script.analysis,
    create_product_with_base_image: ({ name, sellingPoints }) => {
      nextProduct += 1
      const id = `prod-${nextProduct}`
      const product: LibraryProduct = {
        id,
        name: String(name),
        sellingPoints: script.sellingPoints ?? String(sellingPoints),
        baseImagePath: `/ws/${id}/base.png`,
        productDirPath: `/ws/${id}`,
      }
      products.set(id, product)
      return product
    },
    get_product_workspace_snapshot: ({ productId }) => snapshots.get(String(productId)) ?? null,
    save_product_workspace_snapshot: ({ productId, snapshotJson, expectedSnapshotJson }) => {
      const current = snapshots.get(String(productId)) ?? ''
      if (expectedSnapshotJson !== undefined && expectedSnapshotJson !== current) {
        throw 'app_state_workspace_snapshot_changed'
      }
      snapshots.set(String(productId), String(snapshotJson))
      return null
    },
    fetch_product_option: ({ optionKey }) => ({ name: String(optionKey), options: OPTION_LISTS[String(optionKey)] ?? [] }),
    plan_main_image_types: () => ({ values: script.plan }),
    plan_detail_image_screens: () => ({ values: ['d1'] }),
    plan_amazon_a_plus_modules: () => ({ values: ['a1'] }),
    generate_product_set_prompts: ({ mainImageTypes, detailImageTypes, detailStructuredLayout }) => {
      const main = mainImageTypes as string[]
      const detail = detailImageTypes as string[]
      return {
        mainPrompts: Object.fromEntries(main.map((type) => [type, ` prompt for ${type} `])),
        detailPrompt: 'whole page prompt',
        detailUnifiedDesign: detailStructuredLayout ? 'one design' : '',
        detailScreenPrompts: detailStructuredLayout ? detail.map((screen) => `screen ${screen}`) : [],
      }
    },
    generate_selling_point_conversion_prompt: ({ targetSellingPoint }) => ({ prompt: `sell ${String(targetSellingPoint)}` }),
    generate_main_product_video_script: () => ({ prompt: 'video script' }),
    generate_spoken_commerce_video_prompt: () => ({ prompt: 'spoken prompt' }),
    get_product_preparation_status: ({ productType }) => ({
      productType,
      status: script.readiness[String(productType)] ?? 'ready',
      missingRuntime: false,
      missingWorkflow: false,
    }),
    resolve_incremental_file_path: ({ desiredPath }) => String(desiredPath).replace(/\.mp4$/, ' (2).mp4'),
    create_task: ({ productType, input }) => newTask(String(productType), input, 0, null),
    create_task_group: ({ productType, inputs }) => {
      nextTask += 1
      const root: Task = { id: `group-${nextTask}`, productType: String(productType), status: 'pending' }
      const children = (inputs as unknown[]).map((input, index) => newTask(String(productType), input, index, root.id))
      return { root, children }
    },
    sync_cloud_tasks: () => null,
    get_task: ({ taskId }) => readTask(String(taskId)),
  }

  const calls = recordingBridge(
    Object.fromEntries(
      Object.keys(answers).map((command) => [
        command,
        (args: CommandArgs) => {
          const payload = (args.payload ?? {}) as Payload
          const override = script.overrides[command]
          return override ? override(payload) : answers[command](payload)
        },
      ]),
    ),
  )

  const payloadsOf = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args.payload as Payload)

  return {
    records,
    products,
    snapshots,
    tasks,
    saved,
    script,
    calls,
    payloadsOf,
    answers,
    addRecord(record: WorkflowAutomationTaskRow) {
      records.set(record.id, structuredClone(record))
      return record
    },
    addProduct(product: LibraryProduct) {
      products.set(product.id, product)
      return product
    },
    nodesOf(recordId: string) {
      return JSON.parse(records.get(recordId)?.nodesStateJson ?? '[]') as Record<string, unknown>[]
    },
    snapshotItems(productId: string) {
      return (JSON.parse(snapshots.get(productId) ?? '{"items":[]}') as { items: Record<string, unknown>[] }).items
    },
  }
}
