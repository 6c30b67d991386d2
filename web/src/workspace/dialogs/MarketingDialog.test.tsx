import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { CommandArgs } from '../../shared/commands/bridge'
import { Rejection } from '../../shared/commands/testBridge'
import { toasts } from '../../testing/toasts'
import {
  MARKETING_PRODUCT_TYPE,
  MarketingAdDialog,
  MarketingContentDialog,
  marketingChecks,
  marketingPlatform,
  promptOfAnswer,
  type MarketingCheckState,
} from './MarketingDialog'
import { recordedNativeSide, taskGroupAnswer } from './dialogTestBench'
import { definitionOf, dialogProps, firstRefusal, ready, renderDialog, select } from './pictureDialogTesting'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const definition = definitionOf(MARKETING_PRODUCT_TYPE, [
  select('model_key', ['nano', 'seedream'], { default: 'nano' }),
  select('generation_language', ['简体中文', 'English'], { default: 'English' }),
])
const rules = [{ productType: MARKETING_PRODUCT_TYPE, modelKey: 'nano', pointsCost: 10, pointsCostParams: { aspect_ratio: { '16:9': 2 } } }]
const typeList = { name: '', options: [{ label: 'Poster', value: 'poster' }, { label: 'Banner', value: 'banner' }, { label: '', value: 'story' }] }

const startButton = () => screen.getByRole('button', { name: /Start generation/ })

// Each type's prompt; a type listed in `failing` fails that many times first.
function promptAnswers(failing: Record<string, number> = {}) {
  const left = { ...failing }
  return (args: CommandArgs) => {
    const [type] = (args.payload as { mainImageTypes: string[] }).mainImageTypes
    if ((left[type] ?? 0) > 0) {
      left[type] -= 1
      return Promise.reject('upstream timeout')
    }
    return { mainPrompts: { [type]: ` ${type} prompt ` }, detailPrompt: '', detailUnifiedDesign: '', detailScreenPrompts: [] }
  }
}

const native = recordedNativeSide(() => ({
  fetch_product_option: typeList,
  generate_product_set_prompts: promptAnswers(),
  get_product_preparation_status: ready,
  create_task_group: taskGroupAnswer,
}))
const { commands } = native
const promptRequests = () => native.payloads('generate_product_set_prompts')
const bridge = native.answer

async function openAndTick(View = MarketingContentDialog, labels = ['Banner', 'Poster'], overrides: Parameters<typeof dialogProps>[3] = {}) {
  const made = dialogProps(MARKETING_PRODUCT_TYPE, definition, rules, overrides)
  renderDialog(View, made.props)
  for (const label of labels) fireEvent.click(await screen.findByRole('checkbox', { name: label }))
  return made
}

describe('the marketing conditions', () => {
  const passing: MarketingCheckState = { token: 'tok', definition, selected: 2, promptsFilled: true, productImage: '/p.png', perTask: 10, balance: 100 }

  it('are checked in their order: prompts right after sign-in and definition, credits after readiness', async () => {
    const table: [string, Partial<MarketingCheckState>, string, number][] = [
      ['token', { token: '' }, 'Please sign in before generating.', 0],
      ['definition', { definition: null }, 'Marketing ad product config not loaded. Please retry.', 0],
      ['prompts', { promptsFilled: false, productImage: '', selected: 0 }, 'Generate or fill all asset type prompts first.', 0],
      ['product image', { productImage: ' ', selected: 0 }, 'Product image path is missing.', 0],
      ['selection', { selected: 0 }, 'Select at least one asset type.', 0],
      ['credits', { balance: 19 }, 'Insufficient credits: need 20 (2 × 10 each), balance 19.', 1],
    ]
    for (const [name, change, text, readinessQueries] of table) {
      bridge()
      expect(await firstRefusal(marketingChecks({ ...passing, ...change })), name).toBe(text)
      expect(commands().filter((command) => command === 'get_product_preparation_status').length, name).toBe(readinessQueries)
    }
    for (const [answer, text] of [
      [new Rejection('offline'), 'Cannot verify marketing ad product environment. Please retry.'],
      [{ ...ready, status: 'not_ready', message: '' }, 'Marketing ad product is not ready.'],
    ] as const) {
      bridge({ get_product_preparation_status: answer })
      expect(await firstRefusal(marketingChecks({ ...passing, balance: 0 })), text).toBe(text)
    }
  })

  it('keep the button disabled while a selected type has no prompt', async () => {
    await openAndTick()
    fireEvent.change(screen.getByRole('textbox', { name: 'Poster' }), { target: { value: 'a poster' } })
    expect(startButton()).toHaveProperty('disabled', true)
    fireEvent.change(screen.getByRole('textbox', { name: 'Banner' }), { target: { value: '  ' } })
    expect(startButton()).toHaveProperty('disabled', true)
    fireEvent.change(screen.getByRole('textbox', { name: 'Banner' }), { target: { value: 'a banner' } })
    expect(startButton()).toHaveProperty('disabled', false)
  })
})

describe('the platform', () => {
  it('falls back to the variant’s default when the value belongs to the other variant or to none', () => {
    const table: [Parameters<typeof marketingPlatform>[0], string | null, string][] = [
      ['content', 'xiaohongshu_feed_ad', 'xiaohongshu'],
      ['content', 'reddit', 'reddit'],
      ['content', null, 'xiaohongshu'],
      ['ad', 'instagram', 'xiaohongshu_feed_ad'],
      ['ad', ' tiktok_ads ', 'tiktok_ads'],
    ]
    for (const [variant, held, sent] of table) expect(marketingPlatform(variant, held), `${variant} ${held}`).toBe(sent)
  })
})

describe('content platform assets', () => {
  it('write one prompt per type in parallel, a failure repeated once counts as success, and make one group in option order', async () => {
    bridge({ generate_product_set_prompts: promptAnswers({ poster: 1 }) })
    const { created } = await openAndTick()
    expect(native.calls.find((call) => call.command === 'fetch_product_option')?.args.payload).toMatchObject({ optionKey: 'marketing_content_types', accessToken: 'tok' })
    // The cloud's list has no name: the variant's own title stands.
    expect(screen.getByRole('group', { name: 'Asset type selection' })).toBeTruthy()

    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Generated prompts for 2 material type(s).']]))
    expect(promptRequests().map((payload) => (payload.mainImageTypes as string[])[0])).toEqual(['poster', 'banner', 'poster'])
    expect(promptRequests()[0]).toEqual({
      accessToken: 'tok',
      platform: 'xiaohongshu',
      productName: 'Thermal mug',
      sellingPoints: 'Keeps warm 12h；Dishwasher safe',
      productImagePath: '/shop/p1/base mug.png',
      extraProductImagePaths: [],
      referenceImagePaths: [],
      mainImageTypes: ['poster'],
      detailImageTypes: [],
      marketingContentTypeRules: true,
      generationLanguage: 'English',
      promptLanguage: 'English',
    })
    expect(screen.getByRole('textbox', { name: 'Poster' })).toHaveProperty('value', 'poster prompt')
    // 2 types × 10 credits at the start ratio "3:4".
    expect(startButton().textContent).toContain('20')

    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    const group = native.calls.find((call) => call.command === 'create_task_group')?.args.payload as { productType: string; inputs: unknown[] }
    expect(group.productType).toBe(MARKETING_PRODUCT_TYPE)
    const common = { image: '/shop/p1/base mug.png', generation_language: 'English', model_key: 'nano', aspect_ratio: '3:4', output_dir: '/shop/p1' }
    expect(group.inputs).toEqual([
      { ...common, generation_prompt: 'poster prompt', custom_base_name: 'Content asset_Poster' },
      { ...common, generation_prompt: 'banner prompt', custom_base_name: 'Content asset_Banner' },
    ])
    expect(created).toEqual([
      { rootTaskId: 'root-1', children: [{ taskId: 'child-1', typeLabel: 'Poster' }, { taskId: 'child-2', typeLabel: 'Banner' }] },
    ])
    expect(toasts.calls.at(-1)).toEqual(['success', 'Created 2 content platform asset task(s).'])
  })

  it('name the types that failed twice and keep the prompts that came back', async () => {
    bridge({ generate_product_set_prompts: promptAnswers({ banner: 2 }) })
    await openAndTick()
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['warning', 'Failed types, please retry: Banner']]))
    expect(screen.getByRole('textbox', { name: 'Poster' })).toHaveProperty('value', 'poster prompt')
    expect(screen.getByRole('textbox', { name: 'Banner' })).toHaveProperty('value', '')
  })

  it('regenerate one type alone with its own button, and an unnamed type goes by its fallback names', async () => {
    const { created } = await openAndTick(MarketingContentDialog, ['story'])
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt for “story”' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Prompt generated for this asset type.']]))
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    const group = native.calls.find((call) => call.command === 'create_task_group')?.args.payload as { inputs: Record<string, unknown>[] }
    // An option without a label shows its value; the output name uses it too.
    expect(group.inputs[0].custom_base_name).toBe('Content asset_story')
  })
})

describe('ad platform assets', () => {
  it('use the ad list, the ad platforms and the ad prompt flag, and name outputs as ad assets', async () => {
    const { created } = await openAndTick(MarketingAdDialog, ['Poster'])
    expect(screen.getByRole('dialog', { name: /Ad platform assets/ })).toBeTruthy()
    expect(native.calls.find((call) => call.command === 'fetch_product_option')?.args.payload).toMatchObject({ optionKey: 'ad_content_types' })
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'Generated prompts for 1 material type(s).']]))
    expect(promptRequests()[0]).toMatchObject({ platform: 'xiaohongshu_feed_ad', marketingAdPlatformTypeRules: true })
    expect(promptRequests()[0]).not.toHaveProperty('marketingContentTypeRules')
    fireEvent.click(startButton())
    await waitFor(() => expect(created).toHaveLength(1))
    const group = native.calls.find((call) => call.command === 'create_task_group')?.args.payload as { inputs: Record<string, unknown>[] }
    expect(group.inputs[0]).toMatchObject({ custom_base_name: 'Ad asset_Poster', generation_prompt: 'poster prompt' })
    // The platform steers the prompt only.
    expect(group.inputs[0]).not.toHaveProperty('platform_id')
    expect(toasts.calls.at(-1)).toEqual(['success', 'Created 1 ad platform asset task(s).'])
  })
})

describe('prompt answers and empty lists', () => {
  it('take the type’s own prompt, else the first non-blank one', () => {
    expect(promptOfAnswer({ poster: ' own ', other: 'x' }, 'poster')).toBe('own')
    expect(promptOfAnswer({ poster: ' ', a: '', b: ' first ' }, 'poster')).toBe('first')
    expect(promptOfAnswer({}, 'poster')).toBe('')
    expect(promptOfAnswer(null, 'poster')).toBe('')
  })

  it('a blank answer counts as a failure, and no options say so', async () => {
    bridge({ generate_product_set_prompts: { mainPrompts: { poster: ' ' } } })
    await openAndTick(MarketingContentDialog, ['Poster'])
    fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Failed to generate prompt. Please retry.']]))
    // Repeated once before it counted as failed.
    expect(promptRequests()).toHaveLength(2)
    cleanup()

    bridge({ fetch_product_option: { name: 'Types', options: [] } })
    renderDialog(MarketingContentDialog, dialogProps(MARKETING_PRODUCT_TYPE, definition, rules).props)
    await screen.findByText('No asset type options available.')
    expect(screen.getByText('Select asset types on the left.')).toBeTruthy()
  })
})
