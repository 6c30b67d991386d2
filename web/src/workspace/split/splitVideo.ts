// Cutting a canvas video into fifteen-second pieces: the page reads the
// video's length itself first (the native split would accept any length),
// then the native side writes the pieces and each is imported in turn.

import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { splitVideoInto15sSegments } from '../../shared/commands/files'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { WORKSPACE_TIMINGS } from '../timings'

// The probe's own failures, in the words the native errors use.
export const VIDEO_PROBE_TEXTS = {
  loadFailed: '视频加载失败，请检查格式与路径。',
  timedOut: '读取视频信息超时，请重试或更换素材。',
  noDuration: '无法读取视频时长，请确认文件有效。',
  noSize: '无法读取视频分辨率，请确认文件有效。',
} as const

export const VIDEO_PROBE_LIMIT_MS = 20_000

// Only videos longer than one piece and at most three minutes are cut.
export const MIN_SPLIT_DURATION_SEC = 15
export const MAX_SPLIT_DURATION_SEC = 180

export interface VideoProbe {
  durationSec: number
  width: number
  height: number
}

export const isSplittableDuration = (durationSec: number) =>
  durationSec > MIN_SPLIT_DURATION_SEC && durationSec <= MAX_SPLIT_DURATION_SEC

const READY_EVENTS = ['loadedmetadata', 'loadeddata', 'canplay'] as const

// Reads a video's length and size in a muted element of its own, which is
// emptied once it has answered, failed or run out of time.
export function probeVideo(address: string, limitMs = VIDEO_PROBE_LIMIT_MS): Promise<VideoProbe> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video')
    let done = false
    const finish = (outcome: VideoProbe | string) => {
      if (done) return
      done = true
      clearTimeout(timer)
      for (const name of READY_EVENTS) video.removeEventListener(name, check)
      video.removeEventListener('error', failed)
      video.removeAttribute('src')
      video.load()
      if (typeof outcome === 'string') reject(new Error(outcome))
      else resolve(outcome)
    }
    // Metadata may come before the length or the picture size is known;
    // only once the video can play is a missing one final.
    const check = (event: Event) => {
      const durationSec = video.duration
      const width = video.videoWidth
      const height = video.videoHeight
      const hasDuration = Number.isFinite(durationSec) && durationSec > 0
      const hasSize = width >= 2 && height >= 2
      if (hasDuration && hasSize) finish({ durationSec, width, height })
      else if (event.type === 'canplay') finish(hasDuration ? VIDEO_PROBE_TEXTS.noSize : VIDEO_PROBE_TEXTS.noDuration)
    }
    const failed = () => finish(VIDEO_PROBE_TEXTS.loadFailed)
    const timer = setTimeout(() => finish(VIDEO_PROBE_TEXTS.timedOut), limitMs)
    for (const name of READY_EVENTS) video.addEventListener(name, check)
    video.addEventListener('error', failed)
    video.muted = true
    video.preload = 'auto'
    video.src = address
  })
}

export type SegmentImport = { ok: true } | { ok: false; reason: string }

export interface SplitVideoRequest {
  sourcePath: string
  productDir: string
  // The canvas's import of one file; the pieces are imported one at a time
  // so they take their free slots in order.
  importAsset: (path: string) => Promise<SegmentImport>
}

export type SplitOutcome =
  | { kind: 'refused' }
  | { kind: 'failed' }
  | { kind: 'split'; added: number; total: number }

export async function splitVideo({ sourcePath, productDir, importAsset }: SplitVideoRequest): Promise<SplitOutcome> {
  if (sourcePath.trim() === '') {
    toast.error(translate('productWorkspace.canvas.assetNotFound'))
    return { kind: 'refused' }
  }
  const folder = productDir.trim()
  if (folder === '') {
    toast.error(translate('productWorkspace.canvas.invalidProductDirSplit'))
    return { kind: 'refused' }
  }
  // Every later notice takes this one's place.
  const id = toast.loading(translate('productWorkspace.canvas.splittingVideo'))
  const long = { id, duration: WORKSPACE_TIMINGS.longNoticeMs }

  let segments
  try {
    const probe = await probeVideo(fileAddress(sourcePath))
    if (!isSplittableDuration(probe.durationSec)) throw new Error(translate('productWorkspace.canvas.videoDurationInvalid'))
    segments = await splitVideoInto15sSegments(
      sourcePath,
      folder,
      translate('productWorkspace.shared.videoSplit15sSegmentNameTemplate'),
    )
  } catch (failure) {
    toast.error(mapNativeError(failure, translate('productWorkspace.canvas.splitFailed')), long)
    return { kind: 'failed' }
  }

  let added = 0
  let firstFailure: string | null = null
  for (const segment of segments) {
    const result = await importAsset(segment.path)
    if (result.ok) added += 1
    else firstFailure ??= `${snapshotFileName(segment.path)}: ${result.reason}`
  }
  const total = segments.length
  if (added > 0 && added === total) {
    toast.success(translate('productWorkspace.canvas.splitSuccess', { count: added }), { id })
  } else if (added > 0) {
    toast.warning(translate('productWorkspace.canvas.splitPartial', { added, total }), { id })
    if (firstFailure) toast.error(firstFailure, { duration: WORKSPACE_TIMINGS.longNoticeMs })
  } else {
    toast.error(firstFailure ?? translate('productWorkspace.canvas.splitAddFailed'), long)
  }
  return { kind: 'split', added, total }
}
