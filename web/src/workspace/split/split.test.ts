import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { standInVideoElements, type StoodVideos } from '../../testing/videoElements'
import { VIDEO_PROBE_TEXTS } from '../dialogs/shared/videoProbe'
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

let videos: StoodVideos

beforeEach(() => {
  toasts.calls = []
  videos = standInVideoElements({ duration: 40, width: 1280, height: 720, events: ['loadedmetadata'] })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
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
      videos.next = { ...videos.next, duration }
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
    videos.next = { ...videos.next, events: ['error'] }
    recordingBridge({ split_video_into_15s_segments: segments })
    await splitVideo({ sourcePath: '/shop/p1/fake.mp4', productDir: '/shop/p1', importAsset })
    expect(toasts.calls[1]).toEqual(['error', VIDEO_PROBE_TEXTS.loadFailed, { id: 'split-notice', duration: 12_000 }])

    videos.next = { ...videos.next, events: ['loadedmetadata'] }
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
