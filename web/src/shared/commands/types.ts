// The records the page reads from the native side (camelCase, as sent).
export type TaskStatus = 'pending' | 'queued' | 'running' | 'success' | 'failed' | 'canceled' | 'partial_success'

export interface Task {
  id: string
  productType: string
  status: TaskStatus
  progress?: number
  error?: string | null
  input?: Record<string, unknown>
  output?: Record<string, unknown> | null
  executorType?: 'cloud' | 'local'
  parentId?: string | null
  createdAt?: number
  updatedAt?: number
  [key: string]: unknown
}

export interface TaskGroup {
  root: Task
  children: Task[]
}

export interface TaskPage {
  tasks: Task[]
  total: number
}

export interface TaskSummaryCounts {
  total: number
  pending: number
  queued: number
  running: number
  success: number
  failed: number
  canceled: number
  partialSuccess: number
}

export interface TaskFileEntry {
  path: string
  sizeBytes: number
  [key: string]: unknown
}

export interface RuntimeStatus {
  state: 'preparing' | 'ready' | 'skipped' | 'failed'
  message?: string | null
}

export interface RuntimeSetupState {
  needsPrompt: boolean
  platform: string
  ffmpegReady: boolean
  downloadInProgress: boolean
  downloadUrl?: string | null
}

export interface RuntimeBundleProgress {
  phase: string
  percent: number
  message: string
  error: string | null
}

export interface FfmpegSetupProgress {
  phase: string
  message: string
  error: string | null
}

export interface ProductCatalogSnapshot {
  products: unknown[]
  categories: unknown[]
  productCategoryRefs: unknown[]
  productPackages: unknown[]
  pointsRules: unknown[]
  [key: string]: unknown
}

export interface ProductOption {
  label: string
  value: string
  promptGenerateRule?: string | null
  category?: string | null
}

export interface ProductOptionSet {
  name: string
  options: ProductOption[]
}

export interface PreparationStatus {
  productType?: string
  executionMode?: string
  productPackageRef?: string | null
  status: 'not_ready' | 'preparing' | 'ready' | 'outdated' | 'broken'
  message?: string | null
  missingRuntime: boolean
  missingWorkflow: boolean
  missingModels: string[]
  missingCustomNodes: string[]
  missingPythonPackages: string[]
}

export interface PreparationProgress {
  runId?: string
  productType?: string
  currentItem?: string | null
  updatedAt?: number
  running: boolean
  phase: string
  message: string
  logs: string[]
  completedSteps: number
  totalSteps: number
  downloadedBytes: number
  totalBytes: number | null
  cancellable: boolean
  error: string | null
}

export interface AppRelease {
  version: string
  publishedAt?: string | null
  releaseNotesHtml?: string | null
  forceUpdate: boolean
  downloadUrl?: string | null
}

export interface AppReleaseCheck {
  hasUpdate: boolean
  release?: AppRelease | null
}

export interface LibraryProduct {
  id: string
  name: string
  sellingPoints: string
  baseImagePath: string
  productDirPath: string
  [key: string]: unknown
}

export interface LibraryTag {
  id: string
  name: string
  sortOrder: number
  createdAt: number
}

export interface ProductTagAssignment {
  productId: string
  tagId: string
}

export interface AssetTagAssignment {
  assetId: string
  tagId: string
}

export interface GeneratedLibraryItem {
  id: string
  name: string
  status: string
  imagePath: string
  lastTaskId?: string | null
  errorMessage?: string | null
  // The form values of the last generation request.
  formInput?: Record<string, unknown> | null
  createdAt?: number
  updatedAt?: number
  imported?: boolean
  [key: string]: unknown
}

export interface AssetLibraryItem {
  id: string
  name: string
  mediaType: string
  filePath: string
  promptStatus: string
  reusePrompt?: string | null
  promptError?: string | null
  updatedAt: number
  [key: string]: unknown
}

export interface WorkflowAutomationTaskRow {
  id: string
  batchId: string
  sourceImagePath: string
  productId: string
  productName: string
  productBaseImagePath: string
  status: string
  configJson: string
  nodesStateJson: string
  executedNodes: number
  failedNodes: number
  errorMessage?: string | null
  createdAt: number
  updatedAt: number
}

export interface SquarePad {
  originalWidth: number
  originalHeight: number
  padX: number
  padY: number
  squareSize: number
  applied: boolean
}

export interface BrushEditSquareAssets {
  paddedImagePath: string
  paddedMaskPath: string
  squarePad: SquarePad
}

export interface VideoFrameStrip {
  compositeAbsolutePath: string
  durationSec: number
  cellWidth: number
  cellHeight: number
  gridCols: number
}

export interface VideoSegment {
  index: number
  path: string
  startSec: number
  endSec: number
}

export interface WorkspacePpocrResult {
  texts: string[]
  regions: { quad: number[][] }[]
}

export interface PromptResult {
  prompt: string
}

export interface PlanCandidate {
  value: string
  label: string
}

// Catalog records as the page reads them; the catalog may carry more keys.
export interface TaskFormField {
  key: string
  label?: string
  type?: string
  required?: boolean
  placeholder?: string
  default?: unknown
  options?: unknown
  dependsOn?: string
  optionsByModel?: Record<string, unknown>
  defaultByModel?: Record<string, unknown>
  min?: number
  max?: number
  step?: number
  multiple?: boolean
  maxCount?: number
  fileExt?: string[]
  maxFileSize?: number
  onlyCustomDirectory?: boolean
  brushColor?: string
  brushOpacity?: number
  defaultBrushSize?: number
  [key: string]: unknown
}

export interface TaskFormSchema {
  fields: TaskFormField[]
  [key: string]: unknown
}

export interface ProductOutputPolicy {
  enabled?: boolean
  directoryField?: string
  fileNameTemplate?: string
  [key: string]: unknown
}

export interface ProductBatchPolicy {
  enabled?: boolean
  splitMode?: string
  sourceField?: string
  inputField?: string
  [key: string]: unknown
}

export interface ProductDefinition {
  productType: string
  name: string
  description?: string | null
  cardImagePath?: string | null
  executionMode: 'local' | 'cloud' | string
  productPackageRef?: string | null
  productCategoryId?: string | null
  productCategory?: string | null
  listShow?: boolean
  form?: TaskFormSchema | null
  outputPolicy?: ProductOutputPolicy | null
  batchPolicy?: ProductBatchPolicy | null
  [key: string]: unknown
}

export interface ProductPointsRuleRow {
  productType: string
  modelKey?: string | null
  pointsCost?: number | string | null
  pointsCostParams?: Record<string, unknown> | null
  [key: string]: unknown
}

export interface ProductPackageRow {
  id: string
  version: string
  [key: string]: unknown
}

// A form value: a text, a list of texts or a boolean, by field kind.
export type FormValue = string | string[] | boolean
export type FormValues = Record<string, FormValue>
