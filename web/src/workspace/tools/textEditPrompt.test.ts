// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { quadOf, recognizedLines, textEditChanges, textEditOcrEdits, textEditPrompt } from './textEditPrompt'

const HEADER =
  '【坐标系】以下为原图像素坐标：原点位于图像左上角，x 轴向右、y 轴向下。\n\n' +
  '【样式与画面保持不变】除下列序号所列的文字替换外，须完整保留原有文字的字体、字号、字重、颜色（含渐变与透明度）、描边、阴影、透视与旋转、字间距与行距、对齐方式，以及各文字块在原图中的位置与区域占位；除文字内容按清单修改外，图像其它任何地方（背景、商品主体、Logo、装饰及未列入清单的文字等）均须保持不变。\n\n' +
  '【文字替换清单】\n'

describe('the recognised regions', () => {
  it('keeps the first four points of a region whose coordinates are numbers, else none', () => {
    const cases: [string, unknown, unknown][] = [
      ['four points', [[1, 2], [3, 4], [5, 6], [7, 8]], [[1, 2], [3, 4], [5, 6], [7, 8]]],
      ['five points, extra coordinates', [[1, 2, 9], [3, 4], [5, 6], [7, 8], [9, 9]], [[1, 2], [3, 4], [5, 6], [7, 8]]],
      ['three points', [[1, 2], [3, 4], [5, 6]], null],
      ['NaN', [[1, Number.NaN], [3, 4], [5, 6], [7, 8]], null],
      ['a text coordinate', [['1', 2], [3, 4], [5, 6], [7, 8]], null],
      ['a point of one coordinate', [[1], [3, 4], [5, 6], [7, 8]], null],
      ['missing', undefined, null],
    ]
    for (const [name, points, expected] of cases) expect(quadOf(points), name).toEqual(expected)
  })

  it('pairs each text with its own region, and a text without one gets none', () => {
    const lines = recognizedLines({
      texts: ['SALE', '50% off'],
      regions: [{ quad: [[10, 10], [90, 10], [90, 40], [10, 40]] }],
    })
    expect(lines).toEqual([
      { text: 'SALE', quad: [[10, 10], [90, 10], [90, 40], [10, 40]] },
      { text: '50% off', quad: null },
    ])
  })
})

describe('the text-edit request', () => {
  const lines = recognizedLines({
    texts: ['新品上市', '限时 "特惠"', '包邮'],
    regions: [
      { quad: [[10.4, 20.5], [200.6, 20], [200, 60.49], [10, 60]] },
      { quad: [[0, 0], [1, 1], [2, 2]] },
      { quad: [[0, 0], [1, 0], [1, 1], [0, 1]] },
    ],
  })

  it('lists only the changed lines, numbered from 1, with their rounded corners or the plain form', () => {
    const changes = textEditChanges(lines, ['新品到货', '限时 "特惠"', '全国包邮'])
    expect(textEditPrompt(changes)).toBe(
      HEADER +
        '1. 将图形中以坐标点(10,21)、(201,20)、(200,60)、(10,60)顺次连线所围成的四边形区域内的原文 "新品上市" 改为 "新品到货"。\n' +
        '2. 将图形中以坐标点(0,0)、(1,0)、(1,1)、(0,1)顺次连线所围成的四边形区域内的原文 "包邮" 改为 "全国包邮"。',
    )
    expect(textEditOcrEdits(changes)).toEqual([
      { lineIndex: 0, from: '新品上市', to: '新品到货', quadPixels: [[10.4, 20.5], [200.6, 20], [200, 60.49], [10, 60]] },
      { lineIndex: 2, from: '包邮', to: '全国包邮', quadPixels: [[0, 0], [1, 0], [1, 1], [0, 1]] },
    ])
  })

  it('writes a line without a usable region in the second form, the texts as JSON strings', () => {
    const changes = textEditChanges(lines, ['新品上市', '限时\n"半价"'])
    expect(textEditPrompt(changes)).toBe(
      HEADER +
        '1. 将原文 "限时 \\"特惠\\"" 改为 "限时\\n\\"半价\\""。（本条缺少 OCR 区域顶点坐标，请结合字形定位；除替换目标文字外，图像其它部分须完全不变。）\n' +
        '2. 将图形中以坐标点(0,0)、(1,0)、(1,1)、(0,1)顺次连线所围成的四边形区域内的原文 "包邮" 改为 ""。',
    )
    expect(textEditOcrEdits(changes).map((edit) => [edit.lineIndex, edit.quadPixels])).toEqual([
      [1, null],
      [2, [[0, 0], [1, 0], [1, 1], [0, 1]]],
    ])
  })

  it('counts a line only the edited list has as a change from empty', () => {
    const changes = textEditChanges(lines, ['新品上市', '限时 "特惠"', '包邮', '赠品'])
    expect(textEditOcrEdits(changes)).toEqual([{ lineIndex: 3, from: '', to: '赠品', quadPixels: null }])
  })

  it('asks for nothing when no line changed', () => {
    const changes = textEditChanges(lines, ['新品上市', '限时 "特惠"', '包邮'])
    expect(changes).toEqual([])
    expect(textEditPrompt(changes)).toBeNull()
    expect(textEditPrompt(textEditChanges([], []))).toBeNull()
  })
})
