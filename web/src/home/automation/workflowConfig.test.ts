// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { ProductDefinition, TaskFormField } from '../../shared/commands/types'
import {
  EMPTY_WORKFLOW_OPTION_LISTS,
  buildWorkflowConfig,
  canRunWorkflow,
  classifyDetailAnswer,
  clampVideoDuration,
  clampWorkflowCount,
  detailRatioOptionsOf,
  detailScreenPrompt,
  estimateWorkflowPoints,
  initialWorkflowDialogState,
  keepPlannedValues,
  knownConfiguredValues,
  normalizeWorkflowOptions,
  orderSelection,
  parseWorkflowConfig,
  pickWorkflowSelects,
  withVideoModel,
  pickChoice,
  platformDisplayName,
  platformOptionsOf,
  sellingPointChildLabel,
  sellingPointFileName,
  sellingRatioOptionsOf,
  spokenDurationFallback,
  splitSellingPoints,
  supportsDetailStitch,
  videoDurationOptions,
  videoResolutionOptions,
  workflowDefinitionsOf,
  type WorkflowDefinitions,
  type WorkflowDialogState,
  type WorkflowOption,
  type WorkflowRunContext,
} from './workflowConfig'

const definition = (productType: string, fields: TaskFormField[] = []): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  form: { fields },
})

const options = (...values: string[]) => values.map((value) => ({ value, label: value }))

describe('counts and durations', () => {
  it.each([
    ['', 1],
    ['0', 1],
    ['73.9', 50],
    ['-5', 1],
    ['abc', 1],
    [undefined, 1],
    ['2.5', 3],
    [' 7 ', 7],
    [12, 12],
    [Number.NaN, 1],
  ])('count %j becomes %i', (input, expected) => {
    expect(clampWorkflowCount(input)).toBe(expected)
  })

  it.each([
    ['', 'kling', 5, 5],
    ['', 'kling', 10, 10],
    ['abc', 'kling', 5, 5],
    ['15', 'kling', 5, 15],
    ['15', 'vidu-q2-pro-fast', 5, 10],
    ['2', 'kling', 5, 4],
    ['8.6', 'kling', 5, 9],
    [30, ' vidu-q2-pro-fast ', 10, 10],
  ])('duration %j on %s (default %i) becomes %i', (input, model, whenEmpty, expected) => {
    expect(clampVideoDuration(input, model, whenEmpty)).toBe(expected)
  })
})

describe('video lists per model', () => {
  const video = definition('cloud.product_image_video', [
    { key: 'model_key', type: 'select', options: options('kling', 'vidu-q2-pro-fast') },
    {
      key: 'resolution',
      type: 'select',
      dependsOn: 'model_key',
      optionsByModel: {
        kling: options('480p', '720p', '1080p'),
        'vidu-q2-pro-fast': options('480p', '720p', '1080p'),
      },
    },
    { key: 'duration', type: 'select', options: options('3', '4', '5', '8', '10', '12', '15', '20', 'auto') },
  ])

  it.each([
    ['kling', ['480p', '720p'], ['4', '5', '8', '10', '12', '15']],
    ['vidu-q2-pro-fast', ['720p', '1080p'], ['4', '5', '8', '10']],
    ['unknown-model', [], ['4', '5', '8', '10', '12', '15']],
  ])('%s offers resolutions %j and durations %j', (model, resolutions, durations) => {
    expect(videoResolutionOptions(video, model).map((option) => option.value)).toEqual(resolutions)
    expect(videoDurationOptions(video, model).map((option) => option.value)).toEqual(durations)
  })

  it('re-picks a choice the fast model no longer offers and keeps one it still offers', () => {
    const fastDurations = videoDurationOptions(video, 'vidu-q2-pro-fast')
    expect(pickChoice(video, 'duration', fastDurations, '15')).toBe('4')
    expect(pickChoice(video, 'duration', fastDurations, '8')).toBe('8')
    const fastResolutions = videoResolutionOptions(video, 'vidu-q2-pro-fast')
    expect(pickChoice(video, 'resolution', fastResolutions, '480p')).toBe('720p')
  })

  it.each([
    [{ key: 'duration', default: ' 12 ' }, '12'],
    [{ key: 'duration', default: 7.6 }, '8'],
    [{ key: 'duration' }, '10'],
    [undefined, '10'],
  ])('spoken duration fallback of %j is %s', (field, expected) => {
    const spoken = definition('cloud.spoken_commerce_video', field ? [field as TaskFormField] : [])
    expect(spokenDurationFallback(spoken)).toBe(expected)
  })
})

describe('option lists and fallbacks', () => {
  it('normalises a cloud option list', () => {
    const answer = {
      name: 'main_image_types',
      options: [
        { label: ' White ', value: ' white_bg ', category: 'basic' },
        { label: 'Scene', value: '' },
        { label: '', value: 'detail' },
        { label: '  ', value: '  ' },
        { value: 'x', Category: 'upper' },
        { value: 'y', 类目: '场景' },
        'not an object',
      ],
    }
    expect(normalizeWorkflowOptions(answer)).toEqual([
      { value: 'white_bg', label: 'White', category: 'basic' },
      { value: 'Scene', label: 'Scene' },
      { value: 'detail', label: 'detail' },
      { value: 'x', label: 'x', category: 'upper' },
      { value: 'y', label: 'y', category: '场景' },
    ])
    expect(normalizeWorkflowOptions({ options: 'nope' })).toEqual([])
    expect(normalizeWorkflowOptions(null)).toEqual([])
  })

  it('falls back to the fixed platforms and ratios when a definition offers none', () => {
    const bare = definition('cloud.product_set_image')
    expect(platformOptionsOf(bare).map((option) => option.value)).toEqual([
      'amazon', 'shopee', 'ozon', 'ebay', 'temu', 'shein', 'tiktok_shop', 'pinduoduo', 'taobao', 'tmall', 'douyin',
    ])
    expect(platformOptionsOf(definition('x', [{ key: 'platform_id', options: options('amazon') }]))).toEqual(options('amazon'))
    expect(detailRatioOptionsOf(bare)).toEqual(options('3:4'))
    expect(detailRatioOptionsOf(definition('x', [{ key: 'image_ratio', options: options('1:1', '9:16') }]))).toEqual(
      options('3:4', '1:1', '9:16'),
    )
    expect(detailRatioOptionsOf(definition('x', [{ key: 'image_ratio', options: options('1:1', '3:4') }]))).toEqual(
      options('1:1', '3:4'),
    )
    expect(sellingRatioOptionsOf(bare)).toEqual(options('1:1', '3:4', '9:16'))
    expect(platformOptionsOf(null).length).toBe(11)
  })

  it('picks the field default when offered, else the first option', () => {
    const withDefault = definition('x', [{ key: 'model_key', default: 'b', options: options('a', 'b') }])
    expect(pickChoice(withDefault, 'model_key', options('a', 'b'))).toBe('b')
    expect(pickChoice(withDefault, 'model_key', options('a', 'c'))).toBe('a')
    expect(pickChoice(withDefault, 'model_key', [])).toBe('')
  })

  it.each([
    ['amazon', 'Amazon'],
    ['tiktok_shop', 'TikTok Shop'],
    ['custom', 'custom'],
    ['', '淘宝'],
  ])('platform %s reads %s in prompts', (id, name) => {
    expect(platformDisplayName(id)).toBe(name)
  })

  it('finds the six definitions among the catalog products', () => {
    const products = [definition('cloud.product_set_image'), definition('cloud.spoken_commerce_video'), { junk: 1 }]
    const found = workflowDefinitionsOf(products)
    expect(found.mainImage?.productType).toBe('cloud.product_set_image')
    expect(found.spokenCommerceVideo?.productType).toBe('cloud.spoken_commerce_video')
    expect(found.detailImage).toBeNull()
  })
})

describe('selling points and names made from them', () => {
  it.each([
    ['a；b;; ；', ['a', 'b']],
    ['  one ; two；three ', ['one', 'two', 'three']],
    ['', []],
    [null, []],
  ])('%j splits into %j', (text, points) => {
    expect(splitSellingPoints(text)).toEqual(points)
  })

  it('cleans a long point with forbidden characters into a 48-character name', () => {
    const point = 'a/b\\c:d*e?f"g<h>i|j' + 'x'.repeat(41)
    expect(point.length).toBe(60)
    const name = sellingPointFileName(point)
    expect(name).toHaveLength(48)
    expect(name.startsWith('a_b_c_d_e_f_g_h_i_j')).toBe(true)
    expect(name).not.toMatch(/[/\\:*?"<>|]/)
  })

  it('never splits a surrogate pair when cutting', () => {
    const point = '😀'.repeat(60)
    expect(Array.from(sellingPointFileName(point))).toHaveLength(48)
    expect(sellingPointFileName(point)).toBe('😀'.repeat(48))
    expect(sellingPointChildLabel(point, 2)).toBe(`卖点转化_2_${'😀'.repeat(24)}`)
  })

  it.each([
    ['   ', 1, '卖点', '卖点转化_1_卖点1'],
    ['  防水耐用  ', 3, '防水耐用', '卖点转化_3_防水耐用'],
  ])('point %j (number %i) gives %s and label %s', (point, index, name, label) => {
    expect(sellingPointFileName(point)).toBe(name)
    expect(sellingPointChildLabel(point, index)).toBe(label)
  })
})

describe('selection order', () => {
  const list: WorkflowOption[] = options('white', 'scene', 'detail', 'size')

  it('keeps planned values that are options, each once, at most n', () => {
    expect(keepPlannedValues(['scene', 'bogus', 'scene', 'white', 'size'], list, 2)).toEqual(['scene', 'white'])
    expect(keepPlannedValues('not a list', list, 3)).toEqual([])
    expect(keepPlannedValues([' size '], list, 3)).toEqual(['size'])
  })

  it('keeps configured values that are options in configured order', () => {
    expect(knownConfiguredValues(['size', 'gone', 'white', 'size'], list)).toEqual(['size', 'white'])
  })

  it.each([
    [['scene', 'white'], ['scene', 'white'], ['scene', 'white']],
    [['white', 'size', 'scene'], ['size'], ['size', 'white', 'scene']],
    [['size', 'white'], [], ['white', 'size']],
    [['white'], ['bogus', 'scene', 'white', 'white'], ['white']],
  ])('selected %j planned %j is ordered %j', (selected, planned, ordered) => {
    expect(orderSelection(selected, planned, list)).toEqual(ordered)
  })
})

describe('detail prompts', () => {
  it.each([
    [{ detailUnifiedDesign: ' design ', detailScreenPrompts: ['p1', 'p2'], detailPrompt: 'flat' }, 2, 'structured'],
    [{ detailUnifiedDesign: 'design', detailScreenPrompts: ['p1'], detailPrompt: ' flat ' }, 2, 'flat'],
    [{ detailUnifiedDesign: '  ', detailScreenPrompts: ['p1', 'p2'], detailPrompt: 'flat' }, 2, 'flat'],
    [{ detailUnifiedDesign: '', detailScreenPrompts: [], detailPrompt: '   ' }, 1, 'unusable'],
    [{ detailUnifiedDesign: 'design', detailScreenPrompts: 'p1' }, 1, 'unusable'],
    [null, 1, 'unusable'],
  ])('answer %j for %i screens is %s', (answer, screens, kind) => {
    expect(classifyDetailAnswer(answer, screens).kind).toBe(kind)
  })

  it('keeps the trimmed design and the screen texts of a structured answer', () => {
    expect(classifyDetailAnswer({ detailUnifiedDesign: ' d ', detailScreenPrompts: ['a', 'b'] }, 2)).toEqual({
      kind: 'structured',
      unifiedDesign: 'd',
      screenPrompts: ['a', 'b'],
    })
    expect(classifyDetailAnswer({ detailPrompt: ' whole ' }, 3)).toEqual({ kind: 'flat', prompt: 'whole' })
  })

  it.each([
    ['doubao-seedream-4.0', true],
    [' Seedream-Pro ', true],
    ['doubao-seedream-5.0-lite', true],
    ['gpt-image', false],
    ['', false],
  ])('model %j stitches: %s', (model, stitches) => {
    expect(supportsDetailStitch(model)).toBe(stitches)
  })

  it('writes the screen prompt on four lines', () => {
    const lines = detailScreenPrompt('amazon', 'DESIGN', 2, '尺寸', 'TEXT').split('\n')
    expect(lines).toHaveLength(4)
    expect(lines[0]).toBe('根据以下要求生成符合Amazon（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。')
    expect(lines[1]).toBe('DESIGN')
    expect(lines[2]).toBe('【本屏内容】第2屏（尺寸）：TEXT')
    expect(lines[3].startsWith('【强制要求】1.须与上方统一设计中的通栏背景')).toBe(true)
    expect(detailScreenPrompt('', 'D', 1, ' ', 'T').split('\n')).toEqual([
      '根据以下要求生成符合淘宝（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。',
      'D',
      '【本屏内容】第1屏：T',
      lines[3],
    ])
  })
})

describe('configuration document', () => {
  it('builds only the sections that are switched on, with the fallbacks', () => {
    const state = initialWorkflowDialogState()
    state.mainImage = { ...state.mainImage, modelKey: 'm', language: 'English', count: '73.9' }
    state.detailImage = { ...state.detailImage, mode: 'manual', screenValues: ['s2', 's1'] }
    state.sellingPointConversion = { ...state.sellingPointConversion, count: '-5', ratio: '  ' }
    state.mainProductVideo = { ...state.mainProductVideo, enabled: true, modelKey: 'vidu-q2-pro-fast', duration: '15', shots: ['b', 'a'] }
    const config = buildWorkflowConfig(state)
    expect(Object.keys(config)).toEqual(['mainImage', 'detailImage', 'sellingPointConversion', 'mainProductVideo'])
    expect(config.mainImage).toEqual({
      enabled: true, platformId: 'taobao', modelKey: 'm', language: 'English', imageRatio: '1:1', mode: 'smart', smartCount: 50,
    })
    expect(config.detailImage).toMatchObject({ mode: 'manual', detailTypeValues: ['s2', 's1'], unifiedImageRatio: '3:4' })
    expect(config.detailImage).not.toHaveProperty('smartCount')
    expect(config.sellingPointConversion).toMatchObject({ conversionCount: 1, aspectRatio: '1:1', platformId: 'taobao' })
    expect(config.mainProductVideo).toMatchObject({ durationSeconds: 10, compositionModuleValues: ['b', 'a'] })
  })

  it('reads back what it built, and an unreadable text as not configured', () => {
    const state = initialWorkflowDialogState()
    state.spokenCommerceVideo = { ...state.spokenCommerceVideo, enabled: true, duration: '' }
    const built = buildWorkflowConfig(state)
    expect(parseWorkflowConfig(JSON.stringify(built))).toEqual(parseWorkflowConfig(built))
    expect(parseWorkflowConfig(JSON.stringify(built)).spokenCommerceVideo?.durationSeconds).toBe(10)
    for (const text of ['not json', '[1,2]', 'null', '"text"', '', undefined]) {
      expect(parseWorkflowConfig(text)).toEqual({})
    }
    expect(parseWorkflowConfig('{"mainImage": 3, "detailImage": {"mode": "odd", "smartCount": "x"}}')).toEqual({
      detailImage: expect.objectContaining({ mode: 'smart', smartCount: undefined, platformId: '' }),
    })
  })
})

describe('points estimate', () => {
  const rules = [
    { productType: 'cloud.product_set_image', modelKey: '', pointsCost: 10 },
    { productType: 'cloud.product_detail_image', modelKey: 'seedream', pointsCost: 5, pointsCostParams: { detail_screen_count: { __multiplyByIntegerValue: true } } },
    { productType: 'cloud.product_detail_image', modelKey: '', pointsCost: 6, pointsCostParams: { image_ratio: { '3:4': 2 } } },
    { productType: 'cloud.selling_point_conversion_image', pointsCost: 4 },
    { productType: 'cloud.amazon_a_plus_image', pointsCost: 20 },
    { productType: 'cloud.product_image_video', pointsCost: 30, pointsCostParams: { duration: { '10': 2 } } },
    { productType: 'cloud.spoken_commerce_video', pointsCost: 50 },
  ]
  const all: WorkflowDefinitions = {
    mainImage: definition('cloud.product_set_image'),
    detailImage: definition('cloud.product_detail_image', [{ key: 'image_ratio', options: options('1:1', '3:4') }]),
    sellingPointConversion: definition('cloud.selling_point_conversion_image'),
    amazonAPlus: definition('cloud.amazon_a_plus_image'),
    mainProductVideo: definition('cloud.product_image_video'),
    spokenCommerceVideo: definition('cloud.spoken_commerce_video'),
  }
  const onlyMain = (): WorkflowDialogState => {
    const state = initialWorkflowDialogState()
    state.detailImage.enabled = false
    state.sellingPointConversion.enabled = false
    return state
  }

  it.each<[string, (state: WorkflowDialogState) => void, number]>([
    ['main image in AI plan, 3 images', () => {}, 30],
    ['main image in manual mode, two types', (s) => Object.assign(s.mainImage, { mode: 'manual', typeValues: ['a', 'b'] }), 20],
    ['main image in manual mode, no type', (s) => Object.assign(s.mainImage, { mode: 'manual', typeValues: [] }), 0],
    ['detail on 16:9 prices at 3:4, per screen', (s) => Object.assign(s.detailImage, { enabled: true, ratio: '16:9' }), 30 + 3 * 12],
    ['detail with a rule naming the screen count', (s) => Object.assign(s.detailImage, { enabled: true, modelKey: 'seedream' }), 30 + 3 * 5],
    ['selling points, 2 images', (s) => Object.assign(s.sellingPointConversion, { enabled: true, count: '2' }), 30 + 8],
    ['A+ counts once', (s) => Object.assign(s.amazonAPlus, { enabled: true, count: '9' }), 30 + 20],
    ['main video without a shot makes it all 0', (s) => Object.assign(s.mainProductVideo, { enabled: true }), 0],
    ['main video priced by its clamped duration', (s) => Object.assign(s.mainProductVideo, { enabled: true, shots: ['x'], duration: '10' }), 30 + 60],
    ['spoken video', (s) => Object.assign(s.spokenCommerceVideo, { enabled: true }), 30 + 50],
  ])('%s', (_name, change, expected) => {
    const state = onlyMain()
    change(state)
    expect(estimateWorkflowPoints(buildWorkflowConfig(state), all, rules)).toBe(expected)
  })

  it('is 0 when an enabled node has no definition', () => {
    const state = onlyMain()
    state.spokenCommerceVideo.enabled = true
    expect(estimateWorkflowPoints(buildWorkflowConfig(state), { ...all, spokenCommerceVideo: null }, rules)).toBe(0)
    expect(estimateWorkflowPoints({}, {}, rules)).toBe(0)
  })
})

describe('when Run may be pressed', () => {
  const lists = { ...EMPTY_WORKFLOW_OPTION_LISTS, mainImageTypes: options('w'), detailImageTypes: options('d'), amazonAPlusModules: options('m'), mainVideoTypes: options('v') }
  const definitions: WorkflowDefinitions = {
    sellingPointConversion: definition('cloud.selling_point_conversion_image'),
    amazonAPlus: definition('cloud.amazon_a_plus_image'),
    mainProductVideo: definition('cloud.product_image_video'),
    spokenCommerceVideo: definition('cloud.spoken_commerce_video'),
  }
  const ready = (): WorkflowDialogState => {
    const state = initialWorkflowDialogState()
    Object.assign(state.sellingPointConversion, { modelKey: 'm', platformId: 'p', language: 'l', ratio: '1:1' })
    return state
  }
  const context = (extra: Partial<WorkflowRunContext> = {}): WorkflowRunContext => ({
    accessToken: 'token',
    fileCount: 2,
    totalPoints: 80,
    balance: 100,
    optionLists: lists,
    definitions,
    submitting: false,
    spokenDurationOptionCount: 3,
    ...extra,
  })

  it('runs with the default switches once everything is chosen', () => {
    expect(canRunWorkflow(ready(), context())).toBe(true)
  })

  it('keeps Run disabled for 12 files at 40 against a balance of 400', () => {
    const state = ready()
    state.detailImage.enabled = false
    state.sellingPointConversion.enabled = false
    state.mainImage.count = '4'
    const rules = [{ productType: 'cloud.product_set_image', pointsCost: 10 }]
    const perWorkflow = estimateWorkflowPoints(buildWorkflowConfig(state), { mainImage: definition('cloud.product_set_image') }, rules)
    expect(perWorkflow).toBe(40)
    expect(canRunWorkflow(state, context({ fileCount: 12, totalPoints: perWorkflow * 12, balance: 400 }))).toBe(false)
    expect(canRunWorkflow(ready(), context({ fileCount: 12, totalPoints: perWorkflow * 12, balance: 400 }))).toBe(false)
    expect(canRunWorkflow(ready(), context({ fileCount: 10, totalPoints: perWorkflow * 10, balance: 400 }))).toBe(true)
  })

  it.each<[string, (state: WorkflowDialogState) => void, Partial<WorkflowRunContext>]>([
    ['no token', () => {}, { accessToken: '  ' }],
    ['no file', () => {}, { fileCount: 0 }],
    ['submitting', () => {}, { submitting: true }],
    ['the option lists failed', () => {}, { optionLists: EMPTY_WORKFLOW_OPTION_LISTS }],
    ['main image manual without a type', (s) => Object.assign(s.mainImage, { mode: 'manual', typeValues: [] }), {}],
    ['detail manual without a screen', (s) => Object.assign(s.detailImage, { mode: 'manual', screenValues: [] }), {}],
    ['selling points without a ratio', (s) => Object.assign(s.sellingPointConversion, { ratio: '' }), {}],
    ['selling points without a definition', () => {}, { definitions: { ...definitions, sellingPointConversion: null } }],
    ['A+ without modules', (s) => Object.assign(s.amazonAPlus, { enabled: true }), { optionLists: { ...lists, amazonAPlusModules: [] } }],
    ['A+ manual without a module', (s) => Object.assign(s.amazonAPlus, { enabled: true, mode: 'manual' }), {}],
    ['main video without a shot', (s) => Object.assign(s.mainProductVideo, { enabled: true }), {}],
    ['spoken video without a gender', (s) => Object.assign(s.spokenCommerceVideo, { enabled: true, modelKey: 'm', skinTone: 's', ageStage: 'a', race: 'r', language: 'l', resolution: '720p', ratio: '9:16' }), {}],
    ['spoken video without durations', (s) => Object.assign(s.spokenCommerceVideo, { enabled: true, modelKey: 'm', gender: 'g', skinTone: 's', ageStage: 'a', race: 'r', language: 'l', resolution: '720p', ratio: '9:16' }), { spokenDurationOptionCount: 0 }],
  ])('stays disabled: %s', (_name, change, extra) => {
    const state = ready()
    change(state)
    expect(canRunWorkflow(state, context(extra))).toBe(false)
  })

  it('needs no cloud list for a node that is switched off', () => {
    const state = ready()
    state.mainImage.enabled = false
    state.detailImage.enabled = false
    expect(canRunWorkflow(state, context({ optionLists: EMPTY_WORKFLOW_OPTION_LISTS }))).toBe(true)
  })
})

describe('picking the dialog selects', () => {
  const videoFields: TaskFormField[] = [
    { key: 'model_key', options: options('kling', 'vidu-q2-pro-fast'), default: 'kling' },
    { key: 'resolution', options: options('480p', '720p', '1080p') },
    { key: 'duration', options: options('5', '10', '15') },
    { key: 'narration_enabled', options: options('false', 'true') },
    { key: 'ratio', options: options('16:9', '9:16'), default: '9:16' },
  ]
  const definitions: WorkflowDefinitions = {
    mainImage: definition('cloud.product_set_image', [
      { key: 'model_key', options: options('a', 'b'), default: 'b' },
      { key: 'image_text_language', options: options('English', '简体中文') },
    ]),
    detailImage: definition('cloud.product_detail_image', [{ key: 'image_ratio', options: options('1:1', '3:4'), default: '1:1' }]),
    sellingPointConversion: definition('cloud.selling_point_conversion_image', [
      { key: 'model_key', options: options('s1', 's2') },
      { key: 'platform_id', options: options('amazon', 'temu'), default: 'temu' },
    ]),
    mainProductVideo: definition('cloud.product_image_video', videoFields),
    spokenCommerceVideo: definition('cloud.spoken_commerce_video', [
      { key: 'model_key', options: options('kling') },
      { key: 'duration', default: 12 },
    ]),
  }

  it('picks defaults and first options on opening, with the fixed fallbacks', () => {
    const picked = pickWorkflowSelects(initialWorkflowDialogState(), definitions, true)
    expect(picked.mainImage).toMatchObject({ platformId: 'amazon', modelKey: 'b', language: 'English', imageRatio: '1:1' })
    expect(picked.detailImage.ratio).toBe('3:4')
    expect(picked.sellingPointConversion).toMatchObject({ modelKey: 's1', platformId: 'temu', ratio: '1:1', language: '' })
    expect(picked.amazonAPlus).toMatchObject({ modelKey: '', ratio: '1:1' })
    expect(picked.mainProductVideo).toMatchObject({
      modelKey: 'kling', resolution: '480p', duration: '5', narration: 'true', subtitles: 'true', ratio: '9:16',
    })
    // No duration offered: the field's default stands in.
    expect(picked.spokenCommerceVideo).toMatchObject({ modelKey: 'kling', duration: '12', resolution: '' })
  })

  it('picks again on every opening but keeps what the user owns', () => {
    const state = pickWorkflowSelects(initialWorkflowDialogState(), definitions, true)
    state.mainImage = { ...state.mainImage, modelKey: 'a', imageRatio: '9:16', count: '7', mode: 'manual' }
    state.sellingPointConversion.modelKey = 's2'
    state.detailImage.ratio = '1:1'
    const reopened = pickWorkflowSelects(state, definitions, true)
    expect(reopened.mainImage).toMatchObject({ modelKey: 'b', imageRatio: '9:16', count: '7', mode: 'manual' })
    expect(reopened.sellingPointConversion.modelKey).toBe('s2')
    expect(reopened.detailImage.ratio).toBe('3:4')
    // Definitions changing under an open dialog keep what is still offered.
    expect(pickWorkflowSelects(state, definitions, false).mainImage.modelKey).toBe('a')
    expect(pickWorkflowSelects(state, {}, false).mainImage.modelKey).toBe('')
  })

  it('re-picks the video lists when the model changes', () => {
    const video = definitions.mainProductVideo
    const section = { modelKey: 'kling', resolution: '480p', duration: '15' }
    expect(withVideoModel(section, video, 'vidu-q2-pro-fast')).toEqual({ modelKey: 'vidu-q2-pro-fast', resolution: '720p', duration: '5' })
    const kept = { modelKey: 'kling', resolution: '720p', duration: '10' }
    expect(withVideoModel(kept, video, 'vidu-q2-pro-fast')).toEqual({ modelKey: 'vidu-q2-pro-fast', resolution: '720p', duration: '10' })
    expect(withVideoModel(kept, null, 'x', '10')).toEqual({ modelKey: 'x', resolution: '', duration: '10' })
  })
})
