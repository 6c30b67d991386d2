// Reading a video's length and picture size in the page, before anything is
// sent: the split refuses lengths it cannot cut, the replace dialogs refuse
// videos the cloud would reject after charging for them.

import { fileAddress } from '../../../shared/commands/bridge'
import { isRemote } from '../../../shared/commands/composite'

// The probe's own failures, in the words the native errors use.
export const VIDEO_PROBE_TEXTS = {
  loadFailed: '视频加载失败，请检查格式与路径。',
  timedOut: '读取视频信息超时，请重试或更换素材。',
  noDuration: '无法读取视频时长，请确认文件有效。',
  noSize: '无法读取视频分辨率，请确认文件有效。',
} as const

export const VIDEO_PROBE_LIMIT_MS = 20_000

export interface VideoProbe {
  durationSec: number
  width: number
  height: number
}

const READY_EVENTS = ['loadedmetadata', 'loadeddata', 'canplay'] as const

// Reads a video's length and size in a muted element of its own, which is
// emptied once it has answered, failed, run out of time or been given up
// through the signal (a closed dialog does not keep a video open).
export function probeVideo(address: string, limitMs = VIDEO_PROBE_LIMIT_MS, signal?: AbortSignal): Promise<VideoProbe> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video')
    let done = false
    const finish = (outcome: VideoProbe | string) => {
      if (done) return
      done = true
      clearTimeout(timer)
      for (const name of READY_EVENTS) video.removeEventListener(name, check)
      video.removeEventListener('error', failed)
      signal?.removeEventListener('abort', abandoned)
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
    const abandoned = () => finish(VIDEO_PROBE_TEXTS.loadFailed)
    const timer = setTimeout(() => finish(VIDEO_PROBE_TEXTS.timedOut), limitMs)
    if (signal?.aborted) {
      finish(VIDEO_PROBE_TEXTS.loadFailed)
      return
    }
    signal?.addEventListener('abort', abandoned)
    for (const name of READY_EVENTS) video.addEventListener(name, check)
    video.addEventListener('error', failed)
    video.muted = true
    video.playsInline = true
    video.preload = 'auto'
    video.src = address
  })
}

// What a replace video may be: 2 to 15 seconds and a shorter side of 480 to
// 720 pixels, each with a little room for how containers round.
export const REPLACE_VIDEO_LIMITS = {
  minDurationSec: 2,
  maxDurationSec: 15,
  durationToleranceSec: 0.001,
  minShortSidePx: 479.5,
  maxShortSidePx: 720.5,
} as const

const { minDurationSec, maxDurationSec, durationToleranceSec, minShortSidePx, maxShortSidePx } = REPLACE_VIDEO_LIMITS

// The refusal of a length, or null when it is allowed.
export function videoDurationProblem(durationSec: number): string | null {
  if (!Number.isFinite(durationSec) || durationSec <= 0) return VIDEO_PROBE_TEXTS.noDuration
  if (durationSec < minDurationSec - durationToleranceSec || durationSec > maxDurationSec + durationToleranceSec) {
    return `视频时长须在 ${minDurationSec}～${maxDurationSec} 秒之间（当前约 ${durationSec.toFixed(2)} 秒），任务未创建。`
  }
  return null
}

// The refusal of a picture size, or null when its shorter side fits.
export function videoResolutionProblem(width: number, height: number): string | null {
  const shorter = Math.min(width, height)
  if (shorter >= minShortSidePx && shorter <= maxShortSidePx) return null
  return `视频分辨率短边须在 480～720 像素之间（当前约 ${width}×${height}），请选择符合要求的素材。`
}

// Where the probing element loads a chosen video from: a remote address as
// it is, a local file through its plain file address.
export const probeAddressOf = (path: string) => (isRemote(path) ? path.trim() : fileAddress(path.trim()))

// Probes a replace video and applies both rules; rejects with the first
// refusal's text.
export async function probeReplaceVideo(path: string, signal?: AbortSignal): Promise<VideoProbe> {
  const probe = await probeVideo(probeAddressOf(path), VIDEO_PROBE_LIMIT_MS, signal)
  const problem = videoDurationProblem(probe.durationSec) ?? videoResolutionProblem(probe.width, probe.height)
  if (problem !== null) throw new Error(problem)
  return probe
}

// The whole seconds a probed length stands for, kept within 2..15; null
// while it is unknown.
export function roundedVideoDuration(durationSec: number | null | undefined): number | null {
  if (typeof durationSec !== 'number' || !Number.isFinite(durationSec) || durationSec <= 0) return null
  return Math.min(maxDurationSec, Math.max(minDurationSec, Math.round(durationSec)))
}
