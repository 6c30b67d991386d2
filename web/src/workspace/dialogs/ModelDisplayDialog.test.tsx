import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import { toasts } from '../../testing/toasts'
import { recordedNativeSide } from './dialogTestBench'
import { definitionOf, dialogProps, firstRefusal, ready, renderDialog, select } from './pictureDialogTesting'
import {
  MODEL_DISPLAY_PRODUCT_TYPE,
  ModelDisplayDialog,
  modelDisplayChecks,
  modelDisplayInput,
  type ModelDisplayCheckState,
} from './ModelDisplayDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const definition = definitionOf(MODEL_DISPLAY_PRODUCT_TYPE, [
  select('model_key', ['gemini', 'seedream'], { default: 'seedream' }),
  select('image_ratio', ['1:1', '9:16']),
])
const rules = [{ productType: MODEL_DISPLAY_PRODUCT_TYPE, modelKey: '', pointsCost: 40 }]
const models = [
  { id: 'm1', name: 'Lena', imagePath: '/lib/models/lena.png', status: 'success', updatedAt: 3 },
  { id: 'm2', name: 'Omar', imagePath: '', status: 'success', updatedAt: 3 },
]

const startButton = () => screen.getByRole('button', { name: /Start generation/ })
const createdInput = () => (creates()[0].args.payload as { input: Record<string, unknown> }).input

const native = recordedNativeSide(() => ({
  list_model_library_items: models,
  get_product_preparation_status: ready,
  create_task: { id: 'task-4', status: 'queued' },
}))
const { commands, creates } = native
const bridge = native.answer

async function openWithModel(overrides: Parameters<typeof dialogProps>[3] = {}) {
  const made = dialogProps(MODEL_DISPLAY_PRODUCT_TYPE, definition, rules, overrides)
  renderDialog(ModelDisplayDialog, made.props)
  fireEvent.click(await screen.findByRole('button', { name: 'Select model Lena' }))
  return made
}

describe('the model display conditions', () => {
  const passing: ModelDisplayCheckState = {
    token: 'tok',
    definition,
    productImage: '/shop/p1/base.png',
    folder: '/shop/p1',
    modelPath: '/lib/models/lena.png',
    estimate: 40,
    balance: 40,
  }

  it('are checked in their order, each with its own text, the readiness query last', async () => {
    const table: [string, Partial<ModelDisplayCheckState>, string][] = [
      ['token', { token: '' }, 'Please sign in before generating model display images.'],
      ['definition', { definition: undefined }, 'E-commerce model display product config not loaded. Please retry.'],
      ['product image', { productImage: ' ' }, 'Base image is missing.'],
      ['product folder', { folder: '' }, 'Invalid product directory. Cannot save result.'],
      ['model picture', { modelPath: '' }, 'Please select a model reference.'],
      ['credits', { balance: 39 }, 'Insufficient credits: need 40, balance 39.'],
    ]
    for (const [name, change, text] of table) {
      bridge()
      expect(await firstRefusal(modelDisplayChecks({ ...passing, ...change })), name).toBe(text)
      expect(commands(), name).toEqual([])
    }
    for (const [answer, text] of [
      [new Rejection('offline'), 'Cannot verify model display product environment. Please retry.'],
      [{ ...ready, status: 'not_ready', message: '' }, 'Model display product is not ready.'],
    ] as const) {
      bridge({ get_product_preparation_status: answer })
      expect(await firstRefusal(modelDisplayChecks(passing)), text).toBe(text)
    }
  })

  it('keep the button disabled until a model picture is chosen', async () => {
    renderDialog(ModelDisplayDialog, dialogProps(MODEL_DISPLAY_PRODUCT_TYPE, definition, rules).props)
    await screen.findByRole('button', { name: 'Select model Lena' })
    // A row without a picture is not offered.
    expect(screen.queryByRole('button', { name: 'Select model Omar' })).toBeNull()
    expect(startButton()).toHaveProperty('disabled', true)
    fireEvent.click(screen.getByRole('button', { name: 'Select model Lena' }))
    expect(startButton()).toHaveProperty('disabled', false)
  })

  it('refuse short credits on a press without asking for readiness', async () => {
    await openWithModel({ session: { accessToken: 'tok', pointsBalance: 5 } })
    fireEvent.click(startButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Insufficient credits: need 40, balance 5.']]))
    expect(commands()).not.toContain('get_product_preparation_status')
    expect(creates()).toEqual([])
  })
})

describe('a model display', () => {
  it('sends a chosen background as one text, in the prompt request and in the task', async () => {
    bridge({
      'plugin:dialog|open': '/home/shop/bg/loft.webp',
      validate_task_files: [{ path: '/home/shop/bg/loft.webp', sizeBytes: 10 }],
      generate_ecom_model_display_prompt: { prompt: ' Lena holds the mug in a loft ' },
    })
    const { created } = await openWithModel()
    fireEvent.click(screen.getByRole('button', { name: 'Select scene background' }))
    await screen.findByRole('button', { name: 'Remove scene background' })
    expect(native.calls.find((call) => call.command === 'plugin:dialog|open')?.args).toMatchObject({ options: { title: 'Select scene background' } })

    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Model display prompt generated.']]))
    expect(native.calls.find((call) => call.command === 'generate_ecom_model_display_prompt')?.args).toEqual({
      payload: {
        accessToken: 'tok',
        baseImagePath: '/shop/p1/base mug.png',
        referenceImagePath: '/lib/models/lena.png',
        sceneImagePath: '/home/shop/bg/loft.webp',
        productName: 'Thermal mug',
        sellingPoints: 'Keeps warm 12h；Dishwasher safe',
        promptLanguage: 'English',
      },
    })

    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(createdInput()).toEqual({
      image: '/shop/p1/base mug.png',
      reference_image: '/lib/models/lena.png',
      model_key: 'seedream',
      image_ratio: '1:1',
      extra_prompt: 'Lena holds the mug in a loft',
      custom_base_name: 'base mug_model display',
      output_dir: '/shop/p1',
      extra_product_images: '/home/shop/bg/loft.webp',
    })
    expect(created).toEqual([{ rootTaskId: 'task-4', children: [{ taskId: 'task-4', typeLabel: 'Model display' }] }])
    expect(toasts.calls.at(-1)).toEqual(['success', 'Model display generation task created.'])
  })

  it('leaves the background key out without one, and after it was removed', async () => {
    bridge({ 'plugin:dialog|open': '/bg.png', validate_task_files: [{ path: '/bg.png', sizeBytes: 1 }], generate_ecom_model_display_prompt: { prompt: 'p' } })
    const { created } = await openWithModel()
    fireEvent.click(screen.getByRole('button', { name: 'Select scene background' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Remove scene background' }))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(commands()).toContain('generate_ecom_model_display_prompt'))
    expect(native.calls.find((call) => call.command === 'generate_ecom_model_display_prompt')?.args.payload).toMatchObject({ sceneImagePath: null })
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(createdInput()).not.toHaveProperty('extra_product_images')
    expect(modelDisplayInput({ productImage: 'C:\\shop\\a.png', modelPath: '/m.png', modelKey: 'k', ratio: '1:1', extraPrompt: ' ', folder: '/f', background: '  ' })).toEqual({
      image: 'C:\\shop\\a.png',
      reference_image: '/m.png',
      model_key: 'k',
      image_ratio: '1:1',
      extra_prompt: '',
      custom_base_name: 'a_model display',
      output_dir: '/f',
    })
  })

  it('keeps the earlier background when a file is refused or the dialog fails', async () => {
    const cases: [Record<string, unknown>, [string, string]][] = [
      [{ 'plugin:dialog|open': '/huge.png', validate_task_files: [] }, ['warning', 'Scene background (≤10MB)']],
      [{ 'plugin:dialog|open': new Rejection('') }, ['error', 'Failed to select scene background']],
    ]
    for (const [answers, notice] of cases) {
      toasts.calls = []
      bridge(answers)
      await openWithModel()
      fireEvent.click(screen.getByRole('button', { name: 'Select scene background' }))
      await waitFor(() => expect(toasts.calls).toEqual([notice]))
      expect(screen.queryByRole('button', { name: 'Remove scene background' })).toBeNull()
      cleanup()
    }
  })

  it('asks for the model picture before a prompt, and reports a blank prompt', async () => {
    renderDialog(ModelDisplayDialog, dialogProps(MODEL_DISPLAY_PRODUCT_TYPE, definition, rules).props)
    await screen.findByRole('button', { name: 'Select model Lena' })
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    expect(toasts.calls).toEqual([['error', 'Please select a model reference.']])
    cleanup()

    toasts.calls = []
    bridge({ generate_ecom_model_display_prompt: { prompt: '' } })
    await openWithModel()
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'No valid prompt generated. Please retry.']]))
  })
})
