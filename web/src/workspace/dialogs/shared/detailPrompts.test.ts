// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest'
import { i18n } from '../../../shared/i18n'
import {
  REFERENCE_ONLY_PROMPT,
  acceptedScreenPrompt,
  detailNames,
  fullPageBaseName,
  fullPagePrompt,
  screenBaseName,
  singleScreenPrompt,
  wantsVerticalStitch,
  withReferencePrompt,
} from './detailPrompts'

const SINGLE_RULES =
  '【强制要求】1.须与上方统一设计中的通栏背景、整体风格保持一致。2.画面主体占满画布宽度，内容层次清晰，避免过度留白导致主体挤在中间；视觉上主要内容至少占到宽度约 75% 以上。3.本屏为独立成图，勿预留相邻屏的分割线或画幅拼接示意。'

describe('detail prompts', () => {
  it('writes one screen’s prompt under the unified design, naming the screen by number and label', () => {
    expect(singleScreenPrompt('tmall', '  Warm wood tones  ', 1, 'Materials', '  close-up of the grain ')).toBe(
      [
        '根据以下要求生成符合天猫（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。',
        'Warm wood tones',
        '【本屏内容】第2屏（Materials）：close-up of the grain',
        SINGLE_RULES,
      ].join('\n'),
    )
    expect(singleScreenPrompt('', 'D', 0, ' ', 'p').split('\n').slice(0, 3)).toEqual([
      '根据以下要求生成符合淘宝（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。',
      'D',
      '【本屏内容】第1屏：p',
    ])
  })

  it('writes the full page with every screen in order on one line', () => {
    const lines = fullPagePrompt('etsy', ' Design ', [' first ', 'second', 'third ']).split('\n')
    expect(lines.slice(0, 3)).toEqual([
      '根据以下要求分屏生成符合etsy（电商平台）使用的电商详情页长图。',
      'Design',
      '【各屏内容】第1屏：first 第2屏：second 第3屏：third',
    ])
    expect(lines).toHaveLength(4)
    expect(lines[3].startsWith('【强制要求】1.整体保持一致风格色调')).toBe(true)
    expect(lines[3].endsWith('画面标注文字的时候不要出现【】前缀，只要具体内容即可。')).toBe(true)
  })

  it('stands the fixed reference prompt in for an empty text only', () => {
    expect(withReferencePrompt('  ')).toBe('保持产品图产品，参照参考图生成，不要使用参考图的产品')
    expect(withReferencePrompt(REFERENCE_ONLY_PROMPT)).toBe(REFERENCE_ONLY_PROMPT)
    expect(withReferencePrompt('Own design')).toBe('Own design')
  })

  it('stitches several screens only with a seedream model', () => {
    const cases: [number, string, boolean][] = [
      [3, 'doubao-seedream-5.0-lite', true],
      [3, ' Seedream-4 ', true],
      [3, 'gpt-image-1', false],
      [1, 'doubao-seedream-5.0-lite', false],
    ]
    for (const [count, model, expected] of cases) expect(wantsVerticalStitch(count, model), `${count} ${model}`).toBe(expected)
  })

  it('takes a regenerated screen only for the asked index while the screen still stands there', () => {
    const order = ['hero', 'size', 'care']
    const cases: [object | null, number, string, string[], string | null][] = [
      [{ screenIndex: 1, screenPrompt: ' new size text ' }, 1, 'size', order, 'new size text'],
      [{ screenIndex: 2, screenPrompt: 'care text' }, 1, 'size', order, null],
      [{ screenIndex: 1, screenPrompt: '  ' }, 1, 'size', order, null],
      [{ screenIndex: 1, screenPrompt: 'text' }, 1, 'size', ['hero', 'care', 'size'], null],
      [null, 1, 'size', order, null],
    ]
    for (const [answer, position, screen, current, expected] of cases) {
      expect(acceptedScreenPrompt(answer, position, screen, current), JSON.stringify([answer, current])).toBe(expected)
    }
  })
})

describe('detail output names', () => {
  beforeAll(async () => {
    await i18n.changeLanguage('en')
  })

  it('names the group’s screens by number and label, the number again for a blank label', () => {
    const names = detailNames()
    expect(screenBaseName(names, 0, 'Hero')).toBe('Detail image_1_Hero')
    expect(screenBaseName(names, 1, '  ')).toBe('Detail image_2_2')
  })

  it('names the one picture of several screens by their count, and of one screen by its label', () => {
    const names = detailNames()
    expect(fullPageBaseName(names, ['a', 'b', 'c'])).toBe('Detail full page_3 screens')
    expect(fullPageBaseName(names, ['Hero'])).toBe('Detail image_Hero')
    expect(fullPageBaseName(names, [' '])).toBe('Detail image_Detail image')
  })

  it('names in the interface language', async () => {
    await i18n.changeLanguage('zh-CN')
    try {
      expect(fullPageBaseName(detailNames(), ['a', 'b'])).toBe('详情图整页_2屏')
    } finally {
      await i18n.changeLanguage('en')
    }
  })
})
