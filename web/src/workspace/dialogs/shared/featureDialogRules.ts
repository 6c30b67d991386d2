// The rules every workspace generation dialog follows, as pure functions:
// which picture is the product image, how the cloud's type lists are read,
// grouped and ordered, the platform lists, the marketing task input, extra
// images, video durations and the names made from selling points. The image
// task input of the main, detail and A+ tasks is `buildImageTaskInput` of
// the command layer's composite module.
import {
  MAIN_IMAGE_RATIOS,
  WORKFLOW_PLATFORMS,
  clampVideoDuration,
  orderSelection,
  platformOptionsOf,
  sellingPointFileName,
  splitSellingPoints,
  videoMaxSeconds,
} from '../../../home/automation/workflowConfig'
import type { FieldOption } from '../../../home/form/schema'
import { setExtraProductImages, setReferenceMedia } from '../../../shared/commands/composite'
import type { LibraryProduct, ProductDefinition } from '../../../shared/commands/types'
import { BLANK_CATEGORY, FALLBACK_BASE_NAME } from './fixedTexts'

export { FAST_VIDEO_MODEL, platformDisplayName } from '../../../home/automation/workflowConfig'

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const textOf = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '')

// The canvas picture the dialog was opened with, else the product's own.
export function dialogProductImage(override: string | null | undefined, product: Pick<LibraryProduct, 'baseImagePath'>): string {
  const own = (override ?? '').trim()
  return own !== '' ? own : (product.baseImagePath ?? '').trim()
}

// ---------------------------------------------------------------------------
// Type option lists

export interface TypeOption {
  label: string
  value: string
  // Only when the cloud gave a non-blank one.
  category?: string
}

// The cloud's option entries: the label falls back on the value and the
// value on the label; the category is the first non-blank of the three
// spellings the lists use; an entry without a value is dropped.
export function normalizeTypeOptions(entries: unknown): TypeOption[] {
  if (!Array.isArray(entries)) return []
  const options: TypeOption[] = []
  for (const entry of entries) {
    if (!isRecord(entry)) continue
    const label = textOf(entry.label).trim()
    const value = textOf(entry.value).trim() || label
    if (value === '') continue
    const option: TypeOption = { label: label || value, value }
    const category = [entry.category, entry.Category, entry['类目']].map((candidate) => textOf(candidate).trim()).find((text) => text !== '')
    if (category !== undefined) option.category = category
    options.push(option)
  }
  return options
}

export interface TypeOptionGroup {
  // As shown: a blank category is "其他".
  category: string
  options: TypeOption[]
}

// Groups in the order their first option appears; null when no option has
// a category, so the list is shown flat.
export function groupTypeOptions(options: readonly TypeOption[]): TypeOptionGroup[] | null {
  if (!options.some((option) => option.category !== undefined)) return null
  const groups = new Map<string, TypeOption[]>()
  for (const option of options) {
    const category = option.category ?? BLANK_CATEGORY
    const group = groups.get(category)
    if (group) group.push(option)
    else groups.set(category, [option])
  }
  return [...groups].map(([category, grouped]) => ({ category, options: grouped }))
}

// The picked types in the order they are sent: the plan's (picked, offered,
// each once) first, then the rest in list order; list order without a plan.
export function selectionOrder(selected: readonly string[], planOrder: readonly string[] | null, options: readonly TypeOption[]): string[] {
  return orderSelection(selected, planOrder ?? [], options)
}

// The plan's answered values that are offered, each once, in answer order.
export function offeredPlanValues(values: unknown, options: readonly TypeOption[]): string[] {
  const offered = new Set(options.map((option) => option.value))
  const kept: string[] = []
  for (const value of Array.isArray(values) ? values : []) {
    const text = textOf(value).trim()
    if (offered.has(text) && !kept.includes(text)) kept.push(text)
  }
  return kept
}

// ---------------------------------------------------------------------------
// Platforms

export interface PlatformList {
  options: readonly FieldOption[]
  defaultId: string
}

const list = (pairs: [string, string][]): FieldOption[] => pairs.map(([value, label]) => ({ value, label }))

export const PLATFORM_LISTS = {
  // Used when a definition offers no platform of its own.
  ecommerce: { options: WORKFLOW_PLATFORMS, defaultId: 'taobao' },
  content: {
    options: list([
      ['xiaohongshu', '小红书'],
      ['douyin_graphic', '抖音图文'],
      ['zhihu_goods', '知乎好物'],
      ['instagram', 'Instagram'],
      ['pinterest', 'Pinterest'],
      ['snapchat', 'Snapchat'],
      ['lemon8', 'Lemon8'],
      ['reddit', 'Reddit'],
    ]),
    defaultId: 'xiaohongshu',
  },
  ad: {
    options: list([
      ['xiaohongshu_feed_ad', '小红书信息流广告'],
      ['douyin_feed_ad', '抖音信息流广告'],
      ['wechat_moments_ad', '微信朋友圈广告'],
      ['baidu_search_ad', '百度搜索广告'],
      ['google_ads', 'Google Ads'],
      ['bing_search', 'Bing搜索'],
      ['facebook_feed', 'Facebook Feed'],
      ['instagram_feed_reels', 'Instagram Feed/Reels'],
      ['tiktok_ads', 'TikTok Ads'],
      ['youtube_ads', 'Youtube Ads'],
    ]),
    defaultId: 'xiaohongshu_feed_ad',
  },
} as const satisfies Record<string, PlatformList>

// The e-commerce platforms a definition offers, else the fixed list.
export const ecommercePlatformOptions = (definition: ProductDefinition | null | undefined) => platformOptionsOf(definition)

// A platform id kept while the list offers it, else the list's default.
export function platformOrDefault(platforms: PlatformList, platformId: string | null | undefined): string {
  const id = (platformId ?? '').trim()
  return platforms.options.some((option) => option.value === id) ? id : platforms.defaultId
}

// ---------------------------------------------------------------------------
// Task inputs

// The main image ratios are fixed; anything else (a stale state) is square.
export function mainImageRatio(ratio: string | null | undefined): string {
  const value = (ratio ?? '').trim()
  return MAIN_IMAGE_RATIOS.some((option) => option.value === value) ? value : '1:1'
}

// A main image's base name is its type's label.
export const mainImageBaseName = (label: string) => (label.trim() === '' ? FALLBACK_BASE_NAME : label.trim())

export interface MarketingTaskInputRequest {
  productImagePath: string
  outputDir: string
  modelKey: string
  generationLanguage?: string
  aspectRatio?: string
  prompt: string
  customBaseName: string
  referencePath?: string
  extraProductImagePaths?: string[]
}

const trimmedOr = (value: string | undefined, fallback: string) => {
  const trimmed = (value ?? '').trim()
  return trimmed === '' ? fallback : trimmed
}

// One content or ad platform asset.
export function buildMarketingTaskInput(request: MarketingTaskInputRequest): Record<string, unknown> {
  const input: Record<string, unknown> = {
    image: request.productImagePath,
    generation_language: trimmedOr(request.generationLanguage, '简体中文'),
    model_key: request.modelKey,
    aspect_ratio: trimmedOr(request.aspectRatio, '3:4'),
    generation_prompt: request.prompt.trim(),
    custom_base_name: request.customBaseName,
    output_dir: request.outputDir,
  }
  setReferenceMedia(input, 'image', request.referencePath ?? '')
  setExtraProductImages(input, request.extraProductImagePaths ?? [])
  return input
}

// ---------------------------------------------------------------------------
// Extra product images

export interface KeptImages {
  paths: string[]
  // Some were left out: the dialog warns with its own limit's text.
  overLimit: boolean
}

// The held images cut to a (new) limit.
export function capExtraImages(paths: readonly string[], limit: number): KeptImages {
  return { paths: paths.slice(0, limit), overLimit: paths.length > limit }
}

// Added images after the held ones, blanks and repeats left out, cut to the
// dialog's limit.
export function mergeExtraImages(held: readonly string[], added: readonly string[], limit: number): KeptImages {
  const merged: string[] = []
  for (const path of [...held, ...added]) {
    const value = path.trim()
    if (value !== '' && !merged.includes(value)) merged.push(value)
  }
  return capExtraImages(merged, limit)
}

// The main video takes nine pictures at most: the product image, the first
// frame when there is one, and the extra images.
export const mainVideoExtraLimit = (hasFirstFrame: boolean) => (hasFirstFrame ? 7 : 8)

// ---------------------------------------------------------------------------
// Durations

export const VIDEO_MIN_SECONDS = 4
export const MAIN_VIDEO_FALLBACK_SECONDS = 5
export const SPOKEN_VIDEO_FALLBACK_SECONDS = 10

export const videoModelMaxSeconds = (modelKey: string) => videoMaxSeconds(modelKey)

const numberOf = (value: unknown): number | undefined => {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined
  if (typeof value !== 'string' || value.trim() === '') return undefined
  const parsed = Number(value.trim())
  return Number.isFinite(parsed) ? parsed : undefined
}

// A video task's seconds: rounded and kept within 4 and the model's limit;
// a value that is not a number takes the fallback, kept the same way.
export function videoTaskDuration(value: unknown, modelKey: string, fallback = MAIN_VIDEO_FALLBACK_SECONDS): number {
  return clampVideoDuration(value, modelKey, fallback)
}

const fieldOf = (definition: ProductDefinition | null | undefined, key: string) =>
  definition?.form?.fields?.find((field) => field?.key === key)

// The duration field's default as a number of seconds, else the given one.
export function durationFieldDefault(definition: ProductDefinition | null | undefined, whenAbsent: number): number {
  const own = numberOf(fieldOf(definition, 'duration')?.default)
  return own === undefined ? whenAbsent : Math.round(own)
}

export interface DurationRange {
  min: number
  max: number
  step: number
  default: number
}

const numberOr = (value: unknown, fallback: number) => {
  const number = numberOf(value)
  return number === undefined ? fallback : number
}

// The subject replace dialog's number input, from its duration field.
export function durationFieldRange(definition: ProductDefinition | null | undefined): DurationRange {
  const field = fieldOf(definition, 'duration')
  return {
    min: numberOr(field?.min, 4),
    max: numberOr(field?.max, 15),
    step: numberOr(field?.step, 1),
    default: durationFieldDefault(definition, 5),
  }
}

// What a typed duration sends: rounded within the range; blank or not a
// number sends the default.
export function rangedDuration(typed: unknown, range: DurationRange): number {
  const number = numberOf(typed)
  if (number === undefined) return range.default
  return Math.min(range.max, Math.max(range.min, Math.round(number)))
}

// ---------------------------------------------------------------------------
// Selling points

export const sellingPointRows = (sellingPoints: string | null | undefined) => splitSellingPoints(sellingPoints ?? '')

const SHORT_LABEL_LENGTH = 18

// A point as its row, notice and card call it; `index` from 0.
export function sellingPointShortLabel(point: string, index: number): string {
  const text = point.trim()
  if (text === '') return `SP${index + 1}`
  const characters = Array.from(text)
  return characters.length <= SHORT_LABEL_LENGTH ? text : `${characters.slice(0, SHORT_LABEL_LENGTH).join('')}…`
}

// A point's output base name: 48 characters with what a file name cannot
// hold replaced by "_".
export const sellingPointBaseName = (point: string) => sellingPointFileName(point)

// A press on a type's box: a picked type is let go, another joins the end.
export const toggledPick = (picked: readonly string[], value: string): string[] =>
  picked.includes(value) ? picked.filter((held) => held !== value) : [...picked, value]

// What the cloud's planner of a type list is asked with: the product and
// every offered type as a candidate.
export const typePlanRequest = (
  accessToken: string,
  platform: string,
  product: Pick<LibraryProduct, 'name' | 'sellingPoints'>,
  productImagePath: string,
  options: readonly TypeOption[],
) => ({
  accessToken,
  platform,
  productName: product.name ?? '',
  sellingPoints: product.sellingPoints ?? '',
  productImagePath,
  candidates: options.map((option) => ({ value: option.value, label: option.label })),
})
