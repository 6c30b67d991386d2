import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import { runOrderedChecks } from '../tools/orderedChecks'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { deferred, kettle, mountDialog, payloadOf, recordedNativeSide, submitHook, taskGroupAnswer } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import {
  DetailImageDialog,
  detailImageSubmission,
  screenPromptChecks,
  type DetailScreen,
  type DetailSubmitState,
} from './DetailImageDialog'
import { REFERENCE_ONLY_PROMPT } from './shared/detailPrompts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const TYPE = 'cloud.product_detail_image'
const native = recordedNativeSide(() => ({
  fetch_product_option: { name: '', options: SCREENS },
  get_product_preparation_status: ready,
  create_task_group: taskGroupAnswer,
  create_task: { id: 'task-1', status: 'queued' },
  generate_product_set_prompts: structured(2),
}))
const { asked, creates } = native
const bridge = native.answer

const product = kettle('/shop/p1/base.png')

const SCREENS = [{ value: 'hero', label: 'Hero' }, { value: 'detail', label: 'Details' }, { value: 'spec', label: 'Specs' }]

function definition(model = 'doubao-seedream-5.0-lite'): ProductDefinition {
  return {
    productType: TYPE,
    name: 'Detail',
    executionMode: 'cloud',
    form: {
      fields: [
        { key: 'model_key', type: 'select', options: [{ value: model, label: model }] },
        { key: 'image_text_language', type: 'select', options: [{ value: 'English', label: 'English' }] },
        { key: 'image_ratio', type: 'select', options: [{ value: '1:1', label: '1:1' }, { value: '3:4', label: '3:4' }] },
      ],
    },
  }
}

// 10 credits a screen, twice that at 3:4; a rule that prices by screen
// count is told one screen at a time.
const rules: ProductPointsRuleRow[] = [
  { productType: TYPE, modelKey: '', pointsCost: 10, pointsCostParams: { image_ratio: { '3:4': 2 }, detail_screen_count: { '1': 1.5 } } },
]

const structured = (count: number) => ({
  mainPrompts: {},
  detailPrompt: '',
  detailUnifiedDesign: ' Warm kitchen, white band ',
  detailScreenPrompts: Array.from({ length: count }, (_unused, index) => `Screen text ${index + 1}`),
})

function mount(overrides: Partial<FeatureDialogProps> = {}, model?: string) {
  const definitions = emptyWorkspaceCatalog().definitions
  definitions[TYPE] = definition(model)
  const base = { onOpenChange: vi.fn(), product, session: { accessToken: 'tok', pointsBalance: 1000 }, definitions, pointsRules: rules, getPlaceholderFrame: () => null }
  return mountDialog(DetailImageDialog, base, overrides)
}

const tick = async (...labels: string[]) => {
  for (const label of labels) fireEvent.click(await screen.findByRole('checkbox', { name: label }))
}
const unified = () => screen.getByRole('textbox', { name: 'Unified design' }) as HTMLTextAreaElement
const screenPrompt = (index: number) => screen.getByRole('textbox', { name: `Screen ${index} description` }) as HTMLTextAreaElement
const type = (box: HTMLTextAreaElement, text: string) => fireEvent.change(box, { target: { value: text } })
const multi = () => screen.getByRole('button', { name: /^Multi-screen/ })
const single = () => screen.getByRole('button', { name: /^Single output/ })

async function generateAll() {
  fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
  await waitFor(() => expect(toasts.calls.length).toBeGreaterThan(0))
}

describe('the detail image dialog’s prompts', () => {
  it('asks for structured prompts of the ordered screens and fills the design and each screen by position', async () => {
    mount()
    await tick('Specs', 'Hero')
    await generateAll()
    expect(payloadOf(asked('generate_product_set_prompts')[0])).toEqual({
      accessToken: 'tok',
      platform: 'taobao',
      productName: 'Kettle',
      sellingPoints: 'Light；Quiet',
      productImagePath: '/shop/p1/base.png',
      extraProductImagePaths: [],
      referenceImagePaths: [],
      mainImageTypes: [],
      detailImageTypes: ['hero', 'spec'],
      detailStructuredLayout: true,
      generationLanguage: 'English',
      promptLanguage: 'English',
    })
    expect(toasts.calls).toEqual([['success', 'Unified design and screen prompts generated. Set ratios on the right.']])
    expect(unified().value).toBe('Warm kitchen, white band')
    expect([screenPrompt(1).value, screenPrompt(2).value]).toEqual(['Screen text 1', 'Screen text 2'])
    expect(screen.getByText('Selected screens (order): Hero → Specs')).toBeTruthy()
  })

  it.each([
    ['a legacy whole-page prompt', { ...structured(2), detailPrompt: ' One long page ' }, 'One long page', ['warning', 'Cloud returned a legacy single detail prompt; filled the unified design area. Split screens manually or retry.']],
    ['nothing usable', structured(2), '', ['error', 'Model did not return valid structured detail prompts. Please retry.']],
  ])('with two screen prompts for three screens falls back to %s', async (_case, answer, design, notice) => {
    bridge({ generate_product_set_prompts: answer })
    mount()
    await tick('Hero', 'Details', 'Specs')
    await generateAll()
    expect(toasts.calls).toEqual([notice])
    expect(unified().value).toBe(design)
    expect([1, 2, 3].map((index) => screenPrompt(index).value)).toEqual(['', '', ''])
  })

  it('refuses without a screen before asking, and keeps what was typed when the cloud fails', async () => {
    bridge({ generate_product_set_prompts: new Rejection('cloud down') })
    mount()
    await screen.findByRole('checkbox', { name: 'Hero' })
    await generateAll()
    expect(toasts.calls).toEqual([['error', 'Select at least one detail screen.']])
    expect(asked('generate_product_set_prompts')).toHaveLength(0)
    await tick('Hero')
    type(unified(), 'Mine')
    toasts.calls = []
    await generateAll()
    expect(toasts.calls).toEqual([['error', 'cloud down']])
    expect(unified().value).toBe('Mine')
  })

  it('drops prompts that arrive after the dialog was closed and opened again', async () => {
    const answer = deferred<unknown>()
    bridge({ generate_product_set_prompts: () => answer.promise })
    const { rerender, props } = mount()
    await tick('Hero', 'Details')
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    rerender(<DetailImageDialog {...props} open={false} />)
    rerender(<DetailImageDialog {...props} open />)
    await act(async () => answer.resolve(structured(2)))
    expect(unified().value).toBe('')
    expect(toasts.calls).toEqual([])
    // The reopened dialog starts clean: nothing ticked, the button free.
    expect((screen.getByRole('checkbox', { name: 'Hero' }) as HTMLInputElement).checked).toBe(false)
    expect((screen.getByRole('button', { name: 'Generate prompt' }) as HTMLButtonElement).disabled).toBe(false)
  })

  it('puts the fixed reference text into an empty design when a reference is chosen, and leaves a written one', async () => {
    bridge({ 'plugin:dialog|open': '/refs/style.png', validate_task_files: [{ path: '/refs/style.png' }] })
    mount()
    const choose = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Optional: detail page style/composition reference' }))
      fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
      await screen.findByRole('button', { name: 'Remove reference' })
    }
    await choose()
    expect(unified().value).toBe(REFERENCE_ONLY_PROMPT)
    fireEvent.click(screen.getByRole('button', { name: 'Remove reference' }))
    type(unified(), 'My own design')
    await choose()
    expect(unified().value).toBe('My own design')
  })
})

describe('one screen’s prompt', () => {
  async function withPrompts() {
    mount()
    await tick('Hero', 'Details')
    await generateAll()
    toasts.calls = []
  }
  const regenerate = (index: number) => fireEvent.click(screen.getByRole('button', { name: `Generate prompt for screen ${index}` }))

  it('sends the design, the order and the current prompts, and takes an answer for its own position', async () => {
    await withPrompts()
    bridge({ generate_detail_screen_prompt: { screenIndex: 1, screenPrompt: '  Close-up of the spout  ' } })
    type(screenPrompt(1), 'Edited hero')
    regenerate(2)
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Screen prompt regenerated.']]))
    expect(payloadOf(asked('generate_detail_screen_prompt')[0])).toMatchObject({
      unifiedDesignSnapshot: 'Warm kitchen, white band',
      targetScreenIndex: 1,
      screenOrder: ['hero', 'detail'],
      screenPrompts: ['Edited hero', 'Screen text 2'],
      generationLanguage: 'English',
      promptLanguage: 'English',
    })
    expect([screenPrompt(1).value, screenPrompt(2).value]).toEqual(['Edited hero', 'Close-up of the spout'])
  })

  it.each([
    ['another position', { screenIndex: 0, screenPrompt: 'Wrong screen' }],
    ['a blank prompt', { screenIndex: 1, screenPrompt: '   ' }],
  ])('refuses an answer for %s and keeps the prompt', async (_case, answer) => {
    await withPrompts()
    bridge({ generate_detail_screen_prompt: answer })
    regenerate(2)
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Model did not return a valid single-screen result. Please retry.']]))
    expect(screenPrompt(2).value).toBe('Screen text 2')
  })

  it('refuses an answer once the screens were reordered while it was on its way', async () => {
    await withPrompts()
    const answer = deferred<unknown>()
    bridge({ generate_detail_screen_prompt: () => answer.promise })
    regenerate(2)
    // Unticking the first screen moves "Details" to the first position.
    fireEvent.click(screen.getByRole('checkbox', { name: 'Hero' }))
    await act(async () => answer.resolve({ screenIndex: 1, screenPrompt: 'Late' }))
    expect(toasts.calls).toEqual([['error', 'Model did not return a valid single-screen result. Please retry.']])
    expect(screenPrompt(1).value).toBe('Screen text 2')
  })

  it('asks for a unified design first', async () => {
    mount()
    await tick('Hero')
    regenerate(1)
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Fill or generate Unified design before a single screen prompt.']]))
    expect(asked('generate_detail_screen_prompt')).toHaveLength(0)
  })

  it.each([
    ['a blank design', { unifiedDesign: ' ' }, 'Fill or generate Unified design before a single screen prompt.'],
    ['a screen no longer at its place', { order: ['detail', 'hero'] }, 'Screen order changed. Close and retry.'],
    ['no token', { accessToken: '' }, 'Please sign in before generating prompts.'],
    ['everything in place', {}, null],
  ])('checks %s in its order', async (_case, change, text) => {
    const request = { unifiedDesign: 'Design', order: ['hero', 'detail'], screen: 'hero', position: 0, accessToken: 'tok', ...change }
    expect((await runOrderedChecks(screenPromptChecks(request)))?.text ?? null).toBe(text)
  })
})

describe('the AI plan of detail screens', () => {
  it('ticks the offered screens in the plan’s order and sends them in that order', async () => {
    bridge({ plan_detail_image_screens: { values: ['spec', 'unknown', 'hero'] } })
    mount()
    await screen.findByRole('checkbox', { name: 'Hero' })
    fireEvent.click(screen.getByRole('button', { name: 'AI plan detail screen order from product info' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Selected 2 detail screen(s) from AI plan.']]))
    expect(payloadOf(asked('plan_detail_image_screens')[0])).toMatchObject({ platform: 'taobao', productName: 'Kettle', candidates: SCREENS })
    expect(screen.getByText('Selected screens (order): Specs → Hero')).toBeTruthy()
  })

  it('reports a plan with nothing offered and changes nothing', async () => {
    bridge({ plan_detail_image_screens: { values: ['unknown'] } })
    mount()
    await tick('Details')
    fireEvent.click(screen.getByRole('button', { name: 'AI plan detail screen order from product info' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'No usable screen plan result.']]))
    expect(screen.getByText('Selected screens (order): Details')).toBeTruthy()
  })

  it('shows the empty list text, and a plan button that does nothing, when the cloud offers no screens', async () => {
    bridge({ fetch_product_option: { name: '', options: [] } })
    mount()
    await screen.findByText('No detail screens available.')
    const plan = screen.getByRole('button', { name: 'AI plan detail screen order from product info' }) as HTMLButtonElement
    expect(plan.disabled).toBe(true)
  })
})

describe('creating detail images', () => {
  async function fill(...labels: string[]) {
    await tick(...labels)
    await generateAll()
    toasts.calls = []
  }

  it('"Multi-screen" creates one task per screen, each drawn alone under the design', async () => {
    bridge({ generate_product_set_prompts: structured(2) })
    const { created } = mount()
    await fill('Hero', 'Specs')
    expect(multi().textContent).toContain('60')
    fireEvent.click(multi())
    await waitFor(() => expect(created).toHaveLength(1))
    const [call] = asked('create_task_group')
    const { productType, inputs } = payloadOf(call) as { productType: string; inputs: Record<string, unknown>[] }
    expect(productType).toBe(TYPE)
    const { prompt, ...first } = inputs[0]
    expect(first).toEqual({
      image: '/shop/p1/base.png',
      image_text_language: 'English',
      platform_id: 'taobao',
      image_ratio: '3:4',
      image_kind: 'detail',
      model_key: 'doubao-seedream-5.0-lite',
      custom_base_name: 'Detail image_1_Hero',
      output_dir: '/shop/p1',
      detail_screen_count: 1,
      detail_multi_screen: true,
    })
    expect(String(prompt).split('\n').slice(0, 3)).toEqual([
      '根据以下要求生成符合淘宝（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。',
      'Warm kitchen, white band',
      '【本屏内容】第1屏（Hero）：Screen text 1',
    ])
    expect(String(inputs[1].prompt)).toContain('【本屏内容】第2屏（Specs）：Screen text 2')
    expect(inputs[1].custom_base_name).toBe('Detail image_2_Specs')
    expect(created[0]).toEqual({
      rootTaskId: 'root-1',
      children: [
        { taskId: 'child-1', typeLabel: 'Hero' },
        { taskId: 'child-2', typeLabel: 'Specs' },
      ],
    })
    expect(toasts.calls).toEqual([['success', 'Created detail task group (2 subtasks).']])
  })

  it.each([
    ['a seedream model', 'doubao-seedream-4.5', true],
    ['another model', 'gpt-image-1', false],
  ])('"Single output" with three screens and %s makes one long picture', async (_case, model, stitched) => {
    bridge({ generate_product_set_prompts: structured(3) })
    const { created } = mount({}, model)
    await fill('Hero', 'Details', 'Specs')
    fireEvent.click(single())
    await waitFor(() => expect(created).toHaveLength(1))
    expect(asked('create_task_group')).toHaveLength(0)
    const input = payloadOf(asked('create_task')[0]).input as Record<string, unknown>
    expect(input).toMatchObject({ image_ratio: '1:1', model_key: model, custom_base_name: 'Detail full page_3 screens', detail_screen_count: 3 })
    expect(input.detail_vertical_stitch).toBe(stitched ? true : undefined)
    expect('detail_multi_screen' in input).toBe(false)
    expect(String(input.prompt).split('\n').slice(0, 3)).toEqual([
      '根据以下要求分屏生成符合淘宝（电商平台）使用的电商详情页长图。',
      'Warm kitchen, white band',
      '【各屏内容】第1屏：Screen text 1 第2屏：Screen text 2 第3屏：Screen text 3',
    ])
    expect(created[0].children).toEqual([{ taskId: 'task-1', typeLabel: 'Detail full page (3 screens)' }])
    expect(toasts.calls).toEqual([['success', 'Detail image task created.']])
  })

  it('"Single output" with one screen is named and labelled after that screen and never stitched', async () => {
    bridge({ generate_product_set_prompts: structured(1) })
    const { created } = mount()
    await fill('Specs')
    fireEvent.click(single())
    await waitFor(() => expect(created).toHaveLength(1))
    const input = payloadOf(asked('create_task')[0]).input as Record<string, unknown>
    expect(input).toMatchObject({ custom_base_name: 'Detail image_Specs', detail_screen_count: 1 })
    expect(input.detail_vertical_stitch).toBeUndefined()
    expect(created[0].children).toEqual([{ taskId: 'task-1', typeLabel: 'Specs' }])
    expect(toasts.calls).toEqual([['success', 'Detail image task created.']])
  })

  it('stays disabled until every screen has its prompt and the design is written', async () => {
    mount()
    await tick('Hero', 'Details')
    type(unified(), 'Design')
    type(screenPrompt(1), 'One')
    expect([multi(), single()].map((button) => (button as HTMLButtonElement).disabled)).toEqual([true, true])
    type(screenPrompt(2), 'Two')
    expect([multi(), single()].map((button) => (button as HTMLButtonElement).disabled)).toEqual([false, false])
  })

  it('creates one group for a double press', async () => {
    const { created } = mount()
    await fill('Hero', 'Details')
    const button = multi()
    fireEvent.click(button)
    fireEvent.click(button)
    await waitFor(() => expect(created).toHaveLength(1))
    expect(creates()).toHaveLength(1)
  })

  it('says the product image is missing before asking whether the product is ready', async () => {
    const { created } = mount({ product: { ...product, baseImagePath: '  ' } })
    await fill('Hero', 'Details')
    fireEvent.click(multi())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Product image path is missing.']]))
    expect(asked('get_product_preparation_status')).toHaveLength(0)
    expect(creates()).toHaveLength(0)
    expect(created).toHaveLength(0)
  })

  it('uses the canvas picture it was opened with as the product image', async () => {
    const { created } = mount({ baseImagePathOverride: ' /shop/p1/canvas/edit.png ' })
    await fill('Hero', 'Details')
    fireEvent.click(multi())
    await waitFor(() => expect(created).toHaveLength(1))
    const { inputs } = payloadOf(asked('create_task_group')[0]) as { inputs: Record<string, unknown>[] }
    expect(inputs.map((input) => input.image)).toEqual(['/shop/p1/canvas/edit.png', '/shop/p1/canvas/edit.png'])
  })
})

// The dialog's declaration, run by the shared submit hook: each condition
// fails on its own in a state where the ones before it hold.
describe('the detail image submit checks, in order', () => {
  const screens: DetailScreen[] = [
    { value: 'hero', label: 'Hero', prompt: 'One', ratio: '3:4' },
    { value: 'spec', label: 'Specs', prompt: 'Two', ratio: '1:1' },
  ]
  const passing: DetailSubmitState = {
    accessToken: 'tok',
    balance: 100,
    definition: definition(),
    productImage: '/shop/p1/base.png',
    outputDir: '/shop/p1',
    screens,
    unifiedDesign: 'Design',
    modelKey: 'doubao-seedream-5.0-lite',
    language: 'English',
    platformId: 'taobao',
    globalRatio: '1:1',
    referencePath: '',
    extraImages: [],
    estimate: 45,
  }

  // The selection check stands in its place but cannot fail on its own:
  // a state without screens is already refused as not ready.
  const table: [string, Partial<DetailSubmitState>, Record<string, unknown>, string, number][] = [
    ['token', { accessToken: '  ' }, {}, 'Please sign in before generating detail images.', 0],
    ['definition', { definition: null }, {}, 'Cloud detail image product config not loaded. Please retry.', 0],
    ['ready (a blank screen prompt)', { screens: [screens[0], { ...screens[1], prompt: ' ' }] }, {}, 'Fill unified design and prompts for each screen.', 0],
    ['ready (no screen)', { screens: [] }, {}, 'Fill unified design and prompts for each screen.', 0],
    ['product image', { productImage: '' }, {}, 'Product image path is missing.', 0],
    ['readiness (cannot verify)', {}, { get_product_preparation_status: new Rejection('offline') }, 'Cannot verify detail image product environment. Please retry.', 1],
    ['readiness (not ready)', {}, { get_product_preparation_status: { status: 'not_ready', message: '' } }, 'Detail image product is not ready.', 1],
    ['credits', { balance: 44 }, {}, 'Insufficient credits: need 45, balance 44.', 1],
    ['credits (no balance)', { balance: null }, {}, 'Insufficient credits: need 45, balance 0.', 1],
  ]

  it.each(table)('%s', async (_name, change, answers, text, readinessQueries) => {
    bridge(answers)
    const { result, created } = submitHook()
    for (const mode of ['multi', 'single'] as const) {
      toasts.calls = []
      await act(async () => {
        await result.current.submit(detailImageSubmission({ ...passing, ...change }, mode))
      })
      expect(toasts.calls).toEqual([['error', text]])
    }
    expect(asked('get_product_preparation_status')).toHaveLength(readinessQueries * 2)
    expect(creates()).toHaveLength(0)
    expect(created).toHaveLength(0)
  })

  it('creates once every condition holds', async () => {
    const { result, created } = submitHook()
    await act(async () => {
      await result.current.submit(detailImageSubmission(passing, 'multi'))
    })
    expect(created).toHaveLength(1)
  })

  it('shows the creation’s own failure, else its fallback', async () => {
    const { result } = submitHook()
    for (const [answer, text] of [
      [new Rejection('quota exceeded'), 'quota exceeded'],
      [new Rejection(''), 'Failed to create detail image task. Please retry.'],
    ] as const) {
      bridge({ create_task: answer })
      toasts.calls = []
      await act(async () => {
        await result.current.submit(detailImageSubmission(passing, 'single'))
      })
      expect(toasts.calls).toEqual([['error', text]])
    }
  })
})
