import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow, TaskFormField } from '../../shared/commands/types'
import '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import type { WorkspaceDefinitions } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { mountDialog, recordedNativeSide } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { runOrderedChecks } from '../tools/orderedChecks'
import { featureChecks } from './shared/submission'
import { SpokenCommerceVideoDialog, presenterLabel, spokenCommerceChecks, type SpokenCheckState } from './SpokenCommerceVideoDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const FAST = 'vidu-q2-pro-fast'
const baseFields = (): TaskFormField[] => [
  { key: 'model_key', type: 'select', options: [{ value: 'kling', label: 'Kling' }, { value: FAST, label: 'Vidu fast' }] },
  { key: 'duration', type: 'select', dependsOn: 'model_key', optionsByModel: { kling: ['10', '15'], [FAST]: ['8', '12'] }, default: 12 },
  { key: 'model_gender', type: 'select', options: [{ value: 'female', label: 'Female' }, { value: 'male', label: 'Male' }] },
  { key: 'model_skin_tone', type: 'select', options: [{ value: 'fair', label: 'Fair' }] },
  { key: 'model_age_stage', type: 'select', options: [{ value: 'young', label: 'Young adult' }] },
  { key: 'model_race', type: 'select', options: [{ value: 'asian', label: 'Asian' }] },
  { key: 'generation_language', type: 'select', options: ['English', '简体中文'] },
  { key: 'resolution', type: 'select', dependsOn: 'model_key', optionsByModel: { kling: ['720p'], [FAST]: ['1080p'] } },
  { key: 'ratio', type: 'select', options: ['9:16', '1:1'] },
]
const definition = (fields = baseFields()): ProductDefinition => ({ productType: 'cloud.spoken_commerce_video', name: 'Spoken', executionMode: 'cloud', form: { fields } })
const replaceField = (key: string, field: TaskFormField | null) =>
  definition(baseFields().flatMap((own) => (own.key !== key ? [own] : field === null ? [] : [field])))

const rules: ProductPointsRuleRow[] = [{ productType: 'cloud.spoken_commerce_video', modelKey: 'kling', pointsCost: 40 }]
const product: LibraryProduct = { id: 'p1', name: 'Mug', sellingPoints: 'Keeps warm', baseImagePath: '/lib/Mug/base.png', productDirPath: ' /lib/Mug ', updatedAt: 1 }
const FRAME = { x: 1, y: 2, width: 3, height: 4 }

const native = recordedNativeSide(() => ({
  generate_spoken_commerce_video_prompt: { prompt: ' Smile and lift the mug. ' },
  create_task: { id: 'task-9', status: 'queued' },
  get_product_preparation_status: ready,
  ...native.fileDialog(),
}))
const { payloads, creates } = native
const nativeSide = native.answer
const dialogAnswers = native.fileAnswers

const definitions = (own: ProductDefinition | null) => ({ 'cloud.spoken_commerce_video': own }) as unknown as WorkspaceDefinitions

const mount = (overrides: Partial<FeatureDialogProps> = {}) =>
  mountDialog(
    SpokenCommerceVideoDialog,
    { onOpenChange: () => {}, product, session: { accessToken: 'tok', pointsBalance: 100 }, definitions: definitions(definition()), pointsRules: rules, getPlaceholderFrame: () => FRAME },
    overrides,
  )

const dialog = () => screen.getByRole('dialog')
const choose = (label: string, value: string) => fireEvent.change(within(dialog()).getByRole('combobox', { name: label }), { target: { value } })
const startButton = () => within(dialog()).getByRole('button', { name: /Start generation/ }) as HTMLButtonElement
const promptButton = () => within(dialog()).getByRole('button', { name: 'Generate spoken commerce video prompt from product and host info' })
const extraPrompt = () => within(dialog()).getByRole('textbox', { name: 'Extra prompt' }) as HTMLTextAreaElement
const writePrompt = async () => {
  fireEvent.click(promptButton())
  await waitFor(() => expect(toasts.calls.length).toBeGreaterThan(0))
}
const submitted = async () => {
  fireEvent.click(startButton())
  await waitFor(() => expect(toasts.calls.length).toBeGreaterThan(0))
}

describe('the spoken commerce video dialog', () => {
  it('writes the prompt from the presenter’s labels and sends one task over the frame', async () => {
    const { created } = mount({ baseImagePathOverride: ' /lib/Mug/angle.png ' })
    expect(within(dialog()).getByRole('heading', { name: 'Spoken commerce video generation' })).toBeTruthy()
    choose('Host gender', 'male')
    await writePrompt()
    expect(payloads('generate_spoken_commerce_video_prompt')).toEqual([
      {
        accessToken: 'tok',
        baseImagePath: '/lib/Mug/angle.png',
        extraProductImagePaths: [],
        productName: 'Mug',
        sellingPoints: 'Keeps warm',
        generationLanguage: 'English',
        durationSeconds: 10,
        resolution: '720p',
        ratio: '9:16',
        hostGenderLabel: 'Male',
        hostSkinLabel: 'Fair',
        hostAgeLabel: 'Young adult',
        hostRaceLabel: 'Asian',
        promptLanguage: 'English',
      },
    ])
    expect(toasts.calls).toEqual([['success', 'Spoken commerce video prompt generated.']])
    expect(extraPrompt().value).toBe('Smile and lift the mug.')
    toasts.calls = []
    await submitted()
    expect(payloads('create_task')).toEqual([
      {
        productType: 'cloud.spoken_commerce_video',
        accessToken: 'tok',
        input: {
          image: '/lib/Mug/angle.png',
          model_key: 'kling',
          model_gender: 'male',
          model_skin_tone: 'fair',
          model_age_stage: 'young',
          model_race: 'asian',
          product_name: 'Mug',
          selling_points: 'Keeps warm',
          generation_language: 'English',
          resolution: '720p',
          ratio: '9:16',
          duration: 10,
          output_dir: '/lib/Mug',
          custom_base_name: 'Spoken commerce video',
          extra_prompt: 'Smile and lift the mug.',
        },
      },
    ])
    expect(created).toEqual([{ rootTaskId: 'task-9', children: [{ taskId: 'task-9', typeLabel: 'Spoken commerce video' }], placeholderFrame: FRAME }])
    expect(toasts.calls).toEqual([['success', 'Spoken commerce video task created.']])
  })

  it('leaves a blank extra prompt out, and offers each model its own durations and resolutions', async () => {
    mount()
    choose('Video model', FAST)
    const durations = within(within(dialog()).getByRole('combobox', { name: 'Video duration (sec)' })).getAllByRole('option').map((option) => option.textContent)
    expect(durations).toEqual(['8', '12'])
    fireEvent.change(extraPrompt(), { target: { value: '   ' } })
    // The fast model's field default is 12, past its 10 s limit.
    await submitted()
    const input = payloads('create_task')[0].input as Record<string, unknown>
    expect(input).toMatchObject({ model_key: FAST, duration: 10, resolution: '1080p' })
    expect('extra_prompt' in input).toBe(false)
  })

  it('sends the duration field’s default for a value that is no number, 10 without a default', async () => {
    const cases: [TaskFormField, number][] = [
      [{ key: 'duration', type: 'select', options: ['abc'], default: 7 }, 7],
      [{ key: 'duration', type: 'select', options: ['abc'] }, 10],
      [{ key: 'duration', type: 'select', options: ['3'] }, 4],
    ]
    for (const [field, sent] of cases) {
      nativeSide()
      toasts.calls = []
      mount({ definitions: definitions(replaceField('duration', field)) })
      await submitted()
      expect((payloads('create_task')[0].input as Record<string, unknown>).duration).toBe(sent)
      cleanup()
    }
  })

  it('names a presenter value no option offers as itself, and a blank one as unspecified', async () => {
    expect(presenterLabel([{ value: 'female', label: 'Female' }], 'female')).toBe('Female')
    expect(presenterLabel([{ value: 'female', label: 'Female' }], ' tall ')).toBe('tall')
    expect(presenterLabel([], '  ')).toBe('(unspecified)')
    // A field without options keeps its default; one without either has none.
    const fields = baseFields().map((field) =>
      field.key === 'model_skin_tone' ? { ...field, options: [], default: 'olive' } : field.key === 'model_race' ? { ...field, options: [] } : field,
    )
    mount({ definitions: definitions(definition(fields)) })
    expect(startButton().disabled).toBe(true)
    await writePrompt()
    expect(payloads('generate_spoken_commerce_video_prompt')[0]).toMatchObject({ hostSkinLabel: 'olive', hostRaceLabel: '(unspecified)' })
  })

  it('keeps at most 3 extra images, each once', async () => {
    mount()
    const pick = async (paths: string[]) => {
      dialogAnswers.push(paths)
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Add detail image' }))
      fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
      await waitFor(() => expect(dialogAnswers).toHaveLength(0))
    }
    const held = () => within(dialog()).queryAllByRole('button', { name: 'Remove extra product image' })
    await pick(['/pics/a.png'])
    await waitFor(() => expect(held()).toHaveLength(1))
    await pick(['/pics/a.png', '/pics/b.png'])
    await waitFor(() => expect(held()).toHaveLength(2))
    fireEvent.click(held()[0])
    await pick(['/pics/c.png', '/pics/d.png', '/pics/e.png'])
    await waitFor(() => expect(held()).toHaveLength(3))
    expect(toasts.calls).toEqual([['warning', 'You can select at most 2 more file(s).']])
    expect(within(dialog()).queryByRole('button', { name: 'Add detail image' })).toBeNull()
    toasts.calls = []
    await submitted()
    expect(payloads('create_task')[0].input).toMatchObject({ extra_product_images: ['/pics/b.png', '/pics/c.png', '/pics/d.png'] })
  })

  it('says what is missing before writing a prompt, and reports a blank or failed answer', async () => {
    const cases: [Partial<FeatureDialogProps>, Record<string, unknown>, [string, string]][] = [
      [{ session: { accessToken: '', pointsBalance: 0 } }, {}, ['error', 'Please sign in before generating prompts.']],
      [{ product: { ...product, baseImagePath: '' } }, {}, ['error', 'Main product image is missing.']],
      [{ definitions: definitions(null) }, {}, ['error', 'Spoken commerce video product config not loaded. Please retry.']],
      [{}, { generate_spoken_commerce_video_prompt: { prompt: ' ' } }, ['error', 'No valid prompt generated. Please retry.']],
      [{}, { generate_spoken_commerce_video_prompt: new Rejection('') }, ['error', 'Failed to generate prompt. Please retry.']],
    ]
    for (const [overrides, answers, notice] of cases) {
      nativeSide(answers)
      toasts.calls = []
      mount(overrides)
      await writePrompt()
      expect(toasts.calls).toEqual([notice])
      expect(extraPrompt().value).toBe('')
      cleanup()
    }
  })
})

describe('the spoken commerce video’s conditions, in order', () => {
  const passing: SpokenCheckState = { token: 'tok', definition: definition(), productImage: '/lib/Mug/base.png', productFolder: '/lib/Mug', estimate: 40, balance: 40 }
  const table: [string, Partial<SpokenCheckState>, Record<string, unknown>, string][] = [
    ['signed in', { token: '' }, {}, 'Please sign in before submitting tasks.'],
    ['definition', { definition: null }, {}, 'Spoken commerce video product config not loaded. Please retry.'],
    ['product image', { productImage: ' ' }, {}, 'Main product image is missing.'],
    ['product folder', { productFolder: '' }, {}, 'Invalid product folder. Cannot save output.'],
    ['credits', { balance: null }, {}, 'Insufficient credits: need 40, balance 0.'],
    ['readiness, unverifiable', {}, { get_product_preparation_status: new Rejection('x') }, 'Cannot verify product environment. Please retry.'],
    ['readiness, not ready', {}, { get_product_preparation_status: { status: 'not_ready', message: '' } }, 'Spoken commerce video product is not ready.'],
  ]
  const readinessPosition = 5

  it('stops at the first failing one, asks for readiness only in its turn, and creates nothing', async () => {
    for (const [position, [name, change, answers, text]] of table.entries()) {
      nativeSide(answers)
      const refusal = await runOrderedChecks(featureChecks(spokenCommerceChecks({ ...passing, ...change })))
      expect(refusal?.text, name).toBe(text)
      expect(payloads('get_product_preparation_status').length, name).toBe(position >= readinessPosition ? 1 : 0)
      expect(creates(), name).toEqual([])
    }
  })

  it('shows the credits and readiness refusals in the dialog and creates no task', async () => {
    const states: [Partial<FeatureDialogProps>, Record<string, unknown>, string, number][] = [
      [{ session: { accessToken: 'tok', pointsBalance: 39 } }, {}, 'Insufficient credits: need 40, balance 39.', 0],
      [{}, { get_product_preparation_status: new Rejection('x') }, 'Cannot verify product environment. Please retry.', 1],
    ]
    for (const [overrides, answers, text, readinessAsked] of states) {
      nativeSide(answers)
      toasts.calls = []
      mount(overrides)
      await submitted()
      expect(toasts.calls).toEqual([['error', text]])
      expect(payloads('get_product_preparation_status')).toHaveLength(readinessAsked)
      expect(creates()).toEqual([])
      cleanup()
    }
  })

  it('keeps the button off until the token, definition, image, model, presenter and folder are there', () => {
    const cases: [Partial<FeatureDialogProps>, boolean][] = [
      [{}, true],
      [{ session: { accessToken: ' ', pointsBalance: 100 } }, false],
      [{ definitions: definitions(null) }, false],
      [{ product: { ...product, baseImagePath: '' } }, false],
      [{ product: { ...product, productDirPath: ' ' } }, false],
      [{ definitions: definitions(replaceField('model_key', null)) }, false],
      [{ definitions: definitions(replaceField('model_age_stage', null)) }, false],
    ]
    for (const [overrides, enabled] of cases) {
      mount(overrides)
      expect(startButton().disabled, JSON.stringify(overrides).slice(0, 80)).toBe(!enabled)
      cleanup()
    }
  })
})
