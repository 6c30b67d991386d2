import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import { toasts } from '../../testing/toasts'
import { recordedNativeSide } from './dialogTestBench'
import { definitionOf, dialogProps, firstRefusal, ready, renderDialog, select } from './pictureDialogTesting'
import { SCENE_IMAGE_PRODUCT_TYPE, SceneImageDialog, sceneImageChecks, type SceneImageCheckState } from './SceneImageDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const definition = definitionOf(SCENE_IMAGE_PRODUCT_TYPE, [
  select('model_key', ['seedream', 'flux'], { default: 'flux' }),
  select('image_ratio', ['1:1', '3:4'], { default: '3:4' }),
])
const rules = [
  { productType: SCENE_IMAGE_PRODUCT_TYPE, modelKey: 'flux', pointsCost: 30 },
  { productType: SCENE_IMAGE_PRODUCT_TYPE, modelKey: 'seedream', pointsCost: 20 },
]
const scenes = [
  { id: 's1', name: 'Cafe', imagePath: '/lib/scenes/cafe.png', status: 'success', updatedAt: 1 },
  { id: 's2', name: 'Garden', imagePath: '/lib/scenes/garden.png', status: 'failed', updatedAt: 1 },
]

const startButton = () => screen.getByRole('button', { name: /Start generation/ })

const native = recordedNativeSide(() => ({
  list_scene_library_items: scenes,
  get_product_preparation_status: ready,
  create_task: { id: 'task-9', status: 'queued' },
}))
const { commands, creates } = native
const bridge = native.answer

async function openWithScene(overrides: Parameters<typeof dialogProps>[3] = {}, def = definition) {
  const made = dialogProps(SCENE_IMAGE_PRODUCT_TYPE, def, rules, overrides)
  const view = renderDialog(SceneImageDialog, made.props)
  fireEvent.click(await screen.findByRole('button', { name: 'Select scene Cafe' }))
  return { ...made, ...view }
}

describe('the scene image conditions', () => {
  const passing: SceneImageCheckState = {
    token: 'tok',
    definition,
    productImage: '/shop/p1/base.png',
    folder: '/shop/p1',
    scenePath: '/lib/scenes/cafe.png',
    estimate: 30,
    balance: 100,
  }

  it('are checked in their order, each failing with its own text and no readiness query before its turn', async () => {
    const table: [string, Partial<SceneImageCheckState>, string, number][] = [
      ['token', { token: ' ' }, 'Please sign in before generating scene images.', 0],
      ['definition', { definition: null }, 'Scene image product config not loaded. Please retry.', 0],
      ['product image', { productImage: '' }, 'Base image is missing.', 0],
      ['product folder', { folder: ' ' }, 'Invalid product directory. Cannot save scene image.', 0],
      ['scene', { scenePath: '  ' }, 'Please select a scene image.', 0],
      ['credits', { balance: 29 }, 'Insufficient credits: need 30, balance 29.', 0],
      ['credits without a balance', { balance: undefined }, 'Insufficient credits: need 30, balance 0.', 0],
    ]
    for (const [name, change, text, readinessQueries] of table) {
      bridge()
      expect(await firstRefusal(sceneImageChecks({ ...passing, ...change })), name).toBe(text)
      expect(commands().filter((command) => command === 'get_product_preparation_status').length, name).toBe(readinessQueries)
    }
    const readiness: [unknown, string][] = [
      [new Rejection('offline'), 'Cannot verify scene image product environment. Please retry.'],
      [{ ...ready, status: 'not_ready', message: '' }, 'Scene image product is not ready.'],
      [{ ...ready, status: 'not_ready', message: 'Workflow missing on the server' }, 'Workflow missing on the server'],
    ]
    for (const [answer, text] of readiness) {
      bridge({ get_product_preparation_status: answer })
      expect(await firstRefusal(sceneImageChecks(passing)), text).toBe(text)
      expect(native.calls.find((call) => call.command === 'get_product_preparation_status')?.args).toMatchObject({ payload: { productType: SCENE_IMAGE_PRODUCT_TYPE } })
    }
    bridge()
    expect(await firstRefusal(sceneImageChecks(passing))).toBeNull()
  })

  it('keep the button disabled while a required input is missing, so nothing is created', async () => {
    const cases: [string, Parameters<typeof dialogProps>[3], boolean][] = [
      ['signed out', { session: { accessToken: '', pointsBalance: 100 } }, true],
      ['no definition', {}, false],
      ['no product image', { product: { id: 'p1', name: 'x', sellingPoints: '', baseImagePath: ' ', productDirPath: '/shop/p1' } }, true],
      ['no product folder', { product: { id: 'p1', name: 'x', sellingPoints: '', baseImagePath: '/a.png', productDirPath: '' } }, true],
    ]
    for (const [name, overrides, withDefinition] of cases) {
      await openWithScene(overrides, withDefinition ? definition : (null as never))
      expect(startButton(), name).toHaveProperty('disabled', true)
      cleanup()
    }
    // Without a scene.
    renderDialog(SceneImageDialog, dialogProps(SCENE_IMAGE_PRODUCT_TYPE, definition, rules).props)
    await screen.findByRole('button', { name: 'Select scene Cafe' })
    expect(startButton()).toHaveProperty('disabled', true)
    expect(creates()).toEqual([])
  })

  it('refuse short credits before the readiness query, and a not-ready product after it, creating nothing', async () => {
    await openWithScene({ session: { accessToken: 'tok', pointsBalance: 10 } })
    fireEvent.click(startButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Insufficient credits: need 30, balance 10.']]))
    expect(commands()).not.toContain('get_product_preparation_status')
    cleanup()

    toasts.calls = []
    bridge({ get_product_preparation_status: { ...ready, status: 'not_ready', message: '' } })
    await openWithScene()
    fireEvent.click(startButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Scene image product is not ready.']]))
    expect(creates()).toEqual([])
  })
})

describe('a scene image', () => {
  it('is created as one task named after the product image, with the chosen scene, model, ratio and trimmed prompt', async () => {
    bridge({ generate_product_scene_prompt: { prompt: '  Mug on a cafe table, morning light  ' } })
    const { created } = await openWithScene({ baseImagePathOverride: ' /shop/p1/canvas/angle 2.jpg ' })
    expect(startButton().textContent).toContain('30')

    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Extra prompt' })).toHaveProperty('value', 'Mug on a cafe table, morning light'))
    expect(native.calls.find((call) => call.command === 'generate_product_scene_prompt')?.args).toEqual({
      payload: { accessToken: 'tok', baseImagePath: '/shop/p1/canvas/angle 2.jpg', sceneImagePath: '/lib/scenes/cafe.png', promptLanguage: 'English' },
    })
    expect(toasts.calls).toEqual([['success', 'Scene prompt generated.']])

    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(creates().map((call) => call.args)).toEqual([
      {
        payload: {
          productType: SCENE_IMAGE_PRODUCT_TYPE,
          accessToken: 'tok',
          input: {
            image: '/shop/p1/canvas/angle 2.jpg',
            scene_image: '/lib/scenes/cafe.png',
            model_key: 'flux',
            image_ratio: '3:4',
            extra_prompt: 'Mug on a cafe table, morning light',
            custom_base_name: 'angle 2_scene',
            output_dir: '/shop/p1',
          },
        },
      },
    ])
    // The readiness query ran last, after the local checks.
    expect(commands().slice(-2)).toEqual(['get_product_preparation_status', 'create_task'])
    expect(created).toEqual([{ rootTaskId: 'task-9', children: [{ taskId: 'task-9', typeLabel: 'Scene image' }] }])
    expect(toasts.calls.at(-1)).toEqual(['success', 'Scene image task created.'])
  })

  it('sends an empty extra prompt and a square ratio when the definition offers none', async () => {
    const bare = definitionOf(SCENE_IMAGE_PRODUCT_TYPE, [select('model_key', ['seedream'])])
    const { created } = await openWithScene({}, bare)
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    const input = (creates()[0].args.payload as { input: Record<string, unknown> }).input
    expect(input).toMatchObject({ model_key: 'seedream', image_ratio: '1:1', extra_prompt: '', custom_base_name: 'base mug_scene', image: '/shop/p1/base mug.png' })
  })

  it('shows a failed creation’s text, else the fallback', async () => {
    for (const [answer, text] of [
      [new Rejection('quota exceeded'), 'quota exceeded'],
      [new Rejection(''), 'Failed to create scene image task. Please retry.'],
    ] as const) {
      toasts.calls = []
      bridge({ create_task: answer })
      const { created } = await openWithScene()
      fireEvent.click(startButton())
      await waitFor(() => expect(toasts.calls).toEqual([['error', text]]))
      expect(created).toEqual([])
      cleanup()
    }
  })
})

describe('the scene prompt', () => {
  it('reports a blank answer and keeps the typed prompt', async () => {
    bridge({ generate_product_scene_prompt: { prompt: '   ' } })
    await openWithScene()
    fireEvent.change(screen.getByRole('textbox', { name: 'Extra prompt' }), { target: { value: 'keep me' } })
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'No valid prompt generated. Please retry.']]))
    expect(screen.getByRole('textbox', { name: 'Extra prompt' })).toHaveProperty('value', 'keep me')
  })

  it('drops an answer that arrives after the dialog was closed and opened again', async () => {
    let answer!: (value: unknown) => void
    bridge({ generate_product_scene_prompt: () => new Promise((resolve) => (answer = resolve)) })
    const { rerenderWith } = await openWithScene()
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(commands()).toContain('generate_product_scene_prompt'))
    rerenderWith({ open: false })
    rerenderWith({ open: true })
    answer({ prompt: 'late prompt' })
    await screen.findByRole('button', { name: 'Select scene Cafe' })
    await waitFor(() => expect(commands().filter((command) => command === 'list_scene_library_items').length).toBe(2))
    expect(screen.getByRole('textbox', { name: 'Extra prompt' })).toHaveProperty('value', '')
    expect(toasts.calls).toEqual([])
    // Reopening started clean: no scene is chosen.
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull()
  })
})
