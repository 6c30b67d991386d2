// The precise task's input, made from the finished pre-analysis task and
// the continuation it carries.
import { isRemote } from '../../shared/commands/composite'
import type { Task } from '../../shared/commands/types'
import { PIPELINE_DETAIL_PATH_LIMIT, PIPELINE_KEYS, type PipelineContext } from './pipelineKeys'

export const PRECISE_EXTRA_REFERENCE_LIMIT = 4
export const PRECISE_REFERENCE_LIMIT = 5
export const DEFAULT_PRECISE_RATIO = '9:16'

const STRIP_KEYS = ['strip_cell_width', 'strip_cell_height', 'strip_grid_cols'] as const

// The product picture first, then the detail pictures (or, without any, the
// other reference pictures); the precise step takes local files only.
export function preciseReferenceImages(context: PipelineContext): { referenceImage: string; referenceImages: string[] } {
  const referenceImage = context.referenceImage
  const candidates =
    context.detailImagePaths.length > 0
      ? context.detailImagePaths
      : context.referenceImages.filter((path) => path !== referenceImage)
  const extra = candidates.filter((path) => !isRemote(path)).slice(0, PRECISE_EXTRA_REFERENCE_LIMIT)
  return { referenceImage, referenceImages: [referenceImage, ...extra].slice(0, PRECISE_REFERENCE_LIMIT) }
}

// The source video for the precise step: the local copy of a downloaded
// video, else the chosen one when it is a local file.
function sourceReferenceVideo(context: PipelineContext): string | null {
  if (context.downloadedVideoLocalPath) return context.downloadedVideoLocalPath
  return isRemote(context.sourceVideoPath) ? null : context.sourceVideoPath
}

export function buildPreciseInput(
  preTask: Task,
  context: PipelineContext,
  outputPicture: string,
  customBaseName: string,
): Record<string, unknown> {
  const { referenceImage, referenceImages } = preciseReferenceImages(context)
  const input: Record<string, unknown> = {
    image: outputPicture,
    __composite_staging_path: context.compositeStagingPath,
    [PIPELINE_KEYS.preTaskId]: preTask.id,
    reference_image: referenceImage,
    reference_images: referenceImages,
    model_key: context.preciseModelKey,
    output_dir: context.productOutputDir,
    custom_base_name: customBaseName,
    duration: context.duration,
    generate_audio: false,
    replace_subject_name: context.replaceSubjectName,
    ratio: context.preciseRatio || DEFAULT_PRECISE_RATIO,
    video_storyboard_script: context.storyboardScript,
    video_storyboard_script_path: context.storyboardScriptPath,
  }
  const preInput = preTask.input ?? {}
  for (const key of STRIP_KEYS) {
    const value = preInput[key]
    if (typeof value === 'number' && Number.isFinite(value)) input[key] = value
  }
  const video = sourceReferenceVideo(context)
  if (video) input.source_reference_video_path = video
  const details = context.detailImagePaths.slice(0, PIPELINE_DETAIL_PATH_LIMIT)
  const localDetails = details.filter((path) => !isRemote(path))
  const remoteDetails = details.filter(isRemote)
  if (localDetails.length > 0) input.extra_product_images = localDetails
  if (remoteDetails.length > 0) input.extra_product_image_urls = remoteDetails
  if (context.preciseResolution) input.resolution = context.preciseResolution
  if (context.supplementPrompt) input.supplement_prompt = context.supplementPrompt
  return input
}
