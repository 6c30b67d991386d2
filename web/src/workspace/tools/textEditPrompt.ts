// The text edit's request to the cloud: the recognised lines the person
// changed, each pinned to its region of the picture where recognition gave
// one, inside a fixed instruction that keeps everything else unchanged. The
// cloud model is instructed in Chinese whatever the page's language.

import type { WorkspacePpocrResult } from '../../shared/commands/types'

export type QuadPoint = [x: number, y: number]
export type Quad = [QuadPoint, QuadPoint, QuadPoint, QuadPoint]

export interface RecognizedLine {
  text: string
  // In source pixels; null when recognition gave no usable region.
  quad: Quad | null
}

export interface TextEditChange {
  lineIndex: number
  from: string
  to: string
  quadPixels: Quad | null
}

export const TEXT_EDIT_PROMPT_TEXTS = {
  header:
    '【坐标系】以下为原图像素坐标：原点位于图像左上角，x 轴向右、y 轴向下。' +
    '\n\n' +
    '【样式与画面保持不变】除下列序号所列的文字替换外，须完整保留原有文字的字体、字号、字重、颜色（含渐变与透明度）、描边、阴影、透视与旋转、字间距与行距、对齐方式，以及各文字块在原图中的位置与区域占位；除文字内容按清单修改外，图像其它任何地方（背景、商品主体、Logo、装饰及未列入清单的文字等）均须保持不变。' +
    '\n\n' +
    '【文字替换清单】' +
    '\n',
  regionLead: '. 将图形中以坐标点',
  pointSeparator: '、',
  regionTail: '顺次连线所围成的四边形区域内的原文 ',
  plainLead: '. 将原文 ',
  changeTo: ' 改为 ',
  regionEnd: '。',
  plainEnd: '。（本条缺少 OCR 区域顶点坐标，请结合字形定位；除替换目标文字外，图像其它部分须完全不变。）',
} as const

// A region counts when it has at least four points whose first two
// coordinates are numbers; the first four are kept.
export function quadOf(points: unknown): Quad | null {
  if (!Array.isArray(points) || points.length < 4) return null
  const kept: QuadPoint[] = []
  for (const point of points.slice(0, 4)) {
    if (!Array.isArray(point) || point.length < 2) return null
    const [x, y] = point as unknown[]
    if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null
    kept.push([x, y])
  }
  return kept as Quad
}

export function recognizedLines(result: WorkspacePpocrResult): RecognizedLine[] {
  const texts = Array.isArray(result?.texts) ? result.texts : []
  const regions = Array.isArray(result?.regions) ? result.regions : []
  return texts.map((text, index) => ({ text: String(text ?? ''), quad: quadOf(regions[index]?.quad) }))
}

// Every line whose text the person changed, in line order; a line only one
// of the two lists has counts as empty in the other.
export function textEditChanges(lines: readonly RecognizedLine[], edited: readonly string[]): TextEditChange[] {
  const changes: TextEditChange[] = []
  for (let index = 0; index < Math.max(lines.length, edited.length); index += 1) {
    const from = lines[index]?.text ?? ''
    const to = edited[index] ?? ''
    if (from === to) continue
    changes.push({ lineIndex: index, from, to, quadPixels: lines[index]?.quad ?? null })
  }
  return changes
}

const point = ([x, y]: QuadPoint) => `(${Math.round(x)},${Math.round(y)})`

function changeSentence(change: TextEditChange, number: number): string {
  const texts = TEXT_EDIT_PROMPT_TEXTS
  const swap = `${JSON.stringify(change.from)}${texts.changeTo}${JSON.stringify(change.to)}`
  if (change.quadPixels) {
    const corners = change.quadPixels.map(point).join(texts.pointSeparator)
    return `${number}${texts.regionLead}${corners}${texts.regionTail}${swap}${texts.regionEnd}`
  }
  return `${number}${texts.plainLead}${swap}${texts.plainEnd}`
}

// Null when nothing was changed: there is nothing to ask for.
export function textEditPrompt(changes: readonly TextEditChange[]): string | null {
  if (changes.length === 0) return null
  return TEXT_EDIT_PROMPT_TEXTS.header + changes.map((change, index) => changeSentence(change, index + 1)).join('\n')
}

// The task input's record of the edits.
export function textEditOcrEdits(changes: readonly TextEditChange[]) {
  return changes.map(({ lineIndex, from, to, quadPixels }) => ({ lineIndex, from, to, quadPixels }))
}
