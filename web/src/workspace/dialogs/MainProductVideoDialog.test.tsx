import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { Rejection } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import type { WorkspaceDefinitions } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import { mountDialog, recordedNativeSide } from './dialogTestBench'
import { ready } from './pictureDialogTesting'
import { featureChecks } from './shared/submission'
import { runOrderedChecks } from '../tools/orderedChecks'
import { MainProductVideoDialog, mainVideoChecks, mainVideoDesiredPath, type MainVideoCheckState } from './MainProductVideoDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const FAST = 'vidu-q2-pro-fast'
const definition = (fields: ProductDefinition['form'] = undefined): ProductDefinition => ({
  productType: 'cloud.product_image_video',
  name: 'Main video',
  executionMode: 'cloud',
  form: fields ?? {
    fields: [
      { key: 'model_key', type: 'select', options: [{ value: 'kling', label: 'Kling' }, { value: FAST, label: 'Vidu fast' }], default: 'kling' },
      { key: 'generation_language', type: 'select', options: ['简体中文', 'English'] },
      { key: 'ratio', type: 'select', options: ['9:16', '16:9'] },
      { key: 'resolution', type: 'select', dependsOn: 'model_key', optionsByModel: { kling: ['720p', '1080p'], [FAST]: ['720p'] } },
      { key: 'duration', type: 'select', options: ['5', '12', '3', 'abc'] },
      { key: 'narration_enabled', type: 'select', options: [{ value: 'true', label: 'Narrated' }, { value: 'false', label: 'Silent' }] },
    ],
  },
})
const withoutNarration = (): ProductDefinition => {
  const own = definition()
  return { ...own, form: { fields: own.form!.fields.filter((field) => field.key !== 'narration_enabled') } }
}

const rules: ProductPointsRuleRow[] = [{ productType: 'cloud.product_image_video', modelKey: 'kling', pointsCost: 30, pointsCostParams: { duration: { '12': 2 } } }]
const product: LibraryProduct = {
  id: 'p1',
  name: 'Mug',
  sellingPoints: 'Keeps warm；Light',
  baseImagePath: '/lib/Mug/base.png',
  productDirPath: '/lib/Mug',
  updatedAt: 3,
}
const shots = { name: '', options: [{ label: 'Opening', value: 'A', category: 'Intro' }, { label: 'Close-up', value: 'B', category: 'Detail' }, { label: 'Finale', value: 'C' }] }
const FRAME = { x: 10, y: 20, width: 300, height: 200 }

const native = recordedNativeSide(() => ({
  fetch_product_option: shots,
  generate_main_product_video_script: { prompt: '  Shot 1: the mug on a table.  ' },
  resolve_incremental_file_path: '/lib/Mug/base_main product video (2).mp4',
  create_task: { id: 'task-1', status: 'queued' },
  get_product_preparation_status: ready,
  ...native.fileDialog(),
}))
const { payloads, creates } = native
const nativeSide = native.answer
const dialogAnswers = native.fileAnswers

const definitions = (own: ProductDefinition | null) => ({ 'cloud.product_image_video': own }) as unknown as WorkspaceDefinitions

const mount = (overrides: Partial<FeatureDialogProps> = {}) =>
  mountDialog(
    MainProductVideoDialog,
    { onOpenChange: () => {}, product, session: { accessToken: 'tok', pointsBalance: 500 }, definitions: definitions(definition()), pointsRules: rules, getPlaceholderFrame: () => FRAME },
    overrides,
  )

const dialog = () => screen.getByRole('dialog')
const tick = async (label: string) => fireEvent.click(await within(dialog()).findByRole('checkbox', { name: label }))
const choose = (label: string, value: string) => fireEvent.change(within(dialog()).getByRole('combobox', { name: label }), { target: { value } })
const startButton = () => within(dialog()).getByRole('button', { name: /Start generation/ }) as HTMLButtonElement
const writeScript = async () => {
  const before = payloads('generate_main_product_video_script').length
  fireEvent.click(within(dialog()).getByRole('button', { name: 'Generate prompt' }))
  await waitFor(() => expect(payloads('generate_main_product_video_script')).toHaveLength(before + 1))
  await waitFor(() => expect(within(dialog()).getByRole('button', { name: 'Generate prompt' })).toBeTruthy())
}
const submitted = async () => {
  fireEvent.click(startButton())
  await waitFor(() => expect(toasts.calls.length).toBeGreaterThan(0))
}
// Local files through the "+" menu's file dialog.
const addLocal = async (buttonName: string, paths: string[]) => {
  dialogAnswers.push(paths)
  fireEvent.click(within(dialog()).getByRole('button', { name: buttonName }))
  fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
  await waitFor(() => expect(dialogAnswers).toHaveLength(0))
}

describe('the main product video dialog', () => {
  it('sends the shots in ticking order, the script and the free output name as one task over the frame', async () => {
    const { created } = mount()
    expect(within(dialog()).getByRole('heading', { name: 'Main product video generation' })).toBeTruthy()
    await tick('Close-up')
    await tick('Opening')
    expect(within(dialog()).getByText('Selected shots (order): Close-up → Opening')).toBeTruthy()
    expect(within(within(dialog()).getByRole('list', { name: 'Video shot selection order' })).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      '1. Close-up',
      '2. Opening',
    ])
    expect(startButton().disabled).toBe(true)
    await writeScript()
    expect(payloads('generate_main_product_video_script')[0]).toEqual({
      accessToken: 'tok',
      baseImagePath: '/lib/Mug/base.png',
      firstFrameImagePath: null,
      extraProductImagePaths: [],
      compositionModules: ['B', 'A'],
      durationSeconds: 5,
      generationLanguage: '简体中文',
      narrationEnabled: true,
      subtitlesEnabled: true,
      productName: 'Mug',
      sellingPoints: 'Keeps warm；Light',
      promptLanguage: 'English',
    })
    expect(toasts.calls).toEqual([['success', 'Video script prompt generated.']])
    expect((within(dialog()).getByRole('textbox', { name: 'Main video script' }) as HTMLTextAreaElement).value).toBe('Shot 1: the mug on a table.')
    expect(startButton().textContent).toContain('30')
    toasts.calls = []
    await submitted()
    expect(payloads('resolve_incremental_file_path')).toEqual([{ desiredPath: '/lib/Mug/base_main product video.mp4' }])
    expect(payloads('create_task')).toEqual([
      {
        productType: 'cloud.product_image_video',
        accessToken: 'tok',
        input: {
          image: '/lib/Mug/base.png',
          model_key: 'kling',
          generation_language: '简体中文',
          product_name: 'Mug',
          selling_points: 'Keeps warm；Light',
          prompt: 'Shot 1: the mug on a table.',
          resolution: '720p',
          ratio: '9:16',
          duration: 5,
          narration_enabled: 'true',
          subtitles_enabled: 'true',
          custom_base_name: 'base_main product video (2)',
          output_dir: '/lib/Mug',
          composition_modules: '["B","A"]',
        },
      },
    ])
    expect(created).toEqual([{ rootTaskId: 'task-1', children: [{ taskId: 'task-1', typeLabel: 'Main image video' }], placeholderFrame: FRAME }])
    expect(toasts.calls).toEqual([['success', 'Main video generation task created.']])
  })

  it('sends the duration rounded within 4 and the model’s limit, 5 for one that is no number', async () => {
    const cases: [string, string, number][] = [
      [FAST, '12', 10],
      ['kling', '12', 12],
      ['kling', '3', 4],
      [FAST, 'abc', 5],
    ]
    for (const [model, duration, sent] of cases) {
      nativeSide()
      mount()
      await tick('Finale')
      choose('Video model', model)
      choose('Video duration (sec)', duration)
      await writeScript()
      await submitted()
      expect(payloads('generate_main_product_video_script')[0].durationSeconds, `${model} ${duration}`).toBe(sent)
      expect((payloads('create_task')[0].input as Record<string, unknown>).duration, `${model} ${duration}`).toBe(sent)
      cleanup()
      toasts.calls = []
    }
  })

  it('keeps 7 extra images when a first frame is chosen over 8, and sends both', async () => {
    mount()
    const extras = Array.from({ length: 8 }, (_unused, index) => `/pics/extra${index + 1}.png`)
    await addLocal('Select extra product image', extras)
    await waitFor(() => expect(within(dialog()).getAllByRole('button', { name: 'Remove extra product image' })).toHaveLength(8))
    expect(within(dialog()).getAllByRole('button', { name: 'Remove extra product image' })).toHaveLength(8)
    // A ninth picture has no slot left.
    expect(within(dialog()).queryByRole('button', { name: 'Select extra product image' })).toBeNull()
    await addLocal('Select first frame', ['/pics/first.png'])
    await waitFor(() => expect(within(dialog()).getAllByRole('button', { name: 'Remove extra product image' })).toHaveLength(7))
    expect(toasts.calls).toEqual([['warning', 'First frame selected. Up to 7 supplement images (max 9 with main and first frame).']])
    await tick('Opening')
    await writeScript()
    expect(payloads('generate_main_product_video_script')[0]).toMatchObject({ firstFrameImagePath: '/pics/first.png', extraProductImagePaths: extras.slice(0, 7) })
    toasts.calls = []
    await submitted()
    expect(payloads('create_task')[0].input).toMatchObject({ first_frame_image: '/pics/first.png', extra_product_images: extras.slice(0, 7) })
    // Removing the first frame frees the eighth slot again.
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Remove first frame' }))
    expect(within(dialog()).getByRole('button', { name: 'Select extra product image' })).toBeTruthy()
  })

  it('without narration options sends an empty narration and asks for a script without one', async () => {
    mount({ definitions: definitions(withoutNarration()) })
    await tick('Opening')
    choose('Subtitles', 'false')
    await writeScript()
    expect(payloads('generate_main_product_video_script')[0]).toMatchObject({ narrationEnabled: false, subtitlesEnabled: false })
    await submitted()
    expect(payloads('create_task')[0].input).toMatchObject({ narration_enabled: '', subtitles_enabled: 'false' })
  })

  it('says what is missing before writing a script, and reports a blank or failed answer', async () => {
    const cases: [Partial<FeatureDialogProps>, Record<string, unknown>, boolean, [string, string]][] = [
      [{ session: { accessToken: ' ', pointsBalance: 5 } }, {}, true, ['error', 'Please sign in before generating script prompt.']],
      [{ product: { ...product, baseImagePath: ' ' } }, {}, true, ['error', 'Base image is missing.']],
      [{}, {}, false, ['error', 'Select at least one video shot.']],
      [{}, { generate_main_product_video_script: { prompt: '  ' } }, true, ['error', 'No valid script generated. Please retry.']],
      [{}, { generate_main_product_video_script: new Rejection('脚本服务繁忙') }, true, ['error', '脚本服务繁忙']],
      [{}, { generate_main_product_video_script: new Rejection('') }, true, ['error', 'Failed to generate script. Please retry.']],
    ]
    for (const [overrides, answers, tickShot, notice] of cases) {
      nativeSide(answers)
      toasts.calls = []
      mount(overrides)
      // Without a token there is no list to tick from.
      if (tickShot && overrides.session === undefined) await tick('Opening')
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Generate prompt' }))
      await waitFor(() => expect(toasts.calls).toEqual([notice]))
      expect((within(dialog()).getByRole('textbox', { name: 'Main video script' }) as HTMLTextAreaElement).value).toBe('')
      cleanup()
    }
  })

  it('drops a script that arrives after the dialog was closed and opened again', async () => {
    let answer: (value: unknown) => void = () => {}
    nativeSide({ generate_main_product_video_script: () => new Promise((resolve) => (answer = resolve)) })
    const view = mount()
    await tick('Opening')
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Generate prompt' }))
    await waitFor(() => expect(within(dialog()).getByRole('button', { name: 'Generating…' })).toBeTruthy())
    view.rerender(<MainProductVideoDialog {...view.props} open={false} />)
    view.rerender(<MainProductVideoDialog {...view.props} open />)
    answer({ prompt: 'late script' })
    await within(dialog()).findByRole('button', { name: 'Generate prompt' })
    expect((within(dialog()).getByRole('textbox', { name: 'Main video script' }) as HTMLTextAreaElement).value).toBe('')
    // The reopened dialog reads its shot list again before it shows the boxes.
    expect(await within(dialog()).findByRole('checkbox', { name: 'Opening' })).toHaveProperty('checked', false)
    expect(toasts.calls).toEqual([])
  })

  it('names the output after the product image in the folder’s own separator', () => {
    const cases: [string, string, string][] = [
      ['/lib/Mug/', '/lib/Mug/white.png', '/lib/Mug/white_main product video.mp4'],
      ['C:\\lib\\Mug\\\\', 'C:\\lib\\Mug\\white.jpg', 'C:\\lib\\Mug\\white_main product video.mp4'],
      ['/lib/Mug', 'https://cdn.example.com/p/', '/lib/Mug/Product image_main product video.mp4'],
    ]
    for (const [folder, image, desired] of cases) expect(mainVideoDesiredPath(folder, image)).toBe(desired)
  })
})

describe('the main product video’s conditions, in order', () => {
  const passing: MainVideoCheckState = {
    token: 'tok',
    definition: definition(),
    productImage: '/lib/Mug/base.png',
    productFolder: '/lib/Mug',
    shotCount: 2,
    script: 'a script',
    estimate: 30,
    balance: 100,
    onBaseName: () => {},
  }
  // Position, what fails there, the native side's answers, the text shown.
  const table: [string, Partial<MainVideoCheckState>, Record<string, unknown>, string][] = [
    ['signed in', { token: ' ' }, {}, 'Please sign in before generating main video.'],
    ['definition', { definition: null }, {}, 'Main video product config not loaded. Please retry.'],
    ['product image', { productImage: '' }, {}, 'Base image is missing.'],
    ['product folder', { productFolder: ' ' }, {}, 'Invalid product directory.'],
    ['shots', { shotCount: 0 }, {}, 'Select at least one video shot.'],
    ['script', { script: '  ' }, {}, 'Fill in or generate script prompt.'],
    ['credits', { balance: 29 }, {}, 'Insufficient credits: need 30, balance 29.'],
    ['readiness, unverifiable', {}, { get_product_preparation_status: new Rejection('boom') }, 'Cannot verify main video product environment. Please retry.'],
    ['readiness, not ready', {}, { get_product_preparation_status: { status: 'not_ready', message: '' } }, 'Main video product is not ready.'],
    ['output name', {}, { resolve_incremental_file_path: new Rejection('磁盘不可写') }, 'Cannot assign output filename.'],
  ]
  const readinessPosition = 7

  it('stops at the first failing one, asks for readiness and the name only in their turn, and creates nothing', async () => {
    for (const [position, [name, change, answers, text]] of table.entries()) {
      nativeSide(answers)
      const refusal = await runOrderedChecks(featureChecks(mainVideoChecks({ ...passing, ...change })))
      expect(refusal?.text, name).toBe(text)
      expect(payloads('get_product_preparation_status').length, name).toBe(position >= readinessPosition ? 1 : 0)
      expect(payloads('resolve_incremental_file_path').length, name).toBe(position === table.length - 1 ? 1 : 0)
      expect(creates(), name).toEqual([])
    }
  })

  it('shows the later refusals in the dialog itself and creates no task', async () => {
    const states: [Partial<FeatureDialogProps>, Record<string, unknown>, string][] = [
      [{ session: { accessToken: 'tok', pointsBalance: 29 } }, {}, 'Insufficient credits: need 30, balance 29.'],
      [{}, { get_product_preparation_status: { status: 'not_ready', message: '' } }, 'Main video product is not ready.'],
      [{}, { resolve_incremental_file_path: new Rejection('磁盘不可写') }, 'Cannot assign output filename.'],
    ]
    for (const [overrides, answers, text] of states) {
      nativeSide(answers)
      toasts.calls = []
      mount(overrides)
      await tick('Opening')
      await writeScript()
      toasts.calls = []
      await submitted()
      expect(toasts.calls).toEqual([['error', text]])
      expect(creates()).toEqual([])
      cleanup()
    }
  })

  it('creates one task for two quick presses', async () => {
    mount()
    await tick('Opening')
    await writeScript()
    const button = startButton()
    fireEvent.click(button)
    fireEvent.click(button)
    await waitFor(() => expect(toasts.calls).toContainEqual(['success', 'Main video generation task created.']))
    expect(creates()).toHaveLength(1)
  })
})
