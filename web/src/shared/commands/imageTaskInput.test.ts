// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { buildImageTaskInput, type ImageTaskInputRequest } from './composite'

const base: ImageTaskInputRequest = {
  productImagePath: '/ws/p/base.png',
  outputDir: '/ws/p',
  modelKey: 'm',
  imageKind: 'main',
  prompt: '  a prompt  ',
  customBaseName: 'Name',
}

describe('buildImageTaskInput', () => {
  it('fills the fallbacks and trims the prompt', () => {
    expect(buildImageTaskInput({ ...base, platformId: '  ', language: '', imageRatio: undefined })).toEqual({
      image: '/ws/p/base.png',
      image_text_language: '简体中文',
      platform_id: 'taobao',
      image_ratio: '1:1',
      image_kind: 'main',
      model_key: 'm',
      prompt: 'a prompt',
      custom_base_name: 'Name',
      output_dir: '/ws/p',
    })
  })

  const cases: [string, Partial<ImageTaskInputRequest>, Record<string, unknown>][] = [
    ['a local reference', { referencePath: ' /refs/a.png ' }, { reference_image: '/refs/a.png' }],
    ['a remote reference', { referencePath: 'https://cdn.example/a.png' }, { reference_image_url: 'https://cdn.example/a.png' }],
    [
      'extra images split by kind, at most three',
      { extraProductImagePaths: ['/a.png', 'http://x/b.png', ' ', '/c.png', '/d.png'] },
      { extra_product_images: ['/a.png', '/c.png'], extra_product_image_urls: ['http://x/b.png'] },
    ],
    ['screen count floored', { detailScreenCount: 3.7 }, { detail_screen_count: 3 }],
    ['screen count capped at 15', { detailScreenCount: 40 }, { detail_screen_count: 15 }],
    ['multi-screen and stitch only when asked', { detailMultiScreen: true, detailVerticalStitch: true }, { detail_multi_screen: true, detail_vertical_stitch: true }],
  ]
  it.each(cases)('%s', (_name, request, expected) => {
    expect(buildImageTaskInput({ ...base, ...request })).toMatchObject(expected)
  })

  it.each([[0], [0.5], [Number.NaN], [undefined]])('leaves out a screen count of %s', (count) => {
    const input = buildImageTaskInput({ ...base, detailScreenCount: count, detailMultiScreen: false })
    expect(Object.keys(input)).not.toContain('detail_screen_count')
    expect(Object.keys(input)).not.toContain('detail_multi_screen')
    expect(Object.keys(input)).not.toContain('reference_image')
    expect(Object.keys(input)).not.toContain('extra_product_images')
  })
})
