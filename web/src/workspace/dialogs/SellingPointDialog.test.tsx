import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { CommandArgs } from '../../shared/commands/bridge'
import { Rejection } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import '../../shared/i18n'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { deferred, mountDialog, recordedNativeSide, submitHook } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { SellingPointDialog, sellingPointList, sellingPointRatio, sellingPointSubmission, type SellingPointSubmitState } from './SellingPointDialog'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const native = recordedNativeSide(
  () => ({
    generate_selling_point_conversion_prompt: promptFor,
    get_product_preparation_status: ready,
    create_task_group: group,
  }),
  { answerEachTest: false },
)
const { creates, payloads: payloadsOf } = native
const named = native.asked
const nativeSide = native.answer

// 50 characters, with characters no file name may hold.
const LONG_POINT = 'Keeps tea hot/cold: 12 hours in a sealed double-wa'

const product: LibraryProduct = {
  id: 'p1',
  name: 'Kettle',
  sellingPoints: `Boils fast;；Quiet motor ; ；${LONG_POINT}`,
  baseImagePath: '/shop/p1/base.png',
  productDirPath: '/shop/p1',
}

const definition: ProductDefinition = {
  productType: 'cloud.selling_point_conversion_image',
  name: 'Selling point conversion',
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'model_key', type: 'select', options: [{ value: 'sp1', label: 'SP model' }] },
      { key: 'generation_language', type: 'select', default: 'English', options: [{ value: '简体中文', label: '简体中文' }, { value: 'English', label: 'English' }] },
      { key: 'platform_id', type: 'select', options: [{ value: 'amazon', label: 'Amazon' }, { value: 'temu', label: 'Temu' }] },
      { key: 'aspect_ratio', type: 'select', options: [{ value: '3:4', label: '3:4' }, { value: '1:1', label: '1:1' }] },
    ],
  },
} as ProductDefinition

const group = (args: CommandArgs) => {
  const inputs = (args.payload as { inputs: unknown[] }).inputs
  return { root: { id: 'root-9', status: 'queued' }, children: inputs.map((_input, index) => ({ id: `c${index + 1}`, status: 'queued' })) }
}
const promptFor = (args: CommandArgs) => ({ prompt: `show ${(args.payload as { targetSellingPoint: string }).targetSellingPoint}` })

const openDialog = (overrides: Partial<FeatureDialogProps> = {}) =>
  mountDialog(
    SellingPointDialog,
    {
      onOpenChange: () => {},
      product,
      session: { accessToken: 'tok', pointsBalance: 100 },
      definitions: { ...emptyWorkspaceCatalog().definitions, 'cloud.selling_point_conversion_image': definition },
      pointsRules: [{ productType: 'cloud.selling_point_conversion_image', pointsCost: 15 }],
      getPlaceholderFrame: () => null,
    },
    overrides,
  )

const LONG_LABEL = 'Keeps tea hot/cold…'
const box = (name: string) => screen.getByRole('checkbox', { name })
const startButton = () => screen.getByRole('button', { name: /^Start generation/ })
const promptBox = (label: string) => screen.getByRole('textbox', { name: `Prompt for selling point “${label}”` }) as HTMLTextAreaElement
const type = (label: string, text: string) => fireEvent.change(promptBox(label), { target: { value: text } })

describe('selling point rows', () => {
  it('splits on either semicolon, drops empty points, and shortens long ones for their label', () => {
    expect(sellingPointList(product.sellingPoints)).toEqual([
      { index: 0, point: 'Boils fast', label: 'Boils fast' },
      { index: 1, point: 'Quiet motor', label: 'Quiet motor' },
      { index: 2, point: LONG_POINT, label: LONG_LABEL },
    ])
    expect([Array.from(LONG_POINT).length, Array.from(LONG_LABEL).length]).toEqual([50, 19])
    expect(sellingPointList(' ;； ')).toEqual([])
  })

  it.each([
    [['3:4', '1:1'], '1:1', '1:1'],
    [['3:4', '9:16'], '1:1', '3:4'],
    [[], '1:1', '1:1'],
  ])('offers %j: a chosen %s is sent as %s', (offered, chosen, sent) => {
    expect(sellingPointRatio(offered.map((value) => ({ value })), chosen)).toBe(sent)
  })
})

describe('the selling point dialog', () => {
  it('asks for each ticked point’s prompt and creates one group, points in ascending order', async () => {
    nativeSide()
    const { created } = openDialog()
    expect(screen.getByRole('dialog', { name: 'Selling point conversion' })).toBeTruthy()
    expect(screen.getAllByRole('checkbox').map((checkbox) => checkbox.parentElement?.textContent)).toEqual(['Boils fast', 'Quiet motor', LONG_LABEL])
    // Ticked out of order, sent in the product's order.
    fireEvent.click(box(LONG_LABEL))
    fireEvent.click(box('Boils fast'))
    expect(startButton()).toHaveProperty('disabled', true)
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Generated 2 selling point prompt(s).']]))
    expect(payloadsOf('generate_selling_point_conversion_prompt')).toEqual([
      {
        accessToken: 'tok',
        baseImagePath: '/shop/p1/base.png',
        extraProductImagePaths: [],
        platformId: 'amazon',
        generationLanguage: 'English',
        aspectRatio: '1:1',
        productName: 'Kettle',
        targetSellingPoint: 'Boils fast',
        promptLanguage: 'English',
      },
      expect.objectContaining({ targetSellingPoint: LONG_POINT }),
    ])
    expect(promptBox('Boils fast').value).toBe('show Boils fast')
    toasts.calls = []
    expect(startButton().textContent).toContain('30')
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(creates()).toHaveLength(1)
    const base = {
      image: '/shop/p1/base.png',
      generation_language: 'English',
      platform_id: 'amazon',
      model_key: 'sp1',
      aspect_ratio: '1:1',
      output_dir: '/shop/p1',
    }
    expect(creates()[0].args.payload).toEqual({
      productType: 'cloud.selling_point_conversion_image',
      accessToken: 'tok',
      inputs: [
        { ...base, selling_points: 'Boils fast', generation_prompt: 'show Boils fast', custom_base_name: 'Boils fast' },
        { ...base, selling_points: LONG_POINT, generation_prompt: `show ${LONG_POINT}`, custom_base_name: 'Keeps tea hot_cold_ 12 hours in a sealed double-' },
      ],
    })
    expect(Array.from('Keeps tea hot_cold_ 12 hours in a sealed double-')).toHaveLength(48)
    expect(created[0].children).toEqual([
      { taskId: 'c1', typeLabel: 'Boils fast' },
      { taskId: 'c2', typeLabel: LONG_LABEL },
    ])
    expect(toasts.calls).toEqual([['success', 'Created 2 selling point conversion task(s).']])
  })

  it('names the points whose prompt failed, keeps the others, and asks for one point alone', async () => {
    nativeSide({
      generate_selling_point_conversion_prompt: (args: CommandArgs) => {
        if ((args.payload as { targetSellingPoint: string }).targetSellingPoint === 'Quiet motor') throw 'busy'
        return promptFor(args)
      },
    })
    openDialog()
    fireEvent.click(box('Boils fast'))
    fireEvent.click(box('Quiet motor'))
    fireEvent.click(box(LONG_LABEL))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['warning', 'Failed selling points, please retry: Quiet motor']]))
    expect(promptBox('Boils fast').value).toBe('show Boils fast')
    expect(promptBox('Quiet motor').value).toBe('')
    expect(startButton()).toHaveProperty('disabled', true)
    toasts.calls = []
    nativeSide()
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “Quiet motor”' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Prompt generated for this selling point.']]))
    expect(promptBox('Quiet motor').value).toBe('show Quiet motor')
    expect(startButton()).toHaveProperty('disabled', false)
  })

  it('checks the token and the product image before asking for prompts', async () => {
    for (const [props, text] of [
      [{ session: { accessToken: ' ', pointsBalance: 10 } }, 'Please sign in before generating prompts.'],
      [{ product: { ...product, baseImagePath: '' } }, 'Product image path is missing.'],
    ] as const) {
      toasts.calls = []
      nativeSide()
      openDialog(props)
      fireEvent.click(box('Boils fast'))
      fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
      await waitFor(() => expect(toasts.calls).toEqual([['error', text]]))
      fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “Boils fast”' }))
      await waitFor(() => expect(toasts.calls).toHaveLength(2))
      expect(toasts.calls[1]).toEqual(['error', text])
      expect(named('generate_selling_point_conversion_prompt')).toEqual([])
      cleanup()
    }
  })

  it('says how to add points when the product has none', () => {
    nativeSide()
    openDialog({ product: { ...product, sellingPoints: ' ； ' } })
    expect(screen.getByText('No selling points. Add them in product info, separated by 「；」.')).toBeTruthy()
    expect(screen.queryByRole('checkbox')).toBeNull()
  })

  it('shows the readiness and credits refusals in its own words, creating nothing', async () => {
    const cases: [string, Partial<FeatureDialogProps>, Record<string, unknown>, string][] = [
      ['definition', { definitions: emptyWorkspaceCatalog().definitions }, {}, 'Selling point conversion product config not loaded. Please retry.'],
      ['cannot verify', {}, { get_product_preparation_status: new Rejection('down') }, 'Cannot verify selling point conversion product environment. Please retry.'],
      ['not ready', {}, { get_product_preparation_status: { ...ready, status: 'not_ready', message: '' } }, 'Selling point conversion product is not ready.'],
      ['credits', { session: { accessToken: 'tok', pointsBalance: 14 } }, {}, 'Insufficient credits: need 15 (1 × 15 each), balance 14.'],
    ]
    for (const [name, props, answers, text] of cases) {
      toasts.calls = []
      nativeSide(answers)
      openDialog(props)
      fireEvent.click(box('Quiet motor'))
      type('Quiet motor', 'quiet')
      fireEvent.click(startButton())
      await waitFor(() => expect(toasts.calls, name).toEqual([['error', text]]))
      expect(named('get_product_preparation_status'), name).toHaveLength(name === 'definition' ? 0 : 1)
      expect(creates(), name).toEqual([])
      cleanup()
    }
  })

  it('drops a prompt answered after the product changed, and starts clean for the new one', async () => {
    const answer = deferred<unknown>()
    nativeSide({ generate_selling_point_conversion_prompt: () => answer.promise })
    const { rerender, props } = openDialog()
    fireEvent.click(box('Boils fast'))
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “Boils fast”' }))
    await waitFor(() => expect(named('generate_selling_point_conversion_prompt')).toHaveLength(1))
    const other = { ...product, id: 'p2', sellingPoints: 'Boils fast；Light' }
    rerender(<SellingPointDialog {...props} product={other} />)
    await act(async () => answer.resolve({ prompt: 'late' }))
    expect(box('Boils fast')).toHaveProperty('checked', false)
    fireEvent.click(box('Boils fast'))
    expect(promptBox('Boils fast').value).toBe('')
    expect(toasts.calls).toEqual([])
  })
})

const rows = sellingPointList(product.sellingPoints)
const passing: SellingPointSubmitState = {
  accessToken: 'tok',
  pointsBalance: 100,
  definition,
  productImage: '/shop/p1/base.png',
  outputDir: '/shop/p1',
  points: [rows[0], rows[2]],
  prompts: { 0: 'a', 2: 'c' },
  extraImages: ['/x/1.png', 'http://cdn.example/2.png', '/x/3.png', '/x/4.png'],
  modelKey: 'sp1',
  language: 'English',
  platformId: 'amazon',
  aspectRatio: '1:1',
  perTask: 15,
}

describe('the selling point submission', () => {
  // Position k fails while every check before it holds.
  const order: [string, Partial<SellingPointSubmitState>, string][] = [
    ['token', { accessToken: '', productImage: '', points: [] }, 'Please sign in before submitting tasks.'],
    ['definition', { definition: undefined, productImage: '', points: [] }, 'Selling point conversion product config not loaded. Please retry.'],
    ['prompts', { prompts: { 0: 'a', 2: ' ' }, productImage: '' }, 'Generate or fill all selling point prompts first.'],
    ['prompts, none selected', { points: [], productImage: '' }, 'Generate or fill all selling point prompts first.'],
    ['product image', { productImage: ' ', pointsBalance: 0 }, 'Product image path is missing.'],
    ['readiness', { pointsBalance: 0 }, 'Selling point conversion product is not ready.'],
    ['credits', { pointsBalance: 29 }, 'Insufficient credits: need 30 (2 × 15 each), balance 29.'],
  ]

  it.each(order)('stops at %s with its text, asking readiness only in its turn and creating nothing', async (name, change, text) => {
    nativeSide({ get_product_preparation_status: name === 'readiness' ? { ...ready, status: 'not_ready' } : ready })
    const { result, created } = submitHook()
    await act(() => result.current.submit(sellingPointSubmission({ ...passing, ...change })))
    expect(toasts.calls).toEqual([['error', text]])
    expect(named('get_product_preparation_status')).toHaveLength(['readiness', 'credits'].includes(name) ? 1 : 0)
    expect(creates()).toEqual([])
    expect(created).toEqual([])
  })

  it('sends at most three extra images, local and remote apart, with every point', async () => {
    nativeSide()
    const { result } = submitHook()
    await act(() => result.current.submit(sellingPointSubmission(passing)))
    const inputs = (creates()[0].args.payload as { inputs: Record<string, unknown>[] }).inputs
    for (const input of inputs) {
      expect(input.extra_product_images).toEqual(['/x/1.png', '/x/3.png'])
      expect(input.extra_product_image_urls).toEqual(['http://cdn.example/2.png'])
    }
    expect(inputs.map((input) => input.generation_prompt)).toEqual(['a', 'c'])
  })
})
