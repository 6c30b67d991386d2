import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import type { BrushEditSquareAssets } from '../../shared/commands/types'
import '../../shared/i18n'
import { installFakeMaskCanvas, type FakeMaskCanvas } from '../../testing/maskCanvas'
import { toasts } from '../../testing/toasts'
import { brushOutputExtension } from './BrushActionBar'
import { BrushMode, type BrushModeProps } from './BrushMode'
import { createBrushStrokeStore, type BrushStroke, type BrushStrokeStore } from './brushStrokes'
import { cloudDefinition, modelField } from './toolTestSupport'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const SOURCE = '/shop/p1/Front view.png'
const SCREEN_FRAME = { x: 100, y: 50, width: 400, height: 200 }
const CANVAS_FRAME = { x: 10, y: 20, width: 1200, height: 600 }
const ERASE = 'cloud.content_erase'
const REPLACE = 'cloud.content_replace'

let canvas: FakeMaskCanvas
beforeEach(() => {
  toasts.calls = []
  canvas = installFakeMaskCanvas({ pictures: { [SOURCE]: { width: 1200, height: 800 } } })
  vi.spyOn(Date, 'now').mockReturnValue(1700)
})
afterEach(() => {
  cleanup()
  canvas.restore()
  vi.restoreAllMocks()
  setBridgeForTesting(undefined)
})

const definitionOf = (productType: string, models: string[]) => cloudDefinition(productType, [modelField(models)])

const painted: BrushStroke = { points: [{ x: 0.1, y: 0.2 }, { x: 0.5, y: 0.6 }], size: 0.125, color: '#7c3aed', opacity: 0.45 }
const click: BrushStroke = { ...painted, points: [{ x: 0.3, y: 0.3 }] }

const padded: BrushEditSquareAssets = {
  paddedImagePath: '/shop/p1/.tmp/Front view_square.png',
  paddedMaskPath: '/shop/p1/.tmp/Front view_mask_square.png',
  squarePad: { originalWidth: 1200, originalHeight: 800, padX: 0, padY: 200, squareSize: 1200, applied: true },
}

function mount(props: Partial<BrushModeProps> = {}, store: BrushStrokeStore = createBrushStrokeStore()) {
  const created: unknown[] = []
  const onExit = vi.fn()
  const base: BrushModeProps = {
    target: { path: SOURCE, screenFrame: SCREEN_FRAME, frame: CANVAS_FRAME },
    store,
    product: { productDirPath: '/shop/p1' },
    session: { accessToken: 'tok-1', pointsBalance: 20 },
    definitions: { [ERASE]: definitionOf(ERASE, ['m1', 'm2']), [REPLACE]: definitionOf(REPLACE, ['m1', 'm2']) },
    pointsRules: [
      { productType: ERASE, modelKey: 'm2', pointsCost: 5 },
      { productType: ERASE, modelKey: '', pointsCost: 3 },
      { productType: REPLACE, modelKey: 'm2', pointsCost: 6 },
      { productType: REPLACE, modelKey: '', pointsCost: 3 },
    ],
    onTasksCreated: (task) => created.push(task),
    onExit,
  }
  const view = render(<BrushMode {...base} {...props} />)
  return { store, created, onExit, rerender: (next: Partial<BrushModeProps>) => view.rerender(<BrushMode {...base} {...next} />) }
}

const layer = () => screen.getByTestId('brush-layer')
const press = { pointerId: 1, button: 0 }
function drag(points: [number, number][]) {
  const [first, ...rest] = points
  fireEvent.pointerDown(layer(), { ...press, clientX: first[0], clientY: first[1] })
  for (const [x, y] of rest) fireEvent.pointerMove(layer(), { ...press, clientX: x, clientY: y })
  fireEvent.pointerUp(layer(), { ...press, clientX: points.at(-1)![0], clientY: points.at(-1)![1] })
}
const button = (name: string | RegExp) => screen.getByRole('button', { name })
const escape = () => fireEvent.keyDown(window, { key: 'Escape' })

describe('drawing with the brush', () => {
  it('paints only from presses on the image, in points relative to it, and keeps a single click', () => {
    const { store } = mount()
    drag([[90, 100], [200, 100], [300, 150]])
    expect(store.strokes(SOURCE)).toEqual([])
    expect(screen.queryByRole('toolbar')).toBeNull()

    drag([[200, 100], [300, 150], [700, 0]])
    drag([[120, 60]])
    expect(store.strokes(SOURCE)).toEqual([
      { points: [{ x: 0.25, y: 0.25 }, { x: 0.5, y: 0.5 }, { x: 1, y: 0 }], size: 28 / 200, color: '#7c3aed', opacity: 0.45 },
      { points: [{ x: 0.05, y: 0.05 }], size: 28 / 200, color: '#7c3aed', opacity: 0.45 },
    ])
    expect(button('Content erase')).toBeTruthy()
  })

  it('takes new strokes in the chosen colour, size and opacity', () => {
    const { store } = mount()
    fireEvent.change(screen.getByLabelText('Color'), { target: { value: '#10b981' } })
    const size = screen.getByRole('slider', { name: 'Brush' })
    const opacity = screen.getByRole('slider', { name: 'Opacity' })
    fireEvent.keyDown(size, { key: 'ArrowRight' })
    fireEvent.keyDown(opacity, { key: 'Home' })
    expect(screen.getByText('29px')).toBeTruthy()
    expect(screen.getByText('15%')).toBeTruthy()
    drag([[200, 100], [210, 100]])
    expect(store.strokes(SOURCE)[0]).toMatchObject({ size: 29 / 200, color: '#10b981', opacity: 0.15 })
  })

  it('keeps strokes on the image as it moves and zooms, and undoes and clears them', () => {
    const store = createBrushStrokeStore()
    store.set(SOURCE, [painted, { ...painted, points: [{ x: 0.9, y: 0.8 }, { x: 1, y: 1 }] }])
    const { rerender } = mount({}, store)
    const bar = () => screen.getByRole('toolbar') as HTMLElement
    // Box 0.1..1 × 0.2..1: centre (0.55, 0.6); jsdom gives the bar no size.
    expect([bar().style.left, bar().style.top]).toEqual(['320px', '134px'])
    rerender({ target: { path: SOURCE, screenFrame: { x: 0, y: 100, width: 800, height: 400 }, frame: CANVAS_FRAME } })
    expect([bar().style.left, bar().style.top]).toEqual(['440px', '304px'])
    expect(store.strokes(SOURCE)[0]).toBe(painted)

    fireEvent.click(button('Undo'))
    expect(store.strokes(SOURCE)).toEqual([painted])
    fireEvent.click(button('Clear'))
    expect(store.strokes(SOURCE)).toEqual([])
    expect(screen.queryByRole('toolbar')).toBeNull()
  })
})

describe('Escape in brush mode', () => {
  it('steps back from a tool to the strokes, forgetting the replacement, and then ends the mode', async () => {
    recordingBridge({ 'plugin:dialog|open': ' /refs/new.png ' })
    const store = createBrushStrokeStore()
    store.set(SOURCE, [painted])
    const { onExit } = mount({}, store)

    fireEvent.click(button('Content erase'))
    expect(button(/^Confirm/)).toBeTruthy()
    escape()
    expect(button('Content replace')).toBeTruthy()

    fireEvent.click(button('Content replace'))
    fireEvent.click(button('Replace image'))
    await waitFor(() => expect(button('Replace image selected')).toBeTruthy())
    fireEvent.change(screen.getByRole('textbox', { name: 'Extra prompt (optional)' }), { target: { value: 'brighter' } })
    escape()
    expect(onExit).not.toHaveBeenCalled()
    fireEvent.click(button('Content replace'))
    expect(button('Replace image')).toBeTruthy()
    expect((screen.getByRole('textbox', { name: 'Extra prompt (optional)' }) as HTMLInputElement).value).toBe('')

    fireEvent.click(button('Back'))
    escape()
    expect(onExit).toHaveBeenCalledTimes(1)
    // The strokes outlive the mode.
    expect(store.strokes(SOURCE)).toEqual([painted])
  })
})

interface BrushCase {
  tool: 'Content erase' | 'Content replace'
  productType: string
  chooseReplacement?: boolean
  input: Record<string, unknown>
}

const commonInput = (baseName: string) => ({
  image: padded.paddedImagePath,
  reference_image: padded.paddedMaskPath,
  source_image: SOURCE,
  square_pad: { original_width: 1200, original_height: 800, pad_x: 0, pad_y: 200, square_size: 1200, applied: true },
  model_key: 'm2',
  custom_base_name: baseName,
  output_dir: '/shop/p1',
})

const cases: BrushCase[] = [
  { tool: 'Content erase', productType: ERASE, input: commonInput('Front view_content erased (1)') },
  {
    tool: 'Content replace',
    productType: REPLACE,
    chooseReplacement: true,
    input: { ...commonInput('Front view_content replaced (1)'), replacement_image: '/refs/new.png', extra_prompt: 'brighter' },
  },
]

describe.each(cases)('$tool', (tool) => {
  const suffix = tool.productType === ERASE ? '_content erased' : '_content replaced'

  async function openTool(store: BrushStrokeStore, props: Partial<BrushModeProps> = {}) {
    const view = mount(props, store)
    fireEvent.click(button(tool.tool))
    return view
  }
  const confirm = () => fireEvent.click(button(/^Confirm/))
  const chooseReplacement = async () => {
    fireEvent.click(button('Replace image'))
    await waitFor(() => expect(button('Replace image selected')).toBeTruthy())
  }

  it('refuses at the first failing check in its order, pricing the task before looking at the model', async () => {
    let ready: unknown = { status: 'missing', message: '' }
    let padding: unknown = { ...padded, squarePad: { ...padded.squarePad, originalWidth: 600 } }
    const calls = recordingBridge({
      'plugin:dialog|open': '/refs/new.png',
      save_binary_file: null,
      get_product_preparation_status: () => ready,
      resolve_incremental_file_path: new Rejection('no free name'),
      prepare_brush_edit_square_assets: () => padding,
      create_task: { id: 'task-1' },
    })
    const store = createBrushStrokeStore()
    store.set(SOURCE, [painted])
    store.set('generating://child-1', [painted])
    const { rerender } = await openTool(store)
    const noModels = { [tool.productType]: definitionOf(tool.productType, []) }
    type Step = { props: Partial<BrushModeProps>; strokes?: BrushStroke[]; before?: () => Promise<void>; text: string; commands: string[] }
    const placeholder = { path: 'generating://child-1', screenFrame: SCREEN_FRAME, frame: CANVAS_FRAME }
    const steps: Step[] = [
      { props: { target: placeholder, definitions: {}, session: {} }, text: 'Select an existing image on the canvas first.', commands: [] },
      { props: { definitions: {}, session: {} }, text: `${tool.tool} product config not loaded.`, commands: [] },
      { props: { session: { accessToken: '  ', pointsBalance: 0 } }, text: `Please sign in before ${tool.tool}.`, commands: [] },
      ...(tool.chooseReplacement
        ? [{ props: { session: { accessToken: 'tok', pointsBalance: 0 } }, text: 'Select a replace image first.', commands: [] }]
        : []),
      {
        props: { session: { accessToken: 'tok', pointsBalance: 0 } },
        before: tool.chooseReplacement ? chooseReplacement : undefined,
        strokes: [click],
        text: 'Paint a mask on the current image first.',
        commands: [],
      },
      // No model and too few credits: the credits are named.
      { props: { session: { accessToken: 'tok', pointsBalance: 2 }, definitions: noModels }, text: 'Insufficient credits: need 3, balance 2.', commands: ['save_binary_file'] },
      { props: { session: { accessToken: 'tok', pointsBalance: 3 }, definitions: noModels }, text: `${tool.tool} model unavailable.`, commands: ['save_binary_file'] },
      { props: {}, text: `${tool.tool} product is not ready.`, commands: ['save_binary_file', 'get_product_preparation_status'] },
      {
        props: {},
        before: async () => {
          ready = { status: 'ready' }
        },
        text: 'no free name',
        commands: ['save_binary_file', 'get_product_preparation_status', 'resolve_incremental_file_path'],
      },
    ]
    for (const step of steps) {
      toasts.calls = []
      calls.length = 0
      rerender(step.props)
      store.set(SOURCE, step.strokes ?? [painted])
      await step.before?.()
      calls.length = 0
      confirm()
      await waitFor(() => expect(toasts.calls).toEqual([['error', step.text]]))
      expect(calls.map((call) => call.command)).toEqual(step.commands)
    }

    // A padding that does not match the mask's 1200 × 800 sends nothing.
    setBridgeForTesting(undefined)
    const later = recordingBridge({
      save_binary_file: null,
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: `/shop/p1/Front view${suffix} (1).png`,
      prepare_brush_edit_square_assets: () => {
        if (padding instanceof Rejection) throw padding.text
        return padding
      },
      create_task: { id: 'task-1' },
    })
    toasts.calls = []
    confirm()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Padding failed']]))
    padding = new Rejection('mask unreadable')
    toasts.calls = []
    confirm()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'mask unreadable']]))
    expect(later.filter((call) => call.command === 'create_task')).toEqual([])
  })

  it('creates one task from the padded files, hands it to the page and leaves brush mode; a double click creates one', async () => {
    const calls = recordingBridge({
      'plugin:dialog|open': ' /refs/new.png ',
      save_binary_file: null,
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: `/shop/p1/Front view${suffix} (1).png`,
      prepare_brush_edit_square_assets: padded,
      create_task: { id: 'task-7' },
    })
    const store = createBrushStrokeStore()
    store.set(SOURCE, [painted, click])
    const { created, onExit } = await openTool(store, { session: { accessToken: ' tok-1 ', pointsBalance: 6 } })
    fireEvent.change(screen.getByRole('combobox', { name: 'Model' }), { target: { value: 'm2' } })
    if (tool.chooseReplacement) {
      await chooseReplacement()
      fireEvent.change(screen.getByRole('textbox', { name: 'Extra prompt (optional)' }), { target: { value: '  brighter ' } })
      expect(calls.find((call) => call.command === 'plugin:dialog|open')?.args).toEqual({
        options: { multiple: false, filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] },
      })
    }
    act(() => {
      confirm()
      confirm()
    })
    await waitFor(() => expect(onExit).toHaveBeenCalledTimes(1))
    expect(calls.find((call) => call.command === 'resolve_incremental_file_path')?.args).toEqual({
      payload: { desiredPath: `/shop/p1/Front view${suffix}.png` },
    })
    expect(calls.find((call) => call.command === 'prepare_brush_edit_square_assets')?.args).toEqual({
      payload: { sourceImagePath: SOURCE, maskPath: '/shop/p1/.tmp/Front view_mask_1700.jpg', outputDir: '/shop/p1' },
    })
    expect(calls.filter((call) => call.command === 'create_task')).toEqual([
      { command: 'create_task', args: { payload: { productType: tool.productType, input: tool.input, accessToken: 'tok-1' } } },
    ])
    expect(created).toEqual([{ rootTaskId: 'task-7', children: [{ taskId: 'task-7', typeLabel: tool.tool }], placeholderFrame: CANVAS_FRAME }])
    expect(toasts.calls).toEqual([['success', `${tool.tool} task created.`]])
    // The mask held the drawn stroke only, at the picture's size.
    expect(canvas.encoded.map((mask) => [mask.width, mask.height])).toEqual([[1200, 800]])
    expect(canvas.encoded[0].calls.filter((call) => call.name === 'moveTo')).toHaveLength(1)
  })

  it('stays open with the native text when creating fails', async () => {
    recordingBridge({
      'plugin:dialog|open': '/refs/new.png',
      save_binary_file: null,
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: `/shop/p1/Front view${suffix}.png`,
      prepare_brush_edit_square_assets: padded,
      create_task: new Rejection('cloud said no'),
    })
    const store = createBrushStrokeStore()
    store.set(SOURCE, [painted])
    const { created, onExit } = await openTool(store)
    if (tool.chooseReplacement) await chooseReplacement()
    confirm()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'cloud said no']]))
    expect(created).toEqual([])
    expect(onExit).not.toHaveBeenCalled()
    expect((button(/^Confirm/) as HTMLButtonElement).disabled).toBe(false)
  })
})

describe('the brush output name', () => {
  it.each([
    ['/shop/scan.TIFF', 'tiff'],
    ['/shop/photo.webp', 'webp'],
    ['/shop/noext', 'png'],
  ])('keeps the extension of %s', (path, extension) => {
    expect(brushOutputExtension(path)).toBe(extension)
  })
})
