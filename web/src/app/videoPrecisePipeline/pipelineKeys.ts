// The continuation a pre-analysis task carries in its input, so that the
// precise task can be created from it by whoever finds the finished
// pre-analysis: the page that started it, the same page after a reload, or
// the watcher beside every page.
import type { Task } from '../../shared/commands/types'

export const PRE_ANALYSIS_TASK = 'cloud.video_product_replace_pre_analysis'
export const PRECISE_ANALYSIS_TASK = 'cloud.video_product_replace_precise_analysis'

export const PIPELINE_DETAIL_PATH_LIMIT = 4

export const PIPELINE_KEYS = {
  pipeline: '__video_precise_pipeline',
  sourceVideoPath: '__pipeline_source_video_path',
  downloadedVideoLocalPath: '__pipeline_downloaded_video_local_path',
  productOutputDir: '__pipeline_product_output_dir',
  storyboardScript: '__pipeline_storyboard_script',
  storyboardScriptPath: '__pipeline_storyboard_script_path',
  preciseModelKey: '__pipeline_precise_model_key',
  preciseResolution: '__pipeline_precise_resolution',
  preciseRatio: '__pipeline_precise_ratio',
  duration: '__pipeline_duration',
  detailImagePaths: '__pipeline_detail_image_paths',
  preTaskId: '__pipeline_pre_task_id',
} as const

export interface PipelineFormValues {
  preciseModelKey: string
  preciseResolution: string
  preciseRatio: string
  videoDurationRounded: number
  detailPaths: readonly string[]
}

type Input = Record<string, unknown>

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

function nonBlankTexts(value: unknown): string[] {
  if (!Array.isArray(value)) return []
  return value.map(trimmedText).filter((text) => text !== '')
}

export function buildPipelineKeys(
  sourceVideoPath: string,
  downloadedVideoLocalPath: string | null | undefined,
  productOutputDir: string,
  storyboardScript: string,
  storyboardScriptPath: string,
  form: PipelineFormValues,
): Input {
  const keys: Input = {
    [PIPELINE_KEYS.pipeline]: true,
    [PIPELINE_KEYS.sourceVideoPath]: sourceVideoPath.trim(),
    [PIPELINE_KEYS.productOutputDir]: productOutputDir.trim(),
    [PIPELINE_KEYS.storyboardScript]: storyboardScript,
    [PIPELINE_KEYS.storyboardScriptPath]: storyboardScriptPath.trim(),
    [PIPELINE_KEYS.preciseModelKey]: form.preciseModelKey.trim(),
    [PIPELINE_KEYS.preciseResolution]: form.preciseResolution.trim(),
    [PIPELINE_KEYS.preciseRatio]: form.preciseRatio.trim(),
    [PIPELINE_KEYS.duration]: Number.isFinite(form.videoDurationRounded) ? Math.round(form.videoDurationRounded) : 0,
    [PIPELINE_KEYS.detailImagePaths]: nonBlankTexts(form.detailPaths).slice(0, PIPELINE_DETAIL_PATH_LIMIT),
  }
  const downloaded = trimmedText(downloadedVideoLocalPath)
  if (downloaded !== '') keys[PIPELINE_KEYS.downloadedVideoLocalPath] = downloaded
  return keys
}

export interface PipelineContext {
  sourceVideoPath: string
  downloadedVideoLocalPath: string | null
  productOutputDir: string
  storyboardScript: string
  storyboardScriptPath: string
  referenceImage: string
  referenceImages: string[]
  detailImagePaths: string[]
  replaceSubjectName: string
  preciseModelKey: string
  preciseResolution: string
  preciseRatio: string
  duration: number
  supplementPrompt: string
  compositeStagingPath: string
}

// The continuation of a pre-analysis task's input, or null when any text
// the precise task cannot do without is missing or blank.
export function readPipelineContext(input: unknown): PipelineContext | null {
  if (input === null || typeof input !== 'object' || Array.isArray(input)) return null
  const fields = input as Input
  if (fields[PIPELINE_KEYS.pipeline] !== true) return null
  const required = {
    sourceVideoPath: trimmedText(fields[PIPELINE_KEYS.sourceVideoPath]),
    productOutputDir: trimmedText(fields[PIPELINE_KEYS.productOutputDir]),
    storyboardScript: trimmedText(fields[PIPELINE_KEYS.storyboardScript]),
    storyboardScriptPath: trimmedText(fields[PIPELINE_KEYS.storyboardScriptPath]),
    referenceImage: trimmedText(fields.reference_image),
    preciseModelKey: trimmedText(fields[PIPELINE_KEYS.preciseModelKey]),
    compositeStagingPath: trimmedText(fields.__composite_staging_path),
    replaceSubjectName: trimmedText(fields.replace_subject_name),
  }
  if (Object.values(required).some((text) => text === '')) return null
  const duration = fields[PIPELINE_KEYS.duration]
  return {
    ...required,
    downloadedVideoLocalPath: trimmedText(fields[PIPELINE_KEYS.downloadedVideoLocalPath]) || null,
    referenceImages: nonBlankTexts(fields.reference_images),
    detailImagePaths: nonBlankTexts(fields[PIPELINE_KEYS.detailImagePaths]),
    preciseResolution: trimmedText(fields[PIPELINE_KEYS.preciseResolution]),
    preciseRatio: trimmedText(fields[PIPELINE_KEYS.preciseRatio]),
    duration: typeof duration === 'number' && Number.isFinite(duration) ? duration : 0,
    supplementPrompt: trimmedText(fields.supplement_prompt),
  }
}

function inputOf(task: Task): Input {
  const input = task.input
  return input !== null && typeof input === 'object' && !Array.isArray(input) ? input : {}
}

export function isPipelinePreAnalysisTask(task: Task): boolean {
  return task.productType === PRE_ANALYSIS_TASK && inputOf(task)[PIPELINE_KEYS.pipeline] === true
}

export function isPreciseTaskOf(task: Task, preTaskId: string): boolean {
  return task.productType === PRECISE_ANALYSIS_TASK && inputOf(task)[PIPELINE_KEYS.preTaskId] === preTaskId
}

export const FINAL_TASK_STATUSES: ReadonlySet<string> = new Set(['success', 'failed', 'partial_success', 'canceled'])

export function isFinalStatus(status: unknown): boolean {
  return typeof status === 'string' && FINAL_TASK_STATUSES.has(status)
}
