import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../../shared/commands/bridge'
import { recordingBridge } from '../../../shared/commands/testBridge'
import { standInVideoElements, type StoodVideos, type VideoStand } from '../../../testing/videoElements'
import {
  VIDEO_PROBE_LIMIT_MS,
  VIDEO_PROBE_TEXTS,
  probeReplaceVideo,
  probeVideo,
  roundedVideoDuration,
  videoDurationProblem,
  videoResolutionProblem,
} from './videoProbe'

describe('the replace video rules', () => {
  it('allows 2 to 15 seconds within a thousandth, and words a refusal with the length', () => {
    const cases: [number, string | null][] = [
      [2, null],
      [1.9995, null],
      [15.0009, null],
      [15, null],
      [1.998, '视频时长须在 2～15 秒之间（当前约 2.00 秒），任务未创建。'],
      [1.9, '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。'],
      [15.002, '视频时长须在 2～15 秒之间（当前约 15.00 秒），任务未创建。'],
      [0, VIDEO_PROBE_TEXTS.noDuration],
      [-3, VIDEO_PROBE_TEXTS.noDuration],
      [Number.NaN, VIDEO_PROBE_TEXTS.noDuration],
      [Infinity, VIDEO_PROBE_TEXTS.noDuration],
    ]
    for (const [seconds, expected] of cases) expect(videoDurationProblem(seconds), String(seconds)).toBe(expected)
  })

  it('wants the shorter side within 480 to 720 pixels, half a pixel either way', () => {
    const cases: [number, number, boolean][] = [
      [1280, 720, true],
      [720, 1280, true],
      [640, 480, true],
      [854, 479.5, true],
      [1281, 720.5, true],
      [854, 479.4, false],
      [1920, 1080, false],
      [1080, 1920, false],
      [320, 240, false],
    ]
    for (const [width, height, allowed] of cases) {
      expect(videoResolutionProblem(width, height) === null, `${width}×${height}`).toBe(allowed)
    }
    expect(videoResolutionProblem(1920, 1080)).toBe('视频分辨率短边须在 480～720 像素之间（当前约 1920×1080），请选择符合要求的素材。')
  })

  it('rounds a known length into 2..15 and has none for an unknown one', () => {
    const cases: [number | null | undefined, number | null][] = [
      [5.4, 5],
      [5.5, 6],
      [1.9995, 2],
      [15.0009, 15],
      [0, null],
      [Number.NaN, null],
      [null, null],
      [undefined, null],
    ]
    for (const [seconds, expected] of cases) expect(roundedVideoDuration(seconds), String(seconds)).toBe(expected)
  })
})

let videos: StoodVideos

beforeEach(() => {
  videos = standInVideoElements({ duration: 40, width: 1280, height: 720, events: ['loadedmetadata'] })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const settle = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ value }),
    (failure: Error) => ({ failure: failure.message }),
  )

describe('the in-page video probe', () => {
  it('answers from the first event that knows the length and size, or tells which one is missing', async () => {
    const cases: [string, Partial<VideoStand>, object][] = [
      ['metadata', {}, { value: { durationSec: 40, width: 1280, height: 720 } }],
      ['playable only', { events: ['canplay'] }, { value: { durationSec: 40, width: 1280, height: 720 } }],
      ['no length', { duration: Number.NaN, events: ['loadedmetadata', 'loadeddata', 'canplay'] }, { failure: VIDEO_PROBE_TEXTS.noDuration }],
      ['endless stream', { duration: Infinity, events: ['canplay'] }, { failure: VIDEO_PROBE_TEXTS.noDuration }],
      ['sound only', { width: 0, height: 0, events: ['loadedmetadata', 'canplay'] }, { failure: VIDEO_PROBE_TEXTS.noSize }],
      ['one pixel wide', { width: 1, events: ['canplay'] }, { failure: VIDEO_PROBE_TEXTS.noSize }],
      ['not a video', { events: ['error'] }, { failure: VIDEO_PROBE_TEXTS.loadFailed }],
    ]
    const base = { ...videos.next }
    for (const [name, change, expected] of cases) {
      videos.next = { ...base, ...change }
      videos.made.length = 0
      expect(await settle(probeVideo('asset://clip.mp4')), name).toEqual(expected)
      expect(videos.made, name).toHaveLength(1)
      // The element lets go of the file whatever the answer.
      expect(videos.made[0].getAttribute('src'), name).toBeNull()
      expect(videos.made[0].muted, name).toBe(true)
    }
  })

  it('gives up after 20 seconds without an answer, and not before', async () => {
    vi.useFakeTimers()
    videos.next = { ...videos.next, events: [] }
    const outcome = settle(probeVideo('asset://slow.mp4'))
    let finished = false
    void outcome.then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(VIDEO_PROBE_LIMIT_MS - 1)
    expect(finished).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await outcome).toEqual({ failure: VIDEO_PROBE_TEXTS.timedOut })
    expect(videos.made[0].getAttribute('src')).toBeNull()
    // A late answer changes nothing.
    videos.made[0].dispatchEvent(new Event('loadedmetadata'))
    expect(await outcome).toEqual({ failure: VIDEO_PROBE_TEXTS.timedOut })
  })
})

describe('probing a replace video', () => {
  it('passes a fitting video and refuses a short or a large one with the rule’s sentence', async () => {
    recordingBridge()
    const cases: [Partial<VideoStand>, object][] = [
      [{}, { value: { durationSec: 5, width: 640, height: 480 } }],
      [{ width: 1280, height: 720 }, { value: { durationSec: 5, width: 1280, height: 720 } }],
      [{ duration: 1.9 }, { failure: '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。' }],
      [{ width: 1920, height: 1080 }, { failure: videoResolutionProblem(1920, 1080) }],
      [{ events: ['error'] }, { failure: VIDEO_PROBE_TEXTS.loadFailed }],
    ]
    const base: VideoStand = { duration: 5, width: 640, height: 480, events: ['loadedmetadata'] }
    for (const [change, expected] of cases) {
      videos.next = { ...base, ...change }
      expect(await settle(probeReplaceVideo('/shop/p1/clip.mp4')), JSON.stringify(change)).toEqual(expected)
    }
    // Every element let go of its file.
    expect(videos.made.map((video) => video.getAttribute('src'))).toEqual(videos.made.map(() => null))
  })

  it('loads a local file through its file address and a remote video from its own address', async () => {
    recordingBridge()
    videos.next = { duration: 5, width: 640, height: 480, events: ['loadedmetadata'] }
    await probeReplaceVideo(' /shop/p1/clip.mp4 ')
    await probeReplaceVideo('https://cdn.example.com/v/clip.mp4')
    expect(videos.addresses).toEqual([`http://127.0.0.1:9/asset/${encodeURIComponent('/shop/p1/clip.mp4')}`, 'https://cdn.example.com/v/clip.mp4'])
  })

  it('empties the element when the dialog gives the probe up', async () => {
    videos.next = { ...videos.next, events: [] }
    const controller = new AbortController()
    const outcome = settle(probeVideo('asset://slow.mp4', 20_000, controller.signal))
    expect(videos.made[0].getAttribute('src')).toBe('asset://slow.mp4')
    controller.abort()
    expect(await outcome).toEqual({ failure: VIDEO_PROBE_TEXTS.loadFailed })
    expect(videos.made[0].getAttribute('src')).toBeNull()
  })
})
