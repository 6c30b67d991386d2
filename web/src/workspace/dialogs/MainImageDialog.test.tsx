import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { CommandArgs } from '../../shared/commands/bridge'
import { Rejection } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import '../../shared/i18n'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { deferred, mountDialog, recordedNativeSide, submitHook, taskGroupAnswer } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { WORKSPACE_TIMINGS } from '../timings'
import { MainImageDialog, mainImageSubmission, type MainImageSubmitState } from './MainImageDialog'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const native = recordedNativeSide(
  () => ({
    fetch_product_option: TYPES,
    generate_product_set_prompts: promptsFor,
    get_product_preparation_status: ready,
    create_task_group: taskGroupAnswer,
  }),
  { answerEachTest: false },
)
const { creates, payloads: payloadsOf } = native
const named = native.asked
const nativeSide = native.answer
afterEach(() => vi.useRealTimers())

const product: LibraryProduct = {
  id: 'p1',
  name: 'Kettle',
  sellingPoints: 'Boils fast；Quiet',
  baseImagePath: ' /shop/p1/base.png ',
  productDirPath: '/shop/p1',
  updatedAt: 7,
}

const definition: ProductDefinition = {
  productType: 'cloud.product_set_image',
  name: 'Image set',
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'model_key', type: 'select', default: 'm2', options: [{ value: 'm1', label: 'Model one' }, { value: 'm2', label: 'Model two' }] },
      { key: 'image_text_language', type: 'select', options: [{ value: 'English', label: 'English' }, { value: '简体中文', label: '简体中文' }] },
    ],
  },
} as ProductDefinition

const TYPES = {
  name: '',
  options: [
    { label: 'White background', value: 'white', category: 'Basics' },
    { label: 'Lifestyle', value: 'life', 类目: 'Scenes' },
    { label: 'Size chart', value: 'size', Category: 'Basics' },
    { label: ' ', value: ' ' },
  ],
}

const promptsFor = (args: CommandArgs) => {
  const [type] = (args.payload as { mainImageTypes: string[] }).mainImageTypes
  return { mainPrompts: { [type]: `${type} prompt` }, detailPrompt: '', detailUnifiedDesign: '', detailScreenPrompts: [] }
}

const openDialog = (overrides: Partial<FeatureDialogProps> = {}) =>
  mountDialog(
    MainImageDialog,
    {
      onOpenChange: () => {},
      product,
      session: { accessToken: 'tok', pointsBalance: 100 },
      definitions: { ...emptyWorkspaceCatalog().definitions, 'cloud.product_set_image': definition },
      pointsRules: [{ productType: 'cloud.product_set_image', modelKey: 'm2', pointsCost: 20 }],
      getPlaceholderFrame: () => null,
    },
    overrides,
  )

const box = (name: string) => screen.findByRole('checkbox', { name })
const startButton = () => screen.getByRole('button', { name: /^Start generation/ })
const promptBox = (label: string) => screen.getByRole('textbox', { name: `Prompt for “${label}”` })
const type = (label: string, text: string) => fireEvent.change(promptBox(label), { target: { value: text } })

describe('the main image dialog', () => {
  it('groups the served types, asks for each prompt in parallel and creates one group in selection order', async () => {
    nativeSide({ 'plugin:dialog|open': '/refs/life.png', validate_task_files: [{ path: '/refs/life.png', sizeBytes: 10 }] })
    const { created } = openDialog()
    expect(screen.getByRole('dialog', { name: 'Main image generation' })).toBeTruthy()
    // The groups in the order their first option appears; the blank entry is gone.
    await box('White background')
    expect(screen.getAllByRole('button', { expanded: true }).map((button) => button.textContent)).toEqual(['Basics', 'Scenes'])
    expect(screen.getAllByRole('checkbox').map((checkbox) => checkbox.parentElement?.textContent)).toEqual(['White background', 'Size chart', 'Lifestyle'])
    expect(payloadsOf('fetch_product_option')).toEqual([{ accessToken: 'tok', optionKey: 'main_image_types', locale: 'en' }])
    expect(screen.getByText('Select main image types on the left.')).toBeTruthy()

    fireEvent.click(await box('Lifestyle'))
    fireEvent.click(await box('White background'))
    // A reference for one type, through the reference slot.
    fireEvent.click(screen.getByRole('button', { name: 'Reference image for “Lifestyle”' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await screen.findByRole('button', { name: 'Remove reference for “Lifestyle”' })
    expect(startButton()).toHaveProperty('disabled', true)

    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Generated 2 main image prompt(s).']]))
    // Option order without a plan: White before Lifestyle.
    expect(payloadsOf('generate_product_set_prompts')).toEqual([
      expect.objectContaining({ mainImageTypes: ['white'], referenceImagePaths: [], detailImageTypes: [], generationLanguage: 'English', platform: 'taobao' }),
      expect.objectContaining({ mainImageTypes: ['life'], referenceImagePaths: ['/refs/life.png'], productImagePath: '/shop/p1/base.png', productName: 'Kettle', sellingPoints: 'Boils fast；Quiet' }),
    ])
    expect((promptBox('Lifestyle') as HTMLTextAreaElement).value).toBe('life prompt')
    type('White background', '  crisp white  ')

    toasts.calls = []
    expect(startButton().textContent).toContain('40')
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    const [made] = creates()
    expect(made.command).toBe('create_task_group')
    expect(made.args.payload).toEqual({
      productType: 'cloud.product_set_image',
      accessToken: 'tok',
      inputs: [
        {
          image: '/shop/p1/base.png',
          image_text_language: 'English',
          platform_id: 'taobao',
          image_ratio: '1:1',
          image_kind: 'main',
          model_key: 'm2',
          prompt: 'crisp white',
          custom_base_name: 'White background',
          output_dir: '/shop/p1',
        },
        {
          image: '/shop/p1/base.png',
          image_text_language: 'English',
          platform_id: 'taobao',
          image_ratio: '1:1',
          image_kind: 'main',
          model_key: 'm2',
          prompt: 'life prompt',
          custom_base_name: 'Lifestyle',
          output_dir: '/shop/p1',
          reference_image: '/refs/life.png',
        },
      ],
    })
    expect(created).toEqual([
      {
        rootTaskId: 'root-1',
        children: [
          { taskId: 'child-1', typeLabel: 'White background' },
          { taskId: 'child-2', typeLabel: 'Lifestyle' },
        ],
      },
    ])
    expect(toasts.calls).toEqual([['success', 'Created 2 main image task(s).']])
  })

  it('folds a category group away and back', async () => {
    nativeSide()
    openDialog()
    await box('White background')
    fireEvent.click(await screen.findByRole('button', { name: 'Basics', expanded: true }))
    await waitFor(() =>
      expect(screen.getAllByRole('checkbox').map((checkbox) => checkbox.parentElement?.textContent)).toEqual(['Lifestyle']),
    )
    fireEvent.click(screen.getByRole('button', { name: 'Basics', expanded: false }))
    await waitFor(() => expect(screen.getAllByRole('checkbox')).toHaveLength(3))
  })

  it('keeps submit disabled while a selected type has a blank prompt', async () => {
    nativeSide()
    openDialog()
    fireEvent.click(await box('White background'))
    fireEvent.click(await box('Lifestyle'))
    type('White background', 'one')
    type('Lifestyle', '   ')
    expect(startButton()).toHaveProperty('disabled', true)
    type('Lifestyle', 'two')
    expect(startButton()).toHaveProperty('disabled', false)
  })

  it('ticks a plan’s offered types one every 130 ms and sends them in plan order', async () => {
    nativeSide({ plan_main_image_types: { values: ['size', 'gone', 'life'] } })
    openDialog()
    fireEvent.click(await box('White background'))
    vi.useFakeTimers()
    fireEvent.click(screen.getByRole('button', { name: 'AI plan' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(payloadsOf('plan_main_image_types')[0]).toMatchObject({
      accessToken: 'tok',
      platform: 'taobao',
      productImagePath: '/shop/p1/base.png',
      candidates: [
        { value: 'white', label: 'White background' },
        { value: 'life', label: 'Lifestyle' },
        { value: 'size', label: 'Size chart' },
      ],
    })
    const ticked = () => screen.getAllByRole('checkbox').filter((checkbox) => (checkbox as HTMLInputElement).checked).map((checkbox) => checkbox.parentElement?.textContent)
    expect(ticked()).toEqual(['Size chart'])
    expect(screen.getByRole('button', { name: 'Planning…' })).toHaveProperty('disabled', true)
    await act(() => vi.advanceTimersByTimeAsync(WORKSPACE_TIMINGS.aiPlanStepMs))
    expect(ticked()).toEqual(['Size chart', 'Lifestyle'])
    expect(toasts.calls).toEqual([['success', 'Selected 2 main image type(s) from AI plan.']])
    vi.useRealTimers()
    // The prompt cards follow the plan's order.
    expect(screen.getAllByRole('heading', { level: 4 }).map((heading) => heading.textContent)).toEqual(['Size chart', 'Lifestyle'])
  })

  it('reports a plan with nothing offered and changes nothing', async () => {
    nativeSide({ plan_main_image_types: { values: ['gone'] } })
    openDialog()
    fireEvent.click(await box('Lifestyle'))
    fireEvent.click(screen.getByRole('button', { name: 'AI plan' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'No usable main image plan result.']]))
    expect(screen.getAllByRole('heading', { level: 4 }).map((heading) => heading.textContent)).toEqual(['Lifestyle'])
  })

  it('says so when no type is served, and offers no plan', async () => {
    nativeSide({ fetch_product_option: { name: '', options: [] } })
    openDialog()
    await screen.findByText('No main image type options available.')
    expect(screen.getByRole('button', { name: 'AI plan' })).toHaveProperty('disabled', true)
    expect(screen.getByText('Main image types')).toBeTruthy()
  })

  it('names the failed types when only some prompts came back, and checks before asking', async () => {
    nativeSide({
      generate_product_set_prompts: (args: CommandArgs) => {
        const [value] = (args.payload as { mainImageTypes: string[] }).mainImageTypes
        if (value === 'life') throw 'busy'
        return promptsFor(args)
      },
    })
    openDialog({ product: { ...product, baseImagePath: '' } })
    // All types with nothing selected: the selection is named first.
    await box('White background')
    fireEvent.click(await box('White background'))
    fireEvent.click(await box('Lifestyle'))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['warning', 'Failed types: Lifestyle']]))
    expect((promptBox('White background') as HTMLTextAreaElement).value).toBe('white prompt')
    // One type needs the product image.
    toasts.calls = []
    const asked = named('generate_product_set_prompts').length
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “Lifestyle”' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Product image path is missing.']]))
    expect(named('generate_product_set_prompts')).toHaveLength(asked)
  })

  it('asks for a selection before generating all prompts', async () => {
    nativeSide()
    openDialog()
    fireEvent.click(await box('White background'))
    fireEvent.click(await box('White background'))
    expect(screen.queryByRole('button', { name: 'Generate prompt' })).toBeNull()
    // With one type the notice is the single-type wording.
    fireEvent.click(await box('Size chart'))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Main image prompts generated. Edit as needed.']]))
  })

  it('keeps three extra images of four, with the warning, and sends them', async () => {
    const picks = [['/x/1.png', 'https://cdn.example/2.png'], ['/x/1.png', '/x/3.png', '/x/4.png']]
    nativeSide({
      'plugin:dialog|open': () => picks.shift(),
      validate_task_files: (args: CommandArgs) => (args.payload as { paths: string[] }).paths.map((path) => ({ path, sizeBytes: 1 })),
    })
    openDialog()
    fireEvent.click(await box('White background'))
    const addOnce = async (count: number) => {
      fireEvent.click(screen.getByRole('button', { name: 'Select extra product image' }))
      fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
      await waitFor(() => expect(screen.getAllByRole('button', { name: 'Remove extra product image' })).toHaveLength(count))
    }
    await addOnce(2)
    expect(toasts.calls).toEqual([])
    // The repeat is left out, and of the two new ones only one fits.
    await addOnce(3)
    expect(toasts.calls).toEqual([['warning', 'Up to 3 extra product images.']])
    expect(screen.queryByRole('button', { name: 'Select extra product image' })).toBeNull()
    type('White background', 'p')
    fireEvent.click(startButton())
    await waitFor(() => expect(creates()).toHaveLength(1))
    const [input] = (creates()[0].args.payload as { inputs: Record<string, unknown>[] }).inputs
    expect(input.extra_product_images).toEqual(['/x/1.png', '/x/3.png'])
    expect(input.extra_product_image_urls).toEqual(['https://cdn.example/2.png'])
  })

  it('shows the definition, product image, readiness and credits refusals in its own dialog, creating nothing', async () => {
    const cases: [string, Partial<FeatureDialogProps>, Record<string, unknown>, string][] = [
      ['definition', { definitions: emptyWorkspaceCatalog().definitions }, {}, 'Cloud image set config not loaded. Please retry.'],
      ['product image', { product: { ...product, baseImagePath: '  ' } }, {}, 'Product image path is missing.'],
      ['cannot verify', {}, { get_product_preparation_status: new Rejection('down') }, 'Cannot verify image set product environment. Please retry.'],
      ['not ready', {}, { get_product_preparation_status: { ...ready, status: 'not_ready', message: '' } }, 'Image set product is not ready.'],
      ['credits', { session: { accessToken: 'tok' } }, {}, 'Insufficient credits: need 20 (1 × 20 each), balance 0.'],
    ]
    for (const [name, props, answers, text] of cases) {
      toasts.calls = []
      nativeSide(answers)
      const { created } = openDialog(props)
      fireEvent.click(await box('White background'))
      type('White background', 'p')
      fireEvent.click(startButton())
      await waitFor(() => expect(toasts.calls, name).toEqual([['error', text]]))
      expect(named('get_product_preparation_status'), name).toHaveLength(['definition', 'product image'].includes(name) ? 0 : 1)
      expect(creates(), name).toEqual([])
      expect(created).toEqual([])
      cleanup()
    }
  })

  it('starts again on a new opening and drops a prompt answered for the closed one', async () => {
    const answer = deferred<unknown>()
    nativeSide({ generate_product_set_prompts: () => answer.promise })
    const { rerender, props } = openDialog()
    fireEvent.click(await box('White background'))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “White background”' }))
    await waitFor(() => expect(named('generate_product_set_prompts')).toHaveLength(1))
    rerender(<MainImageDialog {...props} open={false} />)
    rerender(<MainImageDialog {...props} open />)
    await act(async () => answer.resolve({ mainPrompts: { white: 'late' } }))
    expect((await box('White background')) as HTMLInputElement).toHaveProperty('checked', false)
    fireEvent.click(await box('White background'))
    expect((promptBox('White background') as HTMLTextAreaElement).value).toBe('')
    expect(toasts.calls).toEqual([])
  })

  it('creates one group for a double press on its button', async () => {
    nativeSide()
    const { created } = openDialog()
    fireEvent.click(await box('White background'))
    type('White background', 'p')
    const button = startButton()
    fireEvent.click(button)
    fireEvent.click(button)
    expect(button.textContent).toContain('Submitting…')
    await waitFor(() => expect(created).toHaveLength(1))
    expect(creates()).toHaveLength(1)
    expect(named('get_product_preparation_status')).toHaveLength(1)
  })

  it('uses the canvas picture it was opened with as the product image', async () => {
    nativeSide()
    openDialog({ baseImagePathOverride: ' /shop/p1/canvas/cut.png ' })
    fireEvent.click(await box('White background'))
    type('White background', 'p')
    fireEvent.click(startButton())
    await waitFor(() => expect(creates()).toHaveLength(1))
    const [input] = (creates()[0].args.payload as { inputs: Record<string, unknown>[] }).inputs
    expect(input.image).toBe('/shop/p1/canvas/cut.png')
    // The title's thumbnail is that picture, versioned by the product record.
    expect(screen.getByRole('dialog').querySelector('img')?.getAttribute('src')).toBe(`http://127.0.0.1:9/asset/${encodeURIComponent('/shop/p1/canvas/cut.png')}?v=7`)
  })
})

// The submission as the dialog declares it, run by the shared hook.
const passing: MainImageSubmitState = {
  accessToken: 'tok',
  pointsBalance: 100,
  definition,
  productImage: '/shop/p1/base.png',
  outputDir: '/shop/p1',
  types: [
    { value: 'white', label: 'White background' },
    { value: 'life', label: ' ' },
  ],
  prompts: { white: 'one', life: 'two' },
  references: {},
  extraImages: [],
  modelKey: 'm2',
  language: 'English',
  platformId: 'taobao',
  ratio: '1:1',
  perTask: 20,
}

describe('the main image submission', () => {
  // Position k fails while every check before it holds.
  const order: [string, Partial<MainImageSubmitState>, string][] = [
    ['token', { accessToken: ' ', productImage: '', types: [] }, 'Please sign in before generating image set.'],
    ['definition', { definition: null, productImage: '', types: [] }, 'Cloud image set config not loaded. Please retry.'],
    ['prompts', { prompts: { white: 'one', life: ' ' }, productImage: '' }, 'Generate or fill all main image prompts first.'],
    ['prompts, none selected', { types: [], productImage: '' }, 'Generate or fill all main image prompts first.'],
    ['product image', { productImage: '  ', pointsBalance: 0 }, 'Product image path is missing.'],
    ['readiness', { pointsBalance: 0 }, 'Image set product is not ready.'],
    ['credits', { pointsBalance: 39 }, 'Insufficient credits: need 40 (2 × 20 each), balance 39.'],
  ]

  it.each(order)('stops at %s with its text, asking readiness only in its turn and creating nothing', async (name, change, text) => {
    nativeSide({ get_product_preparation_status: name === 'readiness' ? { ...ready, status: 'not_ready' } : ready })
    const { result, created } = submitHook()
    await act(() => result.current.submit(mainImageSubmission({ ...passing, ...change })))
    expect(toasts.calls).toEqual([['error', text]])
    expect(named('get_product_preparation_status')).toHaveLength(['readiness', 'credits'].includes(name) ? 1 : 0)
    expect(creates()).toEqual([])
    expect(created).toEqual([])
  })

  it('sends a stale ratio as square, names a blank type "主图" with a numbered card label', async () => {
    nativeSide()
    const { result, created } = submitHook()
    await act(() => result.current.submit(mainImageSubmission({ ...passing, ratio: '16:9', references: { white: 'https://cdn.example/ref.png' } })))
    const inputs = (creates()[0].args.payload as { inputs: Record<string, unknown>[] }).inputs
    expect(inputs.map((input) => input.image_ratio)).toEqual(['1:1', '1:1'])
    expect(inputs.map((input) => input.custom_base_name)).toEqual(['White background', '主图'])
    expect(inputs[0].reference_image_url).toBe('https://cdn.example/ref.png')
    expect(created[0].children.map((child) => child.typeLabel)).toEqual(['White background', 'Main 2'])
  })
})
