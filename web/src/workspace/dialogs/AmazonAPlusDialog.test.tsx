import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { deferred, kettle, mountDialog, payloadOf, recordedNativeSide, submitHook } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { AmazonAPlusDialog, aPlusRatio, aPlusSubmission, type APlusSubmitState } from './AmazonAPlusDialog'
import { REFERENCE_ONLY_PROMPT } from './shared/detailPrompts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const TYPE = 'cloud.amazon_a_plus_image'
const native = recordedNativeSide(() => ({
  fetch_product_option: { name: '', options: MODULES },
  get_product_preparation_status: ready,
  create_task: { id: 'task-1', status: 'queued' },
  generate_product_set_prompts: prompts,
}))
const { asked, creates } = native
const bridge = native.answer

const product = kettle('/shop/p1/kettle white.png')

const MODULES = [{ value: 'banner', label: 'Banner' }, { value: 'compare', label: 'Comparison chart' }, { value: 'story', label: 'Brand story' }]

const definition: ProductDefinition = {
  productType: TYPE,
  name: 'A+',
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'model_key', type: 'select', options: [{ value: 'seedream-4', label: 'Seedream 4' }] },
      { key: 'image_text_language', type: 'select', options: [{ value: 'English', label: 'English' }] },
      { key: 'aspect_ratio', type: 'select', options: [{ value: '16:9', label: '16:9' }, { value: '1:1', label: '1:1' }] },
    ],
  },
}

const rules: ProductPointsRuleRow[] = [{ productType: TYPE, modelKey: 'seedream-4', pointsCost: 12, pointsCostParams: { aspect_ratio: { '1:1': 2 } } }]
const prompts = { mainPrompts: {}, detailPrompt: '  Banner then comparison  ', detailUnifiedDesign: '', detailScreenPrompts: [] }

function mount(overrides: Partial<FeatureDialogProps> = {}) {
  const definitions = emptyWorkspaceCatalog().definitions
  definitions[TYPE] = definition
  const base = { onOpenChange: vi.fn(), product, session: { accessToken: 'tok', pointsBalance: 1000 }, definitions, pointsRules: rules, getPlaceholderFrame: () => null }
  return mountDialog(AmazonAPlusDialog, base, overrides)
}

const tick = async (...labels: string[]) => {
  for (const label of labels) fireEvent.click(await screen.findByRole('checkbox', { name: label }))
}
const promptBox = () => screen.getByRole('textbox', { name: 'Prompt' }) as HTMLTextAreaElement
const generate = () => fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
const start = () => screen.getByRole('button', { name: /^Start generation/ }) as HTMLButtonElement
const planButton = () => screen.getByRole('button', { name: 'AI plan A+ module order from product info' }) as HTMLButtonElement

describe('the Amazon A+ prompt', () => {
  it('asks for one prompt of the ordered modules for Amazon, without a text language', async () => {
    mount()
    await tick('Brand story', 'Banner')
    generate()
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Amazon A+ prompts generated. Continue editing on the right.']]))
    expect(payloadOf(asked('generate_product_set_prompts')[0])).toEqual({
      accessToken: 'tok',
      platform: 'amazon',
      productName: 'Kettle',
      sellingPoints: 'Light；Quiet',
      productImagePath: '/shop/p1/kettle white.png',
      extraProductImagePaths: [],
      referenceImagePaths: [],
      mainImageTypes: [],
      detailImageTypes: ['banner', 'story'],
      amazonAPlusModuleRules: true,
      promptLanguage: 'English',
    })
    expect(promptBox().value).toBe('Banner then comparison')
    expect(screen.getByText('Selected modules (one prompt): Banner → Brand story')).toBeTruthy()
  })

  it.each([
    ['the cloud fails', new Rejection('cloud down'), 'cloud down'],
    ['the answer holds no prompt', { ...prompts, detailPrompt: '  ' }, 'Failed to generate prompt. Please retry.'],
  ])('keeps the typed prompt when %s', async (_case, answer, text) => {
    bridge({ generate_product_set_prompts: answer })
    mount()
    await tick('Banner')
    fireEvent.change(promptBox(), { target: { value: 'Mine' } })
    generate()
    await waitFor(() => expect(toasts.calls).toEqual([['error', text]]))
    expect(promptBox().value).toBe('Mine')
  })

  it('asks for a module before anything is sent', async () => {
    mount()
    await screen.findByRole('checkbox', { name: 'Banner' })
    generate()
    expect(toasts.calls).toEqual([['error', 'Select at least one A+ module.']])
    expect(asked('generate_product_set_prompts')).toHaveLength(0)
  })

  it('drops a prompt that arrives after the product changed', async () => {
    const answer = deferred<unknown>()
    bridge({ generate_product_set_prompts: () => answer.promise })
    const { rerender, props } = mount()
    await tick('Banner')
    generate()
    rerender(<AmazonAPlusDialog {...props} product={{ ...product, id: 'p2' }} />)
    await act(async () => answer.resolve(prompts))
    expect(promptBox().value).toBe('')
    expect(toasts.calls).toEqual([])
  })

  it('fills an empty prompt with the fixed reference text once a reference is chosen', async () => {
    bridge({ 'plugin:dialog|open': '/refs/aplus.png', validate_task_files: [{ path: '/refs/aplus.png' }] })
    mount()
    fireEvent.click(screen.getByRole('button', { name: 'Reference for A+ image' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await screen.findByRole('button', { name: 'Remove reference' })
    expect(promptBox().value).toBe(REFERENCE_ONLY_PROMPT)
  })
})

describe('the A+ plan', () => {
  it('asks for Amazon and ticks the offered modules in its order', async () => {
    bridge({ plan_amazon_a_plus_modules: { values: ['story', 'nope', 'banner', 'story'] } })
    mount()
    await screen.findByRole('checkbox', { name: 'Banner' })
    fireEvent.click(planButton())
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Selected 2 A+ module(s) from AI plan.']]))
    expect(payloadOf(asked('plan_amazon_a_plus_modules')[0])).toMatchObject({ platform: 'amazon', candidates: MODULES })
    expect(screen.getByText('Selected modules (one prompt): Brand story → Banner')).toBeTruthy()
  })

  it('is disabled and does nothing without options', async () => {
    bridge({ fetch_product_option: { name: '', options: [] } })
    mount()
    await screen.findByText('No A+ module options available.')
    expect(planButton().disabled).toBe(true)
    fireEvent.click(planButton())
    expect(asked('plan_amazon_a_plus_modules')).toHaveLength(0)
    expect(toasts.calls).toEqual([])
  })
})

describe('creating the A+ image', () => {
  it('sends one task with the picked fields, the product’s stem and the extra images and reference by kind', async () => {
    const { created } = mount()
    await tick('Banner')
    generate()
    await waitFor(() => expect(promptBox().value).not.toBe(''))
    toasts.calls = []
    // 12 credits at 1:1, doubled.
    expect(start().textContent).toContain('24')
    fireEvent.click(start())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(payloadOf(asked('create_task')[0])).toEqual({
      productType: TYPE,
      accessToken: 'tok',
      input: {
        image: '/shop/p1/kettle white.png',
        image_text_language: 'English',
        aspect_ratio: '1:1',
        image_kind: 'detail',
        model_key: 'seedream-4',
        prompt: 'Banner then comparison',
        custom_base_name: 'kettle white_Amazon A+',
        output_dir: '/shop/p1',
      },
    })
    expect(created[0]).toEqual({ rootTaskId: 'task-1', children: [{ taskId: 'task-1', typeLabel: 'Amazon A+ image' }] })
    expect(toasts.calls).toEqual([['success', 'Amazon A+ image generation task created.']])
  })

  it('is enabled only with a token, a prompt and the definition', async () => {
    const { rerender, props } = mount()
    expect(start().disabled).toBe(true)
    fireEvent.change(promptBox(), { target: { value: 'Typed' } })
    expect(start().disabled).toBe(false)
    rerender(<AmazonAPlusDialog {...props} session={{ accessToken: '', pointsBalance: 10 }} />)
    expect(start().disabled).toBe(true)
    rerender(<AmazonAPlusDialog {...props} definitions={emptyWorkspaceCatalog().definitions} />)
    expect(start().disabled).toBe(true)
  })

  it.each([
    ['16:9', [{ value: '16:9', label: '16:9' }], '16:9'],
    ['3:4', [{ value: '16:9', label: '16:9' }], '16:9'],
    ['3:4', [], '1:1'],
  ])('keeps ratio %s among %j as %s', (chosen, options, sent) => {
    expect(aPlusRatio(chosen, options)).toBe(sent)
  })
})

describe('the A+ submit checks, in order', () => {
  const passing: APlusSubmitState = {
    accessToken: 'tok',
    balance: 100,
    definition,
    productImage: '/shop/p1/base.png',
    outputDir: '/shop/p1',
    prompt: 'Banner',
    modelKey: 'seedream-4',
    language: 'English',
    aspectRatio: '1:1',
    referencePath: '',
    extraImages: [],
    estimate: 24,
  }
  const table: [string, Partial<APlusSubmitState>, Record<string, unknown>, string, number][] = [
    ['token', { accessToken: '' }, {}, 'Please sign in before generating Amazon A+ images.', 0],
    ['definition', { definition: undefined }, {}, 'Amazon A+ product config not loaded. Please retry.', 0],
    ['prompt', { prompt: '  ' }, {}, 'Generate or fill all prompts first.', 0],
    ['product image', { productImage: ' ' }, {}, 'Product image path is missing.', 0],
    ['readiness (cannot verify)', {}, { get_product_preparation_status: new Rejection('offline') }, 'Cannot verify Amazon A+ product environment. Please retry.', 1],
    ['readiness (not ready)', {}, { get_product_preparation_status: { status: 'missing' } }, 'Amazon A+ product is not ready.', 1],
    ['credits', { balance: 23 }, {}, 'Insufficient credits: need 24, balance 23.', 1],
  ]

  it.each(table)('%s', async (_name, change, answers, text, readinessQueries) => {
    bridge(answers)
    const { result, created } = submitHook()
    await act(async () => {
      await result.current.submit(aPlusSubmission({ ...passing, ...change }))
    })
    expect(toasts.calls).toEqual([['error', text]])
    expect(asked('get_product_preparation_status')).toHaveLength(readinessQueries)
    expect(creates()).toHaveLength(0)
    expect(created).toHaveLength(0)
  })

  it('sends extra images and the reference as local paths or addresses, at most three extras', async () => {
    const { result } = submitHook()
    const state = {
      ...passing,
      productImage: '/shop/p1/.hidden',
      referencePath: 'https://cdn.example/ref.png',
      extraImages: ['/a.png', 'https://cdn.example/b.png', '/c.png', '/d.png'],
    }
    await act(async () => {
      await result.current.submit(aPlusSubmission(state))
    })
    expect(payloadOf(asked('create_task')[0]).input).toMatchObject({
      custom_base_name: '.hidden_Amazon A+',
      reference_image_url: 'https://cdn.example/ref.png',
      extra_product_images: ['/a.png', '/c.png'],
      extra_product_image_urls: ['https://cdn.example/b.png'],
    })
  })

  it('falls back to "Image" when the product image has no stem, and to its failure text', async () => {
    bridge({ create_task: new Rejection('') })
    const { result } = submitHook()
    await act(async () => {
      await result.current.submit(aPlusSubmission({ ...passing, productImage: '/shop/p1/' }))
    })
    expect((payloadOf(asked('create_task')[0]).input as Record<string, unknown>).custom_base_name).toBe('Image_Amazon A+')
    expect(toasts.calls).toEqual([['error', 'Failed to create task. Please retry.']])
  })
})
