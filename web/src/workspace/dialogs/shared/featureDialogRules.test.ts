// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { buildImageTaskInput } from '../../../shared/commands/composite'
import type { ProductDefinition } from '../../../shared/commands/types'
import {
  PLATFORM_LISTS,
  buildMarketingTaskInput,
  capExtraImages,
  dialogProductImage,
  durationFieldRange,
  ecommercePlatformOptions,
  groupTypeOptions,
  mainImageBaseName,
  mainImageRatio,
  mainVideoExtraLimit,
  mergeExtraImages,
  normalizeTypeOptions,
  offeredPlanValues,
  platformDisplayName,
  platformOrDefault,
  rangedDuration,
  selectionOrder,
  toggledPick,
  typePlanRequest,
  sellingPointBaseName,
  sellingPointRows,
  sellingPointShortLabel,
  videoTaskDuration,
} from './featureDialogRules'

const definitionWith = (fields: object[]) => ({ productType: 't', name: 't', executionMode: 'cloud', form: { fields } }) as unknown as ProductDefinition

describe('the product image of a dialog', () => {
  it('is the trimmed override, else the trimmed base image', () => {
    expect(dialogProductImage(' /p/canvas.png ', { baseImagePath: '/p/base.png' })).toBe('/p/canvas.png')
    expect(dialogProductImage('  ', { baseImagePath: ' /p/base.png ' })).toBe('/p/base.png')
    expect(dialogProductImage(null, { baseImagePath: null } as never)).toBe('')
  })
})

describe('type option lists', () => {
  it('reads labels, values and the first non-blank category, and drops entries without a value', () => {
    const options = normalizeTypeOptions([
      { label: ' White background ', value: ' white ' },
      { label: 'Lifestyle' },
      { value: 'detail_only' },
      { label: '  ', value: '' },
      { label: 'Scene', value: 'scene', category: ' ', Category: '', 类目: ' 场景 ' },
      { label: 'Size', value: 'size', Category: 'Info' },
      'not an entry',
      { label: 'Count', value: 3 },
    ])
    expect(options).toEqual([
      { label: 'White background', value: 'white' },
      { label: 'Lifestyle', value: 'Lifestyle' },
      { label: 'detail_only', value: 'detail_only' },
      { label: 'Scene', value: 'scene', category: '场景' },
      { label: 'Size', value: 'size', category: 'Info' },
      { label: 'Count', value: '3' },
    ])
    expect(normalizeTypeOptions(null)).toEqual([])
  })

  it('groups by category in order of first appearance, blank ones under 其他, and stays flat without categories', () => {
    const options = normalizeTypeOptions([
      { value: 'a', 类目: '场景' },
      { value: 'b' },
      { value: 'c', category: '卖点' },
      { value: 'd', 类目: '场景' },
      { value: 'e', category: '' },
    ])
    expect(groupTypeOptions(options)?.map((group) => [group.category, group.options.map((option) => option.value)])).toEqual([
      ['场景', ['a', 'd']],
      ['其他', ['b', 'e']],
      ['卖点', ['c']],
    ])
    expect(groupTypeOptions(normalizeTypeOptions([{ value: 'a' }, { value: 'b', category: ' ' }]))).toBeNull()
  })

  it('orders a selection by the plan first, then by the list', () => {
    const options = normalizeTypeOptions(['a', 'b', 'c', 'd', 'e'].map((value) => ({ value })))
    const cases: [string[], string[] | null, string[]][] = [
      [['d', 'b', 'a'], null, ['a', 'b', 'd']],
      [['d', 'b', 'a'], ['d', 'x', 'b', 'd'], ['d', 'b', 'a']],
      // A planned value no longer picked is left out.
      [['a', 'e'], ['c', 'e'], ['e', 'a']],
      [[], ['a'], []],
    ]
    for (const [selected, plan, expected] of cases) expect(selectionOrder(selected, plan, options), JSON.stringify([selected, plan])).toEqual(expected)
  })

  it('lets a picked type go and adds another at the end of the picks', () => {
    expect(toggledPick(['b', 'a'], 'c')).toEqual(['b', 'a', 'c'])
    expect(toggledPick(['b', 'a', 'c'], 'a')).toEqual(['b', 'c'])
    expect(toggledPick([], 'a')).toEqual(['a'])
  })

  it('asks the planner with every offered type and the product’s texts, blank where it has none', () => {
    const options = normalizeTypeOptions([{ value: 'hero', label: 'Hero', category: 'Top' }, { value: 'size' }])
    expect(typePlanRequest('tok', 'amazon', { name: null, sellingPoints: undefined } as never, '/p/base.png', options)).toEqual({
      accessToken: 'tok',
      platform: 'amazon',
      productName: '',
      sellingPoints: '',
      productImagePath: '/p/base.png',
      candidates: [
        { value: 'hero', label: 'Hero' },
        { value: 'size', label: 'size' },
      ],
    })
  })

  it('keeps only offered plan values, once each, in answer order', () => {
    const options = normalizeTypeOptions(['a', 'b', 'c'].map((value) => ({ value })))
    expect(offeredPlanValues(['c', 'zz', ' a ', 'c', 7], options)).toEqual(['c', 'a'])
    expect(offeredPlanValues(['x', 'y'], options)).toEqual([])
    expect(offeredPlanValues(undefined, options)).toEqual([])
  })
})

describe('platforms', () => {
  it('falls back to each list’s default for a value it does not offer', () => {
    const cases: [keyof typeof PLATFORM_LISTS, string, string][] = [
      ['content', 'xiaohongshu_feed_ad', 'xiaohongshu'],
      ['content', ' reddit ', 'reddit'],
      ['ad', 'instagram', 'xiaohongshu_feed_ad'],
      ['ad', 'youtube_ads', 'youtube_ads'],
      ['ecommerce', '', 'taobao'],
      ['ecommerce', 'tiktok_shop', 'tiktok_shop'],
    ]
    for (const [name, value, expected] of cases) expect(platformOrDefault(PLATFORM_LISTS[name], value), `${name} ${value}`).toBe(expected)
  })

  it('shows an e-commerce platform by its label, else its id, else 淘宝', () => {
    expect([platformDisplayName('tmall'), platformDisplayName('etsy'), platformDisplayName(' ')]).toEqual(['天猫', 'etsy', '淘宝'])
  })

  it('offers a definition’s own platforms, else the eleven fixed ones', () => {
    expect(ecommercePlatformOptions(null).map((option) => option.value)).toEqual([
      'amazon', 'shopee', 'ozon', 'ebay', 'temu', 'shein', 'tiktok_shop', 'pinduoduo', 'taobao', 'tmall', 'douyin',
    ])
    const own = definitionWith([{ key: 'platform_id', options: [{ label: 'Etsy', value: 'etsy' }] }])
    expect(ecommercePlatformOptions(own)).toEqual([{ label: 'Etsy', value: 'etsy' }])
  })
})

describe('task inputs', () => {
  it('builds a main image input with the fixed ratios, its label as name and references split by kind', () => {
    const input = buildImageTaskInput({
      productImagePath: '/p/base.png',
      outputDir: '/p',
      platformId: ' ',
      modelKey: 'seedream',
      language: '',
      imageRatio: mainImageRatio('16:9'),
      imageKind: 'main',
      prompt: '  white background  ',
      customBaseName: mainImageBaseName('  '),
      referencePath: 'https://cdn.example.com/ref.png',
      extraProductImagePaths: ['/p/a.png', 'https://cdn.example.com/b.png', '/p/c.png', '/p/d.png'],
    })
    expect(input).toEqual({
      image: '/p/base.png',
      image_text_language: '简体中文',
      platform_id: 'taobao',
      image_ratio: '1:1',
      image_kind: 'main',
      model_key: 'seedream',
      prompt: 'white background',
      custom_base_name: '主图',
      output_dir: '/p',
      reference_image_url: 'https://cdn.example.com/ref.png',
      extra_product_images: ['/p/a.png', '/p/c.png'],
      extra_product_image_urls: ['https://cdn.example.com/b.png'],
    })
    expect(['1:1', '3:4', '9:16', ' 3:4 ', '4:5', ''].map(mainImageRatio)).toEqual(['1:1', '3:4', '9:16', '3:4', '1:1', '1:1'])
    expect(mainImageBaseName(' Lifestyle ')).toBe('Lifestyle')
  })

  it('builds a marketing input with its own defaults, and leaves out what was not chosen', () => {
    expect(
      buildMarketingTaskInput({
        productImagePath: '/p/base.png',
        outputDir: '/p',
        modelKey: 'm1',
        prompt: ' post ',
        customBaseName: 'Content asset_Cover',
      }),
    ).toEqual({
      image: '/p/base.png',
      generation_language: '简体中文',
      model_key: 'm1',
      aspect_ratio: '3:4',
      generation_prompt: 'post',
      custom_base_name: 'Content asset_Cover',
      output_dir: '/p',
    })
    expect(
      buildMarketingTaskInput({
        productImagePath: '/p/base.png',
        outputDir: '/p',
        modelKey: 'm1',
        generationLanguage: ' English ',
        aspectRatio: '9:16',
        prompt: 'ad',
        customBaseName: 'Ad asset_Feed',
        referencePath: '/p/ref.png',
        extraProductImagePaths: ['https://cdn.example.com/x.png'],
      }),
    ).toMatchObject({
      generation_language: 'English',
      aspect_ratio: '9:16',
      reference_image: '/p/ref.png',
      extra_product_image_urls: ['https://cdn.example.com/x.png'],
    })
  })
})

describe('extra product images', () => {
  it('merges without repeats or blanks and cuts at the dialog’s limit, telling when it did', () => {
    const cases: [string[], string[], number, string[], boolean][] = [
      [[], ['/a', '/b', '/c', '/d'], 3, ['/a', '/b', '/c'], true],
      [['/a'], ['/a', ' /b ', '', '/b'], 3, ['/a', '/b'], false],
      [['/a', '/b'], ['/c'], 3, ['/a', '/b', '/c'], false],
      [['/a', '/b', '/c'], ['/d'], 3, ['/a', '/b', '/c'], true],
    ]
    for (const [held, added, limit, paths, overLimit] of cases) {
      expect(mergeExtraImages(held, added, limit), JSON.stringify([held, added])).toEqual({ paths, overLimit })
    }
  })

  it('keeps 7 of 8 held images once a first frame is chosen, and 8 without one', () => {
    const eight = ['1', '2', '3', '4', '5', '6', '7', '8'].map((name) => `/p/${name}.png`)
    expect(capExtraImages(eight, mainVideoExtraLimit(true))).toEqual({ paths: eight.slice(0, 7), overLimit: true })
    expect(capExtraImages(eight, mainVideoExtraLimit(false))).toEqual({ paths: eight, overLimit: false })
  })
})

describe('video durations', () => {
  it('keeps a video task within 4 and the model’s limit, 5 for what is not a number', () => {
    const cases: [unknown, string, number][] = [
      ['12', 'vidu-q2-pro-fast', 10],
      ['12', 'kling-v2', 12],
      ['3', 'vidu-q2-pro-fast', 4],
      ['abc', 'vidu-q2-pro-fast', 5],
      ['', 'kling-v2', 5],
      ['20', 'kling-v2', 15],
      ['6.6', ' vidu-q2-pro-fast ', 7],
    ]
    for (const [value, model, expected] of cases) expect(videoTaskDuration(value, model), `${value} ${model}`).toBe(expected)
    // The spoken video's fallback is its field default, kept the same way.
    expect(videoTaskDuration('x', 'vidu-q2-pro-fast', 12)).toBe(10)
  })

  it('reads the replace dialog’s range from its field and keeps a typed value in it', () => {
    const range = durationFieldRange(definitionWith([{ key: 'duration', min: 3, max: 10, step: 1, default: '6.4' }]))
    expect(range).toEqual({ min: 3, max: 10, step: 1, default: 6 })
    expect(durationFieldRange(null)).toEqual({ min: 4, max: 15, step: 1, default: 5 })
    expect(durationFieldRange(definitionWith([{ key: 'duration', default: 'soon' }])).default).toBe(5)
    const cases: [unknown, number][] = [
      ['12', 10],
      ['', 6],
      ['  ', 6],
      ['abc', 6],
      ['2', 3],
      ['7.5', 8],
      [9, 9],
    ]
    for (const [typed, expected] of cases) expect(rangedDuration(typed, range), String(typed)).toBe(expected)
  })
})

describe('selling points', () => {
  it('gives one row per point written with either semicolon', () => {
    expect(sellingPointRows(' Light ;；Strong；; Waterproof ；')).toEqual(['Light', 'Strong', 'Waterproof'])
    expect(sellingPointRows(null)).toEqual([])
  })

  it('shortens a long point to 18 characters and “…”, and cuts its base name to 48 with unsafe characters replaced', () => {
    const point = 'Fits 10/12/14 inch: keeps coffee hot for 12 hours!' // 50 characters
    expect(point).toHaveLength(50)
    const label = sellingPointShortLabel(point, 0)
    expect(label).toBe('Fits 10/12/14 inch…')
    expect(Array.from(label)).toHaveLength(19)
    const name = sellingPointBaseName(point)
    expect(name).toBe('Fits 10_12_14 inch_ keeps coffee hot for 12 hour')
    expect(name).toHaveLength(48)
    expect(sellingPointShortLabel(' 轻盈便携 ', 2)).toBe('轻盈便携')
    expect(sellingPointShortLabel('', 2)).toBe('SP3')
    expect(sellingPointShortLabel('一二三四五六七八九十一二三四五六七八九', 0)).toBe('一二三四五六七八九十一二三四五六七八…')
    expect(sellingPointBaseName('  ')).toBe('卖点')
    expect(sellingPointBaseName('a\\b?c*d"e<f>g|h')).toBe('a_b_c_d_e_f_g_h')
  })
})
