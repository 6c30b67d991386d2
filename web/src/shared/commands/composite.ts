// Wrappers that add a fallback or a conversion to one or two commands, and
// the builders of task inputs that screens share.
import { insideWindowShell } from './bridge'
import { downloadInspirationMedia, openExternalUrlCommand, runWorkspacePpocr, runWorkspacePpocrCloud } from './files'
import type { SquarePad, WorkspacePpocrResult } from './types'
import { translate } from '../i18n'
import { mapWorkspaceMessage } from '../messages'

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : String(failure)
}

export function isWebAddress(address: string): boolean {
  try {
    const { protocol } = new URL(address.trim())
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

// Every external link: through the native command inside the window, else a
// new browsing context that cannot reach back into the page. Only web
// addresses open: a "javascript:" address from a cloud answer would
// otherwise run with the page's own origin.
export async function openExternalLink(address: string): Promise<void> {
  const url = address.trim()
  if (url === '') throw new Error(translate('system.openExternalUrl.emptyUrl'))
  if (!isWebAddress(url)) throw new Error(translate('system.openExternalUrl.cannotOpenBrowser'))
  if (insideWindowShell()) {
    await openExternalUrlCommand(url)
    return
  }
  // "noopener" would make every answer null, refusal or not; the opener is
  // cut by hand instead so that a refusal can still be told.
  const opened = window.open(url, '_blank')
  if (!opened) throw new Error(translate('system.openExternalUrl.cannotOpenBrowser'))
  opened.opener = null
}

// Local text recognition, else the cloud's with the session's token.
export async function recognizeText(imagePath: string, session: { accessToken?: string | null } | null) {
  let localFailure: unknown
  try {
    return await runWorkspacePpocr(imagePath)
  } catch (failure) {
    localFailure = failure
  }
  const token = session?.accessToken?.trim() ?? ''
  if (token === '') throw localFailure
  try {
    return (await runWorkspacePpocrCloud(imagePath, token)) as WorkspacePpocrResult
  } catch (cloudFailure) {
    throw new Error(
      translate('system.pathsApi.ocrBothFailed', {
        localError: mapWorkspaceMessage(messageOf(localFailure)),
        cloudError: messageOf(cloudFailure),
      }),
      { cause: cloudFailure },
    )
  }
}

// The ".tmp" folder inside a folder, with the folder's own separator.
export function temporaryFolderOf(folder: string): string {
  const trimmed = folder.trim().replace(/[\\/]+$/, '')
  return trimmed.includes('\\') ? `${trimmed}\\.tmp` : `${trimmed}/.tmp`
}

export function squarePadInput(pad: SquarePad) {
  return {
    original_width: pad.originalWidth,
    original_height: pad.originalHeight,
    pad_x: pad.padX,
    pad_y: pad.padY,
    square_size: pad.squareSize,
    applied: pad.applied,
  }
}

export function isRemote(value: string): boolean {
  return /^https?:\/\//i.test(value.trim())
}

function suggestedNameOf(address: string): string {
  try {
    const segments = new URL(address).pathname.split('/').filter((segment) => segment !== '')
    const last = segments.length > 0 ? decodeURIComponent(segments[segments.length - 1]) : 'remote'
    return last.includes('.') ? last : `${last}.mp4`
  } catch {
    return `remote_${Date.now()}.mp4`
  }
}

// A task's source video: a remote address is downloaded first.
export async function videoSourceForTask(path: string): Promise<string> {
  const value = path.trim()
  if (value === '') throw '请选择视频。'
  if (!isRemote(value)) return value
  return downloadInspirationMedia(value, suggestedNameOf(value))
}

type Input = Record<string, unknown>

function putEither(input: Input, value: string, localKey: string, remoteKey: string): void {
  if (isRemote(value)) {
    input[remoteKey] = value.trim()
    delete input[localKey]
  } else {
    input[localKey] = value.trim()
    delete input[remoteKey]
  }
}

export function setReferenceMedia(input: Input, kind: string, value: string): void {
  if (value.trim() === '') return
  if (kind === 'video') putEither(input, value, 'reference_video', 'reference_video_url')
  else putEither(input, value, 'reference_image', 'reference_image_url')
}

export function setFirstFrame(input: Input, value: string): void {
  if (value.trim() === '') {
    delete input.first_frame_image
    delete input.first_frame_image_url
    return
  }
  putEither(input, value, 'first_frame_image', 'first_frame_image_url')
}

export function setSourceVideo(input: Input, value: string): void {
  if (value.trim() === '') {
    delete input.image
    delete input.video_url
    return
  }
  putEither(input, value, 'image', 'video_url')
}

function putList(input: Input, key: string, values: string[]): void {
  if (values.length > 0) input[key] = values
  else delete input[key]
}

export function setExtraProductImages(input: Input, values: string[], limit = 3): void {
  const kept = values.map((value) => value.trim()).filter((value) => value !== '').slice(0, limit)
  putList(input, 'extra_product_images', kept.filter((value) => !isRemote(value)))
  putList(input, 'extra_product_image_urls', kept.filter(isRemote))
}

export function setReferenceImages(input: Input, main: string, others: string[], limit = 5): void {
  const unique: string[] = []
  for (const value of [main, ...others].map((v) => v.trim())) {
    if (value !== '' && !unique.includes(value)) unique.push(value)
  }
  const local = unique.filter((value) => !isRemote(value)).slice(0, limit)
  const remote = unique.filter(isRemote).slice(0, Math.max(0, limit - local.length))
  if (local.length > 0) {
    input.reference_images = local
    input.reference_image = local[0]
  } else {
    delete input.reference_images
    delete input.reference_image
  }
  putList(input, 'reference_image_urls', remote)
}

export interface ImageTaskInputRequest {
  productImagePath: string
  outputDir: string
  platformId?: string
  modelKey: string
  language?: string
  imageRatio?: string
  imageKind: string
  prompt: string
  customBaseName: string
  referencePath?: string
  extraProductImagePaths?: string[]
  detailScreenCount?: number
  detailMultiScreen?: boolean
  detailVerticalStitch?: boolean
}

const MAX_DETAIL_SCREENS = 15

function trimmedOr(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim() ?? ''
  return trimmed === '' ? fallback : trimmed
}

// The input of a main, detail or A+ style image task, as every screen that
// creates one sends it.
export function buildImageTaskInput(request: ImageTaskInputRequest): Input {
  const input: Input = {
    image: request.productImagePath,
    image_text_language: trimmedOr(request.language, '简体中文'),
    platform_id: trimmedOr(request.platformId, 'taobao'),
    image_ratio: trimmedOr(request.imageRatio, '1:1'),
    image_kind: request.imageKind,
    model_key: request.modelKey,
    prompt: request.prompt.trim(),
    custom_base_name: request.customBaseName,
    output_dir: request.outputDir,
  }
  setReferenceMedia(input, 'image', request.referencePath ?? '')
  setExtraProductImages(input, request.extraProductImagePaths ?? [])
  const count = request.detailScreenCount
  if (typeof count === 'number' && Number.isFinite(count) && count >= 1) {
    input.detail_screen_count = Math.min(MAX_DETAIL_SCREENS, Math.floor(count))
  }
  if (request.detailMultiScreen) input.detail_multi_screen = true
  if (request.detailVerticalStitch) input.detail_vertical_stitch = true
  return input
}
