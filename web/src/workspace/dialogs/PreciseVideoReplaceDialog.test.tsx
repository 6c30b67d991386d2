import { act, cleanup, fireEvent, renderHook, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { toasts } from '../../testing/toasts'
import { standInVideoElements, type StoodVideos } from '../../testing/videoElements'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { mountDialog, recordedNativeSide } from './dialogTestBench'
import { PrecisePipelineContext, type PrecisePipelinePort, type PrecisePipelineRequest } from '../flows/precisePipelineRun'
import {
  PreciseVideoReplaceDialog,
  preciseReplaceEstimate,
  usePreciseSubmit,
  type PreciseReplaceState,
} from './PreciseVideoReplaceDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const native = recordedNativeSide(() => ({}))
let videos: StoodVideos
const { commands } = native

const preDefinition = {
  productType: 'cloud.video_product_replace_pre_analysis',
  form: { fields: [{ key: 'model_key', type: 'select', options: [{ label: 'Pre', value: 'pre-model' }] }] },
} as unknown as ProductDefinition
const preciseDefinition = {
  productType: 'cloud.video_product_replace_precise_analysis',
  form: {
    fields: [
      { key: 'model_key', type: 'select', options: [{ label: 'Wan precise', value: 'wan-precise' }, { label: 'Kling', value: 'kling' }] },
      { key: 'resolution', type: 'select', dependsOn: 'model_key', optionsByModel: { 'wan-precise': ['720p', '480p'], kling: ['1080p'] } },
      { key: 'ratio', type: 'select', options: [] },
    ],
  },
} as unknown as ProductDefinition
const rules = [
  { productType: 'cloud.video_product_replace_pre_analysis', modelKey: '', pointsCost: 5 },
  { productType: 'cloud.video_product_replace_precise_analysis', modelKey: 'wan-precise', pointsCost: 10, pointsCostParams: { duration: { '8': 3 } } },
] as unknown as ProductPointsRuleRow[]

const passing: PreciseReplaceState = {
  accessToken: 'tok',
  pointsBalance: 100,
  preDefinition,
  preciseDefinition,
  pointsRules: rules,
  productImage: '/shop/p1/base.png',
  productFolder: '/shop/p1',
  video: '/videos/clip.mp4',
  subjectName: ' old bottle ',
  supplementPrompt: '',
  extraImages: ['/shop/p1/side.png'],
  preModelKey: 'pre-model',
  preciseModelKey: 'wan-precise',
  resolution: '720p',
  ratio: '',
  durationRounded: 8,
}

// The page's side, recording what it was asked to run.
function port(answer: () => Promise<void> = () => Promise.resolve(), busy = false) {
  const runs: PrecisePipelineRequest[] = []
  const value: PrecisePipelinePort = {
    busy,
    run: (request) => {
      runs.push(request)
      return answer()
    },
  }
  return { value, runs }
}

beforeEach(() => {
  videos = standInVideoElements({ duration: 8.2, width: 1280, height: 720, events: ['loadedmetadata'] })
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('the precise replace conditions', () => {
  it('stops at the first failing one, in order; nothing is probed before its turn and nothing reaches the page', async () => {
    const failures: [string, Partial<PreciseReplaceState>, Partial<typeof videos.next> | null, string][] = [
      ['token', { accessToken: ' ', preDefinition: null }, null, 'Please sign in before submitting tasks.'],
      ['pre-analysis definition', { preDefinition: null, video: '' }, null, 'Video product replace product config not loaded. Please retry.'],
      ['precise definition', { preciseDefinition: null, productImage: '' }, null, 'Video product replace product config not loaded. Please retry.'],
      ['product image', { productImage: '', video: '' }, null, 'Main product image is missing.'],
      ['video', { video: ' ', subjectName: '' }, null, 'Select the video whose assets will be replaced.'],
      ['name', { subjectName: '  ', productFolder: '' }, null, 'Enter replace subject name.'],
      ['name length', { subjectName: 's'.repeat(201), productFolder: '' }, null, 'Replace subject name max 200 characters.'],
      ['product folder', { productFolder: '', durationRounded: null }, null, 'Invalid product folder. Cannot save output.'],
      ['too short', { durationRounded: null }, { duration: 1.9 }, '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。'],
      ['too wide', {}, { width: 1920, height: 1080 }, '视频分辨率短边须在 480～720 像素之间（当前约 1920×1080），请选择符合要求的素材。'],
      ['unreadable', {}, { events: ['error'] }, '视频加载失败，请检查格式与路径。'],
      ['length unknown', { durationRounded: null }, null, 'Cannot determine video duration. Try another file.'],
      // 5 + 10 × 3 for 8 s.
      ['credits', { pointsBalance: 34 }, null, 'Insufficient credits: need 35, balance 34.'],
    ]
    for (const [name, change, video, text] of failures) {
      toasts.calls = []
      native.calls.length = 0
      videos.addresses.length = 0
      videos.next = { duration: 8.2, width: 1280, height: 720, events: ['loadedmetadata'], ...video }
      const page = port()
      const { result } = renderHook(() => usePreciseSubmit({ open: true, productKey: 'p1', pipeline: page.value, onDone: () => {} }))
      await act(() => result.current.submit({ ...passing, ...change }))
      expect(toasts.calls, name).toEqual([['error', text]])
      expect(page.runs, name).toEqual([])
      expect(commands(), name).toEqual([])
      const probed = ['too short', 'too wide', 'unreadable', 'length unknown', 'credits'].includes(name)
      expect(videos.addresses.length, name).toBe(probed ? 1 : 0)
      cleanup()
    }
  })

  it('hands the page the request once every check held, and closes when the run made the precise task', async () => {
    const page = port()
    const done: boolean[] = []
    const { result } = renderHook(() => usePreciseSubmit({ open: true, productKey: 'p1', pipeline: page.value, onDone: () => void done.push(true) }))
    await act(async () => {
      const first = result.current.submit({ ...passing, video: '/videos/1280x720.mp4' })
      expect(await result.current.submit(passing)).toBe(false)
      await first
    })
    expect(page.runs).toHaveLength(1)
    expect(page.runs[0]).toEqual({
      effectiveBaseImagePath: '/shop/p1/base.png',
      detailPaths: ['/shop/p1/side.png'],
      videoPath: '/videos/1280x720.mp4',
      replaceSubjectName: 'old bottle',
      preModelKey: 'pre-model',
      preciseModelKey: 'wan-precise',
      preciseResolution: '720p',
      preciseRatio: '',
      videoDurationRounded: 8,
      supplementPrompt: '',
      preCustomBaseNameUuid: expect.stringMatching(/\S/),
    })
    expect(done).toEqual([true])
    expect(toasts.calls).toEqual([])
  })

  it('shows the page run’s failure, or the fallback, and stays open', async () => {
    for (const [failure, text] of [
      [new Error('Task canceled.'), 'Task canceled.'],
      [new Error(''), 'Pipeline execution failed. Please retry.'],
    ] as const) {
      toasts.calls = []
      const page = port(() => Promise.reject(failure))
      const done: boolean[] = []
      const { result } = renderHook(() => usePreciseSubmit({ open: true, productKey: 'p1', pipeline: page.value, onDone: () => void done.push(true) }))
      await act(() => result.current.submit(passing))
      expect(toasts.calls).toEqual([['error', text]])
      expect(done).toEqual([])
      cleanup()
    }
  })

  it('prices both steps, and nothing while the length is unknown', () => {
    expect(preciseReplaceEstimate(passing)).toBe(35)
    expect(preciseReplaceEstimate({ ...passing, durationRounded: 5 })).toBe(15)
    expect(preciseReplaceEstimate({ ...passing, durationRounded: null })).toBeNull()
  })
})

const product: LibraryProduct = { id: 'p1', name: 'Bottle', sellingPoints: '', baseImagePath: '/shop/p1/base.png', productDirPath: '/shop/p1' }

function mount(page: PrecisePipelinePort, change: Partial<FeatureDialogProps> = {}) {
  const definitions = {
    ...emptyWorkspaceCatalog().definitions,
    'cloud.video_product_replace_pre_analysis': preDefinition,
    'cloud.video_product_replace_precise_analysis': preciseDefinition,
  }
  const closes: boolean[] = []
  const base = { onOpenChange: (open: boolean) => void closes.push(open), product, session: { accessToken: 'tok', pointsBalance: 100 }, definitions, pointsRules: rules, getPlaceholderFrame: () => null }
  const WithPipeline = (props: FeatureDialogProps) => (
    <PrecisePipelineContext.Provider value={page}>
      <PreciseVideoReplaceDialog {...props} />
    </PrecisePipelineContext.Provider>
  )
  const rendered = mountDialog(WithPipeline, base, { initialVideoPath: '/videos/clip.mp4', onTasksCreated: () => {}, ...change })
  return { closes, rendered }
}

const startButton = () => screen.getByRole('button', { name: /Start generation|Analyzing video…/ })

describe('the precise replace dialog', () => {
  it('prices the video once probed, then hands the request to the page and closes', async () => {
    const page = port()
    const { closes } = mount(page.value)
    expect(screen.getByRole('dialog', { name: 'Precise video product replace' })).toBeTruthy()
    fireEvent.change(screen.getByPlaceholderText('e.g. old packaging box, beverage bottle in frame'), { target: { value: 'old bottle' } })
    await vi.waitFor(() => expect(startButton()).toHaveProperty('disabled', false))
    expect(startButton().textContent).toContain('35')
    await act(async () => fireEvent.click(startButton()))
    await vi.waitFor(() => expect({ closes, toasts: toasts.calls }).toEqual({ closes: [false], toasts: [] }))
    expect(page.runs).toHaveLength(1)
    expect(page.runs[0]).toMatchObject({ videoPath: '/videos/clip.mp4', videoDurationRounded: 8, preciseResolution: '720p', replaceSubjectName: 'old bottle' })
  })

  it('is covered while the page analyses a video, and cannot be submitted', () => {
    mount(port(undefined, true).value)
    expect(screen.getByRole('status').textContent).toBe('Analyzing video')
    expect(startButton().textContent).toContain('Analyzing video…')
    expect(startButton()).toHaveProperty('disabled', true)
  })

  it('keeps the button off while the video’s length cannot be read', async () => {
    videos.next = { duration: Number.NaN, width: 1280, height: 720, events: ['canplay'] }
    mount(port().value)
    fireEvent.change(screen.getByPlaceholderText('e.g. old packaging box, beverage bottle in frame'), { target: { value: 'old bottle' } })
    await vi.waitFor(() => expect(videos.addresses.some((address) => !address.includes('?v='))).toBe(true))
    expect(startButton()).toHaveProperty('disabled', true)
    expect(startButton().textContent).not.toMatch(/\d/)
  })
})
