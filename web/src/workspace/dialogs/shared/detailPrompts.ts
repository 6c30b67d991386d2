// What the detail image dialog sends besides its fields: the prompt of one
// screen or of the whole page around the unified design, the outputs' base
// names, when a model stitches the screens into one tall picture, and the
// text that stands in for an empty design once a reference is chosen.
import { detailScreenPrompt, platformDisplayName, supportsDetailStitch } from '../../../home/automation/workflowConfig'
import { translate } from '../../../shared/i18n'
import { FALLBACK_BASE_NAME } from './fixedTexts'

// Given to the cloud when a reference is chosen and there is no text yet:
// the product must come from the product image, not from the reference.
export const REFERENCE_ONLY_PROMPT = '保持产品图产品，参照参考图生成，不要使用参考图的产品'

export const withReferencePrompt = (text: string) => (text.trim() === '' ? REFERENCE_ONLY_PROMPT : text)

const FULL_PAGE_RULES =
  '【强制要求】1.整体保持一致风格色调，各屏从上到下按顺序依次排列，每屏占满宽度，各屏之间不可并列呈现。每屏的画面比例自由安排，没有特别限制。 2.严格按照各屏内容，有多少屏就生成多少张图片 3.各屏内容呈现不要出现挤压在中间，左右视觉边距过大的情况，视觉上各屏内容至少占到宽度75%以上。4.分屏只是一种画面内容的表达，最终生成的时候各屏无需有区域划分的体现，各屏画面间自然过渡，无边界感。5.各屏名称不要体现在画面上。画面标注文字的时候不要出现【】前缀，只要具体内容即可。'

// The prompt of the screen at `position` (from 0) when each screen is its
// own picture.
export function singleScreenPrompt(platformId: string, unifiedDesign: string, position: number, label: string, screenPrompt: string): string {
  return detailScreenPrompt(platformId, unifiedDesign.trim(), position + 1, label, screenPrompt.trim())
}

// The prompt of one long picture holding every screen in order.
export function fullPagePrompt(platformId: string, unifiedDesign: string, screenPrompts: readonly string[]): string {
  const screens = screenPrompts.map((prompt, index) => `第${index + 1}屏：${prompt.trim()}`).join(' ')
  return [
    `根据以下要求分屏生成符合${platformDisplayName(platformId)}（电商平台）使用的电商详情页长图。`,
    unifiedDesign.trim(),
    `【各屏内容】${screens}`,
    FULL_PAGE_RULES,
  ].join('\n')
}

// The words the names are made of, in the interface language.
export interface DetailNames {
  short: string
  fullPageStem: string
  screenUnit: string
}

export const detailNames = (): DetailNames => ({
  short: translate('productWorkspace.shared.detailImageShort'),
  fullPageStem: translate('productWorkspace.shared.detailImageFullPageFileStem'),
  screenUnit: translate('productWorkspace.shared.detailImageScreenUnit'),
})

const orFallback = (name: string) => (name.trim() === '' ? FALLBACK_BASE_NAME : name)

// The base name of the screen at `position` (from 0) in a task group; a
// screen without a label is named by its number again.
export function screenBaseName(names: DetailNames, position: number, label: string): string {
  const number = position + 1
  const own = label.trim()
  return orFallback(`${names.short}_${number}_${own === '' ? number : own}`)
}

// The base name of the one picture of all screens.
export function fullPageBaseName(names: DetailNames, labels: readonly string[]): string {
  if (labels.length > 1) return orFallback(`${names.fullPageStem}_${labels.length}${names.screenUnit}`)
  const own = (labels[0] ?? '').trim()
  return orFallback(`${names.short}_${own === '' ? names.short : own}`)
}

// Several screens in one picture are stacked by the seedream models only.
export const wantsVerticalStitch = (screenCount: number, modelKey: string) => screenCount > 1 && supportsDetailStitch(modelKey)

// A regenerated screen is taken only when it answers the screen asked for
// and that screen still stands where it stood; null otherwise.
export function acceptedScreenPrompt(
  answer: { screenIndex?: unknown; screenPrompt?: unknown } | null | undefined,
  position: number,
  screen: string,
  currentOrder: readonly string[],
): string | null {
  if (answer?.screenIndex !== position || currentOrder[position] !== screen) return null
  const prompt = typeof answer.screenPrompt === 'string' ? answer.screenPrompt.trim() : ''
  return prompt === '' ? null : prompt
}
