import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { VIDEO_PROBE_LIMIT_MS, VIDEO_PROBE_TEXTS, probeVideo } from '../dialogs/shared/videoProbe'
import { splitVideo, type SegmentImport } from './splitVideo'

type Notice = [kind: string, text: string, options?: { id?: unknown; duration?: number }]
const toasts = vi.hoisted(() => ({ calls: [] as Notice[] }))
vi.mock('sonner', () => {
  const record = (kind: string) => (text: string, options?: Notice[2]) => {
    toasts.calls.push(options ? [kind, text, options] : [kind, text])
    return kind === 'loading' ? 'split-notice' : undefined
  }
  return {
    toast: Object.assign(record('plain'), {
      loading: record('loading'),
      error: record('error'),
      warning: record('warning'),
      success: record('success'),
    }),
  }
})

// What the next video element the page makes will report, and in which
// events, once its address is set. jsdom plays nothing itself.
interface Stand {
  duration: number
  width: number
  height: number
  events: string[]
}
let stand: Stand
const made: HTMLVideoElement[] = []
const realCreate = document.createElement.bind(document)

beforeEach(() => {
  toasts.calls = []
  made.length = 0
  stand = { duration: 40, width: 1280, height: 720, events: ['loadedmetadata'] }
  vi.spyOn(document, 'createElement').mockImplementation((tag: string, options?: ElementCreationOptions) => {
    const element = realCreate(tag, options)
    if (tag !== 'video') return element
    const video = element as HTMLVideoElement
    const own = { ...stand }
    Object.defineProperty(video, 'duration', { get: () => own.duration })
    Object.defineProperty(video, 'videoWidth', { get: () => own.width })
    Object.defineProperty(video, 'videoHeight', { get: () => own.height })
    Object.defineProperty(video, 'load', { value: () => {} })
    Object.defineProperty(video, 'src', {
      set: (address: string) => {
        video.setAttribute('src', address)
        queueMicrotask(() => {
          for (const name of own.events) video.dispatchEvent(new Event(name))
        })
      },
    })
    made.push(video)
    return video
  })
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
    const cases: [string, Partial<Stand>, object][] = [
      ['metadata', {}, { value: { durationSec: 40, width: 1280, height: 720 } }],
      ['playable only', { events: ['canplay'] }, { value: { durationSec: 40, width: 1280, height: 720 } }],
      ['no length', { duration: Number.NaN, events: ['loadedmetadata', 'loadeddata', 'canplay'] }, { failure: VIDEO_PROBE_TEXTS.noDuration }],
      ['endless stream', { duration: Infinity, events: ['canplay'] }, { failure: VIDEO_PROBE_TEXTS.noDuration }],
      ['sound only', { width: 0, height: 0, events: ['loadedmetadata', 'canplay'] }, { failure: VIDEO_PROBE_TEXTS.noSize }],
      ['one pixel wide', { width: 1, events: ['canplay'] }, { failure: VIDEO_PROBE_TEXTS.noSize }],
      ['not a video', { events: ['error'] }, { failure: VIDEO_PROBE_TEXTS.loadFailed }],
    ]
    const base = { ...stand }
    for (const [name, change, expected] of cases) {
      stand = { ...base, ...change }
      made.length = 0
      expect(await settle(probeVideo('asset://clip.mp4')), name).toEqual(expected)
      expect(made, name).toHaveLength(1)
      // The element lets go of the file whatever the answer.
      expect(made[0].getAttribute('src'), name).toBeNull()
      expect(made[0].muted, name).toBe(true)
    }
  })

  it('gives up after 20 seconds without an answer, and not before', async () => {
    vi.useFakeTimers()
    stand = { ...stand, events: [] }
    const outcome = settle(probeVideo('asset://slow.mp4'))
    let finished = false
    void outcome.then(() => (finished = true))
    await vi.advanceTimersByTimeAsync(VIDEO_PROBE_LIMIT_MS - 1)
    expect(finished).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await outcome).toEqual({ failure: VIDEO_PROBE_TEXTS.timedOut })
    expect(made[0].getAttribute('src')).toBeNull()
    // A late answer changes nothing.
    made[0].dispatchEvent(new Event('loadedmetadata'))
    expect(await outcome).toEqual({ failure: VIDEO_PROBE_TEXTS.timedOut })
  })
})

const segments = [
  { index: 1, path: '/shop/p1/Segment1_0-15s_clip.mp4', startSec: 0, endSec: 15 },
  { index: 2, path: '/shop/p1/Segment2_15-30s_clip.mp4', startSec: 15, endSec: 30 },
  { index: 3, path: '/shop/p1/Segment3_30-40s_clip.mp4', startSec: 30, endSec: 40 },
]

describe('splitting a video', () => {
  it('refuses lengths outside 15 s to 3 minutes before any file is written', async () => {
    for (const [duration, allowed] of [
      [15, false],
      [15.1, true],
      [180, true],
      [181, false],
    ] as const) {
      toasts.calls = []
      stand = { ...stand, duration }
      const calls = recordingBridge({ split_video_into_15s_segments: [] })
      await splitVideo({ sourcePath: '/shop/p1/clip.mp4', productDir: '/shop/p1', importAsset: async () => ({ ok: true }) })
      expect(calls.length, String(duration)).toBe(allowed ? 1 : 0)
      if (!allowed) {
        expect(toasts.calls).toEqual([
          ['loading', 'Splitting video into 15s segments…'],
          ['error', 'Video must be 15s to 3 minutes', { id: 'split-notice', duration: 12_000 }],
        ])
      }
    }
  })

  it('writes the pieces into the trimmed folder and imports them one after another', async () => {
    const calls = recordingBridge({ split_video_into_15s_segments: segments })
    const order: string[] = []
    let running = 0
    const importAsset = async (path: string): Promise<SegmentImport> => {
      running += 1
      expect(running).toBe(1)
      await Promise.resolve()
      order.push(path)
      running -= 1
      return { ok: true }
    }
    const outcome = await splitVideo({ sourcePath: '/shop/p1/clip.webm', productDir: ' /shop/p1 ', importAsset })
    expect(calls).toEqual([
      {
        command: 'split_video_into_15s_segments',
        args: {
          payload: {
            sourcePath: '/shop/p1/clip.webm',
            outputDir: '/shop/p1',
            segmentNameTemplate: 'Segment{index}_{start}-{end}s_{stem}.{ext}',
          },
        },
      },
    ])
    expect(order).toEqual(segments.map((segment) => segment.path))
    expect(outcome).toEqual({ kind: 'split', added: 3, total: 3 })
    expect(toasts.calls).toEqual([
      ['loading', 'Splitting video into 15s segments…'],
      ['success', 'Split into 3 segment(s) and added to canvas.', { id: 'split-notice' }],
    ])
  })

  it('tells how many pieces reached the canvas and the first failure', async () => {
    const cases: [string, boolean[], Notice[]][] = [
      [
        'some',
        [true, false, false],
        [
          ['warning', 'Added 1/3 segment(s) to canvas.', { id: 'split-notice' }],
          ['error', 'Segment2_15-30s_clip.mp4: cannot read 2', { duration: 12_000 }],
        ],
      ],
      ['none', [false, false, false], [['error', 'Segment1_0-15s_clip.mp4: cannot read 1', { id: 'split-notice', duration: 12_000 }]]],
    ]
    for (const [name, results, expected] of cases) {
      toasts.calls = []
      recordingBridge({ split_video_into_15s_segments: segments })
      let index = 0
      const importAsset = async (): Promise<SegmentImport> => {
        index += 1
        return results[index - 1] ? { ok: true } : { ok: false, reason: `cannot read ${index}` }
      }
      await splitVideo({ sourcePath: '/shop/p1/clip.mp4', productDir: '/shop/p1', importAsset })
      expect(toasts.calls.slice(1), name).toEqual(expected)
    }
    // No pieces at all: nothing reached the canvas.
    toasts.calls = []
    recordingBridge({ split_video_into_15s_segments: [] })
    await splitVideo({ sourcePath: '/shop/p1/clip.mp4', productDir: '/shop/p1', importAsset: async () => ({ ok: true }) })
    expect(toasts.calls.slice(1)).toEqual([['error', 'Failed to add segments to canvas.', { id: 'split-notice', duration: 12_000 }]])
  })

  it('shows the probe, the native and the folder failures and imports nothing', async () => {
    const importAsset = vi.fn(async (): Promise<SegmentImport> => ({ ok: true }))
    stand = { ...stand, events: ['error'] }
    recordingBridge({ split_video_into_15s_segments: segments })
    await splitVideo({ sourcePath: '/shop/p1/fake.mp4', productDir: '/shop/p1', importAsset })
    expect(toasts.calls[1]).toEqual(['error', VIDEO_PROBE_TEXTS.loadFailed, { id: 'split-notice', duration: 12_000 }])

    stand = { ...stand, events: ['loadedmetadata'] }
    for (const [answer, shown] of [
      [new Rejection('ffmpeg failed: exit status: 1'), 'ffmpeg failed: exit status: 1'],
      [new Rejection(''), 'Video split failed.'],
    ] as const) {
      toasts.calls = []
      recordingBridge({ split_video_into_15s_segments: answer })
      await splitVideo({ sourcePath: '/shop/p1/clip.mp4', productDir: '/shop/p1', importAsset })
      expect(toasts.calls[1]).toEqual(['error', shown, { id: 'split-notice', duration: 12_000 }])
    }

    for (const [sourcePath, productDir, shown] of [
      [' ', '/shop/p1', 'Asset file not found.'],
      ['/shop/p1/clip.mp4', '  ', 'Invalid product folder. Cannot save segments.'],
    ]) {
      toasts.calls = []
      const calls = recordingBridge()
      await splitVideo({ sourcePath, productDir, importAsset })
      expect(toasts.calls).toEqual([['error', shown]])
      expect(calls).toEqual([])
    }
    expect(importAsset).not.toHaveBeenCalled()
  })
})
