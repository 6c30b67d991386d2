import { act, cleanup, fireEvent, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { toasts } from '../../testing/toasts'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { mountDialog, recordedNativeSide, submitHook } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { VideoProductReplaceDialog, videoReplaceInput, videoReplaceSubmission, type VideoReplaceState } from './VideoProductReplaceDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const native = recordedNativeSide(() => ({ get_product_preparation_status: ready, create_task: { id: 'task-1', status: 'queued' } }))
const count = (command: string) => native.asked(command).length
const creations = () => native.payloads('create_task') as { productType: string; input: Record<string, unknown> }[]

const definition = {
  productType: 'cloud.video_product_replace',
  form: {
    fields: [
      { key: 'model_key', type: 'select', options: [{ label: 'Wan Replace', value: 'wan-replace' }] },
      { key: 'generation_language', type: 'select', options: [{ label: '简体中文', value: '简体中文' }] },
      { key: 'resolution', type: 'select', options: [{ label: '720P', value: '720p' }] },
      { key: 'ratio', type: 'select', options: [] },
      { key: 'duration', type: 'number', min: 4, max: 10, step: 1, default: '6' },
    ],
  },
} as unknown as ProductDefinition

const rules = [{ productType: 'cloud.video_product_replace', modelKey: 'wan-replace', pointsCost: 10, pointsCostParams: { duration: { '10': 2 } } }] as unknown as ProductPointsRuleRow[]

const passing: VideoReplaceState = {
  accessToken: 'tok',
  pointsBalance: 100,
  definition,
  pointsRules: rules,
  productImage: '/shop/p1/base.png',
  productFolder: '/shop/p1',
  video: '/videos/clip.mp4',
  replacedProduct: 'old bottle',
  supplementPrompt: '',
  extraImages: [],
  modelKey: 'wan-replace',
  generationLanguage: '简体中文',
  resolution: '720p',
  ratio: '',
  durationText: '6',
}

describe('the subject replace conditions', () => {
  it('stops at the first failing one, in order, before any readiness query or creation', async () => {
    const failures: [string, Partial<VideoReplaceState>, string, number][] = [
      ['token', { accessToken: '', definition: null, video: '' }, 'Please sign in before submitting tasks.', 0],
      ['definition', { definition: null, productImage: '' }, 'Video subject replace product config not loaded. Please retry.', 0],
      ['product image', { productImage: ' ', video: '' }, 'Main product image is missing.', 0],
      ['video', { video: '', replacedProduct: '' }, 'Select the video whose assets will be replaced.', 0],
      ['name', { replacedProduct: '   ', productFolder: '' }, 'Enter product name to replace.', 0],
      ['name length', { replacedProduct: 'x'.repeat(201), productFolder: '' }, 'Replace subject name max 200 characters.', 0],
      ['product folder', { productFolder: '', pointsBalance: 0 }, 'Invalid product folder. Cannot save output.', 0],
      // 10 credits for 6 s against a balance of 9; a missing balance is none.
      ['credits', { pointsBalance: 9 }, 'Insufficient credits: need 10, balance 9.', 0],
      ['credits without a balance', { pointsBalance: undefined }, 'Insufficient credits: need 10, balance 0.', 0],
    ]
    for (const [name, change, text, readinessQueries] of failures) {
      toasts.calls = []
      native.calls.length = 0
      const { result } = submitHook()
      await act(() => result.current.submit(videoReplaceSubmission({ ...passing, ...change })))
      expect(toasts.calls, name).toEqual([['error', text]])
      expect(count('get_product_preparation_status'), name).toBe(readinessQueries)
      expect(creations(), name).toEqual([])
      cleanup()
    }
  })

  it('asks for readiness last, and a not-ready or unanswered query creates nothing', async () => {
    for (const [answer, text] of [
      [{ ...ready, status: 'not_ready', message: '' }, 'Video subject replace product is not ready.'],
      [() => Promise.reject('offline'), 'Cannot verify product environment. Please retry.'],
    ] as const) {
      toasts.calls = []
      native.answer({ get_product_preparation_status: answer })
      const { result } = submitHook()
      await act(() => result.current.submit(videoReplaceSubmission(passing)))
      expect(toasts.calls).toEqual([['error', text]])
      expect(creations()).toEqual([])
      cleanup()
    }
  })
})

describe('the subject replace task', () => {
  it('sends a local video as `image`, a remote one as `video_url`, and leaves blank options out', () => {
    expect(videoReplaceInput(passing)).toEqual({
      reference_image: '/shop/p1/base.png',
      replaced_product: 'old bottle',
      model_key: 'wan-replace',
      generation_language: '简体中文',
      custom_base_name: 'Video subject replace',
      output_dir: '/shop/p1',
      duration: 6,
      generate_audio: true,
      image: '/videos/clip.mp4',
      resolution: '720p',
    })
    const remote = videoReplaceInput({
      ...passing,
      video: 'https://cdn.example.com/v.mp4',
      ratio: '9:16',
      supplementPrompt: '  swap the can ',
      extraImages: ['/shop/p1/a.png', 'https://cdn.example.com/b.png', '/shop/p1/c.png', '/shop/p1/d.png'],
    })
    expect(remote).toMatchObject({
      video_url: 'https://cdn.example.com/v.mp4',
      ratio: '9:16',
      supplement_prompt: 'swap the can',
      extra_product_images: ['/shop/p1/a.png', '/shop/p1/c.png'],
      extra_product_image_urls: ['https://cdn.example.com/b.png'],
    })
    expect(remote).not.toHaveProperty('image')
  })

  it('sends the typed duration rounded within the field’s range, and the default for a blank or wrong one', () => {
    const cases: [string, number][] = [
      ['12', 10],
      ['3', 4],
      ['7.4', 7],
      ['', 6],
      ['abc', 6],
    ]
    for (const [typed, sent] of cases) expect(videoReplaceInput({ ...passing, durationText: typed }).duration, typed).toBe(sent)
    // Without a duration field: 4..15, default 5.
    const bare = { ...definition, form: { fields: definition.form?.fields?.filter((field) => field.key !== 'duration') } } as ProductDefinition
    expect(videoReplaceInput({ ...passing, definition: bare, durationText: '' }).duration).toBe(5)
    expect(videoReplaceInput({ ...passing, definition: bare, durationText: '40' }).duration).toBe(15)
  })
})

const product: LibraryProduct = { id: 'p1', name: 'Bottle', sellingPoints: '', baseImagePath: '/shop/p1/base.png', productDirPath: '/shop/p1' }

function mount(change: Partial<FeatureDialogProps> = {}) {
  const definitions = { ...emptyWorkspaceCatalog().definitions, 'cloud.video_product_replace': definition }
  const closes: boolean[] = []
  const base = { onOpenChange: (open: boolean) => void closes.push(open), product, session: { accessToken: 'tok', pointsBalance: 100 }, definitions, pointsRules: rules, getPlaceholderFrame: () => ({ x: 5, y: 6, width: 70, height: 80 }) }
  const { created } = mountDialog(VideoProductReplaceDialog, base, { initialVideoPath: '/videos/clip.mp4', ...change })
  return { created, closes }
}

const startButton = () => screen.getByRole('button', { name: /Start generation/ })

describe('the subject replace dialog', () => {
  it('waits for a name, then creates one task with the typed duration held to the field’s max and the card frame', async () => {
    const { created } = mount()
    expect(screen.getByRole('dialog', { name: 'Video subject replace' })).toBeTruthy()
    expect(startButton()).toHaveProperty('disabled', true)
    fireEvent.change(screen.getByPlaceholderText('Subject name to replace in the reference video'), { target: { value: ' old bottle ' } })
    const duration = screen.getByRole('spinbutton', { name: 'Output duration, 4–10 sec' })
    expect(duration).toHaveProperty('value', '6')
    fireEvent.change(duration, { target: { value: '12' } })
    expect(startButton()).toHaveProperty('disabled', false)
    // 12 is sent as 10, which the rule doubles.
    expect(startButton().textContent).toContain('20')
    await act(async () => {
      fireEvent.click(startButton())
      fireEvent.click(startButton())
    })
    await vi.waitFor(() => expect(created).toHaveLength(1))
    expect(creations()).toHaveLength(1)
    expect(creations()[0]).toMatchObject({
      productType: 'cloud.video_product_replace',
      input: { image: '/videos/clip.mp4', replaced_product: 'old bottle', duration: 10, model_key: 'wan-replace', resolution: '720p' },
    })
    expect(created[0]).toEqual({
      rootTaskId: 'task-1',
      children: [{ taskId: 'task-1', typeLabel: 'Video subject replace' }],
      placeholderFrame: { x: 5, y: 6, width: 70, height: 80 },
    })
    expect(toasts.calls).toEqual([['success', 'Video subject replace task created.']])
  })

  it('refuses a 201-character name when pressed', async () => {
    mount()
    fireEvent.change(screen.getByPlaceholderText('Subject name to replace in the reference video'), { target: { value: 'n'.repeat(201) } })
    await act(async () => fireEvent.click(startButton()))
    await vi.waitFor(() => expect(toasts.calls).toEqual([['error', 'Replace subject name max 200 characters.']]))
    expect(count('get_product_preparation_status')).toBe(0)
    expect(creations()).toEqual([])
  })
})
