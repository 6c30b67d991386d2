// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { FormValues, PreparationStatus, ProductDefinition, RuntimeStatus } from '../../shared/commands/types'
import '../../shared/i18n'
import { BATCH_TEXTS, createSubmission, itemBaseNames } from './batchInputs'
import { checkSubmission, type SubmitContext } from './submitChecks'
import { applyProductInputRules, buildTaskInput, normalizeFormValues } from './taskInput'

afterEach(() => setBridgeForTesting(undefined))

const ready: PreparationStatus = {
  status: 'ready',
  missingRuntime: false,
  missingWorkflow: false,
  missingModels: [],
  missingCustomNodes: [],
  missingPythonPackages: [],
}
const runtimeReady: RuntimeStatus = { state: 'ready' }
const local: ProductDefinition = {
  productType: 'image.invert',
  name: 'Invert colours',
  executionMode: 'local',
  productPackageRef: 'pkg-invert@1.0.0',
  form: { fields: [{ key: 'image', label: 'Product image', type: 'image_select', required: true }] },
}
const cloud: ProductDefinition = {
  productType: 'cloud.batch',
  name: 'Cloud batch',
  executionMode: 'cloud',
  form: { fields: [{ key: 'files', label: 'Files', type: 'taskfile', multiple: true }] },
  batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'files', inputField: 'image' },
}

function context(extra: Partial<SubmitContext>): SubmitContext {
  return {
    definition: local,
    values: { image: '/a.png' },
    preparationStatus: ready,
    runtimeStatus: runtimeReady,
    productPackage: { id: 'pkg-invert', version: '1.0.0' },
    accessToken: 'token-1',
    pointsRules: [{ productType: 'cloud.batch', pointsCost: 12 }],
    pointsBalance: 100,
    ...extra,
  }
}

const threeFiles: FormValues = { files: ['/1.png', '/2.png', '/3.png'] }

describe('checkSubmission, in order', () => {
  it.each([
    ['no product', { definition: undefined }, 'page', 'No product available.'],
    ['a required field', { values: { image: '' } }, 'page', 'Please fill in Product image.'],
    ['no status yet', { preparationStatus: null }, 'page', 'Checking environment setup for this product…'],
    ['status not ready', { preparationStatus: { ...ready, status: 'not_ready', message: 'not installed' } }, 'page', 'not installed'],
    ['runtime skipped, before the package', { runtimeStatus: { state: 'skipped' }, productPackage: undefined }, 'page', 'Local engine not installed or in error'],
    ['runtime failed', { runtimeStatus: { state: 'failed', message: 'boom' } }, 'page', 'Local engine not installed or in error'],
    ['runtime starting, with its message', { runtimeStatus: { state: 'preparing', message: 'Starting…' } }, 'page', 'Starting…'],
    ['runtime unknown', { runtimeStatus: null }, 'page', 'Local engine is not ready. Please wait for setup to finish.'],
    ['no package', { productPackage: undefined }, 'page', 'This product is missing a product package configuration and cannot run yet.'],
    ['cloud without a token', { definition: cloud, values: threeFiles, accessToken: ' ' }, 'page', 'Cloud access token missing. Please sign in again.'],
    [
      'credits short',
      { definition: cloud, values: threeFiles, pointsBalance: 20 },
      'toast',
      'Insufficient credits: need 36 (3 tasks × 12 each), balance 20.',
    ],
    ['no rule', { definition: cloud, values: threeFiles, pointsRules: [] }, 'toast', 'Credits for this product cannot be estimated. Refresh products and try again.'],
    [
      'a cost that is no number',
      { definition: cloud, values: threeFiles, pointsRules: [{ productType: 'cloud.batch', pointsCost: 'abc' }] },
      'toast',
      'Credits for this product cannot be estimated. Refresh products and try again.',
    ],
    [
      'a negative cost',
      { definition: cloud, values: threeFiles, pointsRules: [{ productType: 'cloud.batch', pointsCost: -5 }] },
      'toast',
      'Credits for this product cannot be estimated. Refresh products and try again.',
    ],
  ] as [string, Partial<SubmitContext>, string, string][])('%s', (_name, extra, where, text) => {
    expect(checkSubmission(context(extra))).toEqual({ where, text })
  })

  it.each([
    ['a ready local product', {}],
    ['a cloud product within the balance, runtime skipped', { definition: cloud, values: threeFiles, runtimeStatus: { state: 'skipped' } }],
    ['a free cloud product with no credits', { definition: cloud, values: threeFiles, pointsBalance: 0, pointsRules: [{ productType: 'cloud.batch', pointsCost: 0 }] }],
  ] as [string, Partial<SubmitContext>][])('lets through %s', (_name, extra) => {
    expect(checkSubmission(context(extra))).toBeUndefined()
  })
})

describe('the task input', () => {
  it('normalises the form fields only, switches as booleans', () => {
    const fields = [
      { key: 'name', type: 'text' },
      { key: 'flip', type: 'switch' },
      { key: 'on', type: 'switch' },
      { key: 'files', type: 'taskfile' },
      { key: 'missing', type: 'text' },
    ]
    expect(normalizeFormValues(fields, { name: '  a  ', flip: '1', on: 'no', files: ['/x'], stray: 'dropped' })).toEqual({
      name: 'a',
      flip: true,
      on: false,
      files: ['/x'],
      missing: '',
    })
  })

  it.each([
    ['cloud.model_generate', { model_name: ' Ann ', custom_base_name: '' }, { model_name: ' Ann ', custom_base_name: 'Ann' }],
    ['cloud.model_generate', { model_name: 'Ann', custom_base_name: 'Own' }, { model_name: 'Ann', custom_base_name: 'Own' }],
    ['cloud.scene_generate', { scene_name: 'Beach' }, { scene_name: 'Beach', custom_base_name: 'Beach' }],
  ])('%s names its output', (productType, input, expected) => {
    expect(applyProductInputRules(productType, input)).toEqual(expected)
  })

  it('gives background removal its fixed prompt, with or without a subject', () => {
    const withSubject = applyProductInputRules('cloud.ecom_remove_background', { image: '/a.png', preserve_subject: ' 鞋 ' })
    expect(withSubject.preserve_subject).toBeUndefined()
    expect(withSubject.prompt).toMatch(/^你是专业电商修图助手。.*A\+页面等场景。 重点保留主体内容：鞋。除背景外不要删除或改写该主体的结构、材质、文字与关键特征。$/)
    const without = applyProductInputRules('cloud.ecom_remove_background', { preserve_subject: '' })
    expect(without.prompt).toMatch(/A\+页面等场景。 若图中存在多个元素，以主体商品为优先保留对象，其余非主体背景元素应移除。$/)
  })

  it.each([
    ['a session token, trimmed', ' token-1 ', { image: '/a.png', output_dir: '0', access_token: 'token-1' }],
    ['a blank token', '  ', { image: '/a.png', output_dir: '0' }],
    ['no token', undefined, { image: '/a.png', output_dir: '0' }],
  ])('completes the output folder and adds the token as access_token: %s', (_name, token, expected) => {
    const product: ProductDefinition = {
      ...local,
      form: { fields: [{ key: 'image', type: 'image_select' }, { key: 'output_dir', type: 'directory_path' }] },
      outputPolicy: { enabled: true, directoryField: 'output_dir' },
    }
    expect(buildTaskInput(product, { image: ' /a.png ', output_dir: '' }, token)).toEqual(expected)
  })
})

describe('creation', () => {
  const created = (calls: RecordedCall[]) =>
    calls.filter((entry) => entry.command === 'create_task' || entry.command === 'create_task_group')

  function bridge(extra: Record<string, unknown | ((args: CommandArgs) => unknown)> = {}) {
    return recordingBridge({
      create_task: { id: 'task-1' },
      create_task_group: { root: { id: 'root-1' }, children: [] },
      prepare_brush_edit_square_assets: {
        paddedImagePath: '/photos/.tmp/look_square.png',
        paddedMaskPath: '/photos/.tmp/look_mask_square.png',
        squarePad: { originalWidth: 800, originalHeight: 600, padX: 0, padY: 100, squareSize: 800, applied: true },
      },
      ...extra,
    })
  }

  it.each([
    ['three files, one group', threeFiles, 'create_task_group', 3],
    ['one file, one task', { files: ['/1.png'] }, 'create_task', 1],
    ['no file, one task with the input unsplit', { files: [] }, 'create_task', 1],
  ])('per file: %s', async (_name, values, command, count) => {
    const calls = bridge()
    const root = await createSubmission(cloud, buildTaskInput(cloud, values, 'token-1'), 'token-1')
    const [call] = created(calls)
    expect(call.command).toBe(command)
    const payload = call.args.payload as { inputs?: Record<string, unknown>[]; input?: Record<string, unknown>; accessToken: string }
    const inputs = payload.inputs ?? [payload.input as Record<string, unknown>]
    expect(inputs).toHaveLength(count)
    expect(payload.accessToken).toBe('token-1')
    expect(inputs.every((input) => input.access_token === 'token-1')).toBe(true)
    if (count === 3) expect(inputs.map((input) => [input.image, input.files])).toEqual([['/1.png', undefined], ['/2.png', undefined], ['/3.png', undefined]])
    expect(root.id).toBe(command === 'create_task' ? 'task-1' : 'root-1')
  })

  it('a local product: the token in the input, none beside it', async () => {
    const calls = bridge()
    await createSubmission(local, buildTaskInput(local, { image: '/a.png' }, 'token-1'), 'token-1')
    expect(created(calls)[0].args.payload).toEqual({
      productType: 'image.invert',
      input: { image: '/a.png', access_token: 'token-1' },
      accessToken: null,
    })
  })

  const colorProduct: ProductDefinition = {
    productType: 'cloud.batch_color_replace',
    name: 'Colours',
    executionMode: 'cloud',
    form: {
      fields: [
        { key: 'model_display', type: 'brush_mask_canvas' },
        { key: 'color_palette', type: 'color_palette' },
        { key: 'model_key', type: 'select', options: ['m1'] },
        { key: 'output_dir', type: 'directory_path' },
        { key: 'custom_base_name', type: 'text' },
      ],
    },
  }
  const mask = JSON.stringify({ sourceImage: '/photos/look.JPG', maskImage: '/photos/.tmp/look_mask_1.jpg' })

  it('one colour with a custom name: one task of exactly the listed keys', async () => {
    const calls = bridge()
    const values = { model_display: mask, color_palette: ['#ff0000'], model_key: 'm1', output_dir: '0', custom_base_name: 'my/look' }
    await createSubmission(colorProduct, buildTaskInput(colorProduct, values, 'token-1'), 'token-1')
    expect(calls.find((entry) => entry.command === 'prepare_brush_edit_square_assets')?.args.payload).toEqual({
      sourceImagePath: '/photos/look.JPG',
      maskPath: '/photos/.tmp/look_mask_1.jpg',
      outputDir: '/photos',
    })
    const payload = created(calls)[0].args.payload as { input: Record<string, unknown>; accessToken: string }
    expect(created(calls)[0].command).toBe('create_task')
    expect(payload.accessToken).toBe('token-1')
    expect(payload.input).toEqual({
      model_display: mask,
      color_palette: ['#ff0000'],
      model_key: 'm1',
      output_dir: '0',
      extra_prompt: '',
      image: '/photos/.tmp/look_square.png',
      reference_image: '/photos/.tmp/look_mask_square.png',
      source_image: '/photos/look.JPG',
      model_display_image: '/photos/look.JPG',
      model_display_mask: '/photos/.tmp/look_mask_1.jpg',
      square_pad: { original_width: 800, original_height: 600, pad_x: 0, pad_y: 100, square_size: 800, applied: true },
      target_color: '#ff0000',
      // A name stays one file-name component.
      custom_base_name: 'my_look',
    })
  })

  it('two colours take the template, not the custom name', async () => {
    const calls = bridge()
    const values = { model_display: mask, color_palette: ['#ff0000', '#00ff00'], model_key: 'm1', output_dir: '0', custom_base_name: 'mine' }
    await createSubmission(colorProduct, buildTaskInput(colorProduct, values, 'token-1'), 'token-1')
    const payload = created(calls)[0].args.payload as { inputs: Record<string, unknown>[] }
    expect(created(calls)[0].command).toBe('create_task_group')
    expect(payload.inputs.map((input) => [input.target_color, input.custom_base_name])).toEqual([
      ['#ff0000', 'look_color_FF0000'],
      ['#00ff00', 'look_color_00FF00'],
    ])
  })

  it.each([
    ['no mask', { model_display: JSON.stringify({ sourceImage: '/p.png' }), color_palette: ['#ff0000'] }, BATCH_TEXTS.colorMaskMissing],
    ['no colour', { model_display: mask, color_palette: [] }, BATCH_TEXTS.colorMissing],
  ])('a colour product with %s is refused', async (_name, values, text) => {
    const calls = bridge()
    await expect(createSubmission(colorProduct, buildTaskInput(colorProduct, values), 'token-1')).rejects.toBe(text)
    expect(created(calls)).toEqual([])
  })

  const variantProduct: ProductDefinition = {
    ...colorProduct,
    productType: 'cloud.batch_variant_replace',
    form: {
      fields: [
        { key: 'model_display', type: 'brush_mask_canvas' },
        { key: 'product_image', type: 'image_select', multiple: true },
        { key: 'output_dir', type: 'directory_path' },
      ],
    },
  }

  it('two product images with one stem are named a_variant_replaced and a_variant_replaced_2', async () => {
    const calls = bridge()
    const values = { model_display: mask, product_image: ['/x/a.png', '/y/a.png'], output_dir: '0' }
    await createSubmission(variantProduct, buildTaskInput(variantProduct, values, 'token-1'), 'token-1')
    const payload = created(calls)[0].args.payload as { inputs: Record<string, unknown>[] }
    expect(payload.inputs.map((input) => [input.product_image, input.replacement_image, input.custom_base_name])).toEqual([
      ['/x/a.png', '/x/a.png', 'a_variant_replaced'],
      ['/y/a.png', '/y/a.png', 'a_variant_replaced_2'],
    ])
    expect(payload.inputs[0].target_color).toBeUndefined()
  })

  it('a variant product without images is refused', async () => {
    bridge()
    await expect(createSubmission(variantProduct, buildTaskInput(variantProduct, { model_display: mask, product_image: [] }), 't')).rejects.toBe(
      BATCH_TEXTS.variantImageMissing,
    )
  })

  it('a chosen folder names through resolve_incremental_file_path, using what it returns', async () => {
    const calls = recordingBridge({
      resolve_incremental_file_path: (args: CommandArgs) => (args.payload as { desiredPath: string }).desiredPath.replace('.jpg', ' (2).jpg'),
    })
    const names = await itemBaseNames(
      [{ sourcePath: '/p/look.JPG', colorSuffix: 'FF0000' }, { sourcePath: '/p/look.JPG', colorSuffix: '00FF00' }],
      '{baseName}_color_{colorSuffix}',
      '',
      'D:\\out\\',
    )
    expect(calls.map((entry) => entry.args.payload)).toEqual([
      { desiredPath: 'D:\\out\\look_color_FF0000.jpg' },
      { desiredPath: 'D:\\out\\look_color_00FF00.jpg' },
    ])
    expect(names).toEqual(['look_color_FF0000 (2)', 'look_color_00FF00 (2)'])
  })

  it.each([
    ['a template that names a folder', '..', 'output'],
    ['a template with separators', '{baseName}/../x', 'a_.._x'],
  ])('%s stays one component', async (_name, template, expected) => {
    expect(await itemBaseNames([{ sourcePath: '/p/a.png' }, { sourcePath: '/q/a.png' }], template, '', '0')).toEqual([expected, `${expected}_2`])
  })

  const preAnalysis: ProductDefinition = {
    productType: 'cloud.video_product_replace_pre_analysis',
    name: 'Video',
    executionMode: 'cloud',
    form: {
      fields: [
        { key: 'image', type: 'taskfile' },
        { key: 'reference_image', type: 'image_path' },
        { key: 'extra_product_images', type: 'image_select', multiple: true },
        { key: 'output_dir', type: 'directory_path' },
      ],
    },
    batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'image' },
  }
  const videoValues = { image: ['/v/1.mp4', '/v/2.mp4'], reference_image: '/r/main.png', extra_product_images: ['/r/a.png', '/r/b.png', '/r/c.png', '/r/d.png'], output_dir: '0' }
  const strips = {
    build_video_frame_strip_png: (args: CommandArgs) => {
      const video = (args.payload as { sourceVideoPath: string }).sourceVideoPath
      if (video.includes('bad')) throw 'ffmpeg failed'
      return { compositeAbsolutePath: video.replace('.mp4', '_strip.png'), durationSec: 5, cellWidth: 1, cellHeight: 1, gridCols: 1 }
    },
  }

  it('pre-analysis: one strip per video, four references at most', async () => {
    const calls = bridge(strips)
    await createSubmission(preAnalysis, buildTaskInput(preAnalysis, videoValues), 'token-1')
    const payload = created(calls)[0].args.payload as { inputs: Record<string, unknown>[] }
    expect(payload.inputs.map((input) => [input.image, input.__composite_staging_path, input.image_ratio])).toEqual([
      ['/v/1_strip.png', '/v/1_strip.png', '9:16'],
      ['/v/2_strip.png', '/v/2_strip.png', '9:16'],
    ])
    expect(payload.inputs[0].reference_images).toEqual(['/r/main.png', '/r/a.png', '/r/b.png', '/r/c.png'])
  })

  it.each([
    ['a failed creation removes every strip', videoValues, { create_task_group: new Rejection('视频时长须在 3-60 秒') }, ['/v/1_strip.png', '/v/2_strip.png'], '视频时长须在 3-60 秒'],
    ['a failed strip removes those already made', { ...videoValues, image: ['/v/1.mp4', '/v/bad.mp4'] }, {}, ['/v/1_strip.png'], 'ffmpeg failed'],
  ])('%s', async (_name, values, extra, removed, failure) => {
    const calls = bridge({ ...strips, remove_file_if_exists: null, ...extra })
    await expect(createSubmission(preAnalysis, buildTaskInput(preAnalysis, values), 'token-1')).rejects.toBe(failure)
    expect(calls.filter((entry) => entry.command === 'remove_file_if_exists').map((entry) => entry.args.payload)).toEqual(
      removed.map((filePath) => ({ filePath })),
    )
  })

  it.each([
    ['no video', { ...videoValues, image: [] }, BATCH_TEXTS.videoMissing],
    ['no reference', { ...videoValues, reference_image: '', extra_product_images: [] }, BATCH_TEXTS.referenceMissing],
  ])('pre-analysis with %s is refused', async (_name, values, text) => {
    bridge(strips)
    await expect(createSubmission(preAnalysis, buildTaskInput(preAnalysis, values), 't')).rejects.toBe(text)
  })
})
