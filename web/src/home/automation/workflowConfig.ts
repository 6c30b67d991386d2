// The configuration a workflow automation record carries in `configJson`:
// what the new-workflow dialog builds, what the runner reads back, the
// dialog's option lists and fallbacks, and the pure rules both sides share
// (counts, durations, selling points, output names, the selection order of
// planned types, the kinds of detail prompt answers, the points estimate).
import { estimatePointsPerTask, fieldOptionsByKey, pickOptionValue } from '../form/schema'
import type { FieldOption } from '../form/schema'
import type { ProductDefinition, ProductPointsRuleRow, TaskFormField } from '../../shared/commands/types'

// ---------------------------------------------------------------------------
// Sections, product types and the six definitions

export const WORKFLOW_SECTION_PRODUCT_TYPES = {
  mainImage: 'cloud.product_set_image',
  detailImage: 'cloud.product_detail_image',
  sellingPointConversion: 'cloud.selling_point_conversion_image',
  amazonAPlus: 'cloud.amazon_a_plus_image',
  mainProductVideo: 'cloud.product_image_video',
  spokenCommerceVideo: 'cloud.spoken_commerce_video',
} as const

export type WorkflowSectionKey = keyof typeof WORKFLOW_SECTION_PRODUCT_TYPES

export const WORKFLOW_SECTION_KEYS = Object.keys(WORKFLOW_SECTION_PRODUCT_TYPES) as WorkflowSectionKey[]

// The six automation product definitions; a missing one is none.
export type WorkflowDefinitions = Partial<Record<WorkflowSectionKey, ProductDefinition | null>>

// The catalog products (listed or not) of the six automation types.
export function workflowDefinitionsOf(products: readonly unknown[]): WorkflowDefinitions {
  const definitions: WorkflowDefinitions = {}
  for (const key of WORKFLOW_SECTION_KEYS) {
    const type = WORKFLOW_SECTION_PRODUCT_TYPES[key]
    const found = products.find(
      (product): product is ProductDefinition =>
        isRecord(product) && typeof product.productType === 'string' && product.productType.trim() === type,
    )
    definitions[key] = found ?? null
  }
  return definitions
}

// ---------------------------------------------------------------------------
// The stored document

export type WorkflowMode = 'smart' | 'manual'

export interface MainImageSection {
  enabled: true
  platformId: string
  modelKey: string
  language: string
  imageRatio: string
  mode: WorkflowMode
  smartCount?: number
  mainTypeValues?: string[]
}

export interface DetailImageSection {
  enabled: true
  platformId: string
  modelKey: string
  language: string
  unifiedImageRatio: string
  mode: WorkflowMode
  smartCount?: number
  detailTypeValues?: string[]
}

export interface SellingPointConversionSection {
  enabled: true
  conversionCount: number
  modelKey: string
  generationLanguage: string
  platformId: string
  aspectRatio: string
}

export interface AmazonAPlusSection {
  enabled: true
  modelKey: string
  language: string
  aspectRatio: string
  mode: WorkflowMode
  smartCount?: number
  moduleValues?: string[]
}

export interface MainProductVideoSection {
  enabled: true
  modelKey: string
  generationLanguage: string
  resolution: string
  ratio: string
  durationSeconds: number
  narrationEnabled: string
  subtitlesEnabled: string
  compositionModuleValues: string[]
}

export interface SpokenCommerceVideoSection {
  enabled: true
  modelKey: string
  modelGender: string
  modelSkinTone: string
  modelAgeStage: string
  modelRace: string
  generationLanguage: string
  resolution: string
  ratio: string
  durationSeconds: number
}

// A section is present only when its node is enabled.
export interface WorkflowAutomationConfig {
  mainImage?: MainImageSection
  detailImage?: DetailImageSection
  sellingPointConversion?: SellingPointConversionSection
  amazonAPlus?: AmazonAPlusSection
  mainProductVideo?: MainProductVideoSection
  spokenCommerceVideo?: SpokenCommerceVideoSection
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function textsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []
}

function numberOrUndefined(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value.trim())
    return Number.isFinite(parsed) ? parsed : undefined
  }
  return undefined
}

function modeOf(value: unknown): WorkflowMode {
  return value === 'manual' ? 'manual' : 'smart'
}

// Reads a stored `configJson` leniently: text that is not a JSON object
// counts as an empty configuration (every node then reads as not
// configured), and a section's fields take their kind whatever was stored.
export function parseWorkflowConfig(text: unknown): WorkflowAutomationConfig {
  let parsed: unknown
  try {
    parsed = typeof text === 'string' ? JSON.parse(text) : text
  } catch {
    return {}
  }
  if (!isRecord(parsed)) return {}
  const config: WorkflowAutomationConfig = {}
  const main = parsed.mainImage
  if (isRecord(main)) {
    config.mainImage = {
      enabled: true,
      platformId: textOf(main.platformId),
      modelKey: textOf(main.modelKey),
      language: textOf(main.language),
      imageRatio: textOf(main.imageRatio),
      mode: modeOf(main.mode),
      smartCount: numberOrUndefined(main.smartCount),
      mainTypeValues: textsOf(main.mainTypeValues),
    }
  }
  const detail = parsed.detailImage
  if (isRecord(detail)) {
    config.detailImage = {
      enabled: true,
      platformId: textOf(detail.platformId),
      modelKey: textOf(detail.modelKey),
      language: textOf(detail.language),
      unifiedImageRatio: textOf(detail.unifiedImageRatio),
      mode: modeOf(detail.mode),
      smartCount: numberOrUndefined(detail.smartCount),
      detailTypeValues: textsOf(detail.detailTypeValues),
    }
  }
  const selling = parsed.sellingPointConversion
  if (isRecord(selling)) {
    config.sellingPointConversion = {
      enabled: true,
      conversionCount: clampWorkflowCount(selling.conversionCount),
      modelKey: textOf(selling.modelKey),
      generationLanguage: textOf(selling.generationLanguage),
      platformId: textOf(selling.platformId),
      aspectRatio: textOf(selling.aspectRatio),
    }
  }
  const aPlus = parsed.amazonAPlus
  if (isRecord(aPlus)) {
    config.amazonAPlus = {
      enabled: true,
      modelKey: textOf(aPlus.modelKey),
      language: textOf(aPlus.language),
      aspectRatio: textOf(aPlus.aspectRatio),
      mode: modeOf(aPlus.mode),
      smartCount: numberOrUndefined(aPlus.smartCount),
      moduleValues: textsOf(aPlus.moduleValues),
    }
  }
  const video = parsed.mainProductVideo
  if (isRecord(video)) {
    const modelKey = textOf(video.modelKey)
    config.mainProductVideo = {
      enabled: true,
      modelKey,
      generationLanguage: textOf(video.generationLanguage),
      resolution: textOf(video.resolution),
      ratio: textOf(video.ratio),
      durationSeconds: clampVideoDuration(video.durationSeconds, modelKey, MAIN_VIDEO_DEFAULT_SECONDS),
      narrationEnabled: textOf(video.narrationEnabled),
      subtitlesEnabled: textOf(video.subtitlesEnabled),
      compositionModuleValues: textsOf(video.compositionModuleValues),
    }
  }
  const spoken = parsed.spokenCommerceVideo
  if (isRecord(spoken)) {
    const modelKey = textOf(spoken.modelKey)
    config.spokenCommerceVideo = {
      enabled: true,
      modelKey,
      modelGender: textOf(spoken.modelGender),
      modelSkinTone: textOf(spoken.modelSkinTone),
      modelAgeStage: textOf(spoken.modelAgeStage),
      modelRace: textOf(spoken.modelRace),
      generationLanguage: textOf(spoken.generationLanguage),
      resolution: textOf(spoken.resolution),
      ratio: textOf(spoken.ratio),
      durationSeconds: clampVideoDuration(spoken.durationSeconds, modelKey, SPOKEN_VIDEO_DEFAULT_SECONDS),
    }
  }
  return config
}

// ---------------------------------------------------------------------------
// Counts and durations

export const WORKFLOW_COUNT_MIN = 1
export const WORKFLOW_COUNT_MAX = 50
export const WORKFLOW_COUNT_INITIAL = 3

// A count of images, screens or modules: rounded and kept within 1..50; an
// empty or unreadable input is 1.
export function clampWorkflowCount(value: unknown): number {
  const number = numberOrUndefined(value)
  if (number === undefined) return WORKFLOW_COUNT_MIN
  return Math.min(WORKFLOW_COUNT_MAX, Math.max(WORKFLOW_COUNT_MIN, Math.round(number)))
}

// The one video model with a shorter range and higher resolutions.
export const FAST_VIDEO_MODEL = 'vidu-q2-pro-fast'
export const MAIN_VIDEO_DEFAULT_SECONDS = 5
export const SPOKEN_VIDEO_DEFAULT_SECONDS = 10
const VIDEO_MIN_SECONDS = 4

function isFastVideoModel(modelKey: string): boolean {
  return modelKey.trim() === FAST_VIDEO_MODEL
}

export function videoMaxSeconds(modelKey: string): number {
  return isFastVideoModel(modelKey) ? 10 : 15
}

// A video's length in seconds: rounded and kept within the model's range;
// empty or unreadable takes the given default.
export function clampVideoDuration(value: unknown, modelKey: string, whenEmpty: number): number {
  const number = numberOrUndefined(value) ?? whenEmpty
  return Math.min(videoMaxSeconds(modelKey), Math.max(VIDEO_MIN_SECONDS, Math.round(number)))
}

function videoResolutionsFor(modelKey: string): readonly string[] {
  return isFastVideoModel(modelKey) ? ['720p', '1080p'] : ['480p', '720p']
}

// The resolutions a video node offers with the chosen model.
export function videoResolutionOptions(definition: ProductDefinition | null | undefined, modelKey: string): FieldOption[] {
  const allowed = videoResolutionsFor(modelKey)
  return fieldOptionsByKey(definition, 'resolution', { model_key: modelKey }).filter((option) =>
    allowed.includes(option.value.trim().toLowerCase()),
  )
}

// The durations a video node offers with the chosen model: the options
// whose value is a number of seconds within the model's range.
export function videoDurationOptions(definition: ProductDefinition | null | undefined, modelKey: string): FieldOption[] {
  const max = videoMaxSeconds(modelKey)
  return fieldOptionsByKey(definition, 'duration', { model_key: modelKey }).filter((option) => {
    const seconds = numberOrUndefined(option.value)
    return seconds !== undefined && seconds >= VIDEO_MIN_SECONDS && seconds <= max
  })
}

// The spoken video's duration before anything is chosen: the field's
// default (a text, or a number rounded), else ten seconds.
export function spokenDurationFallback(definition: ProductDefinition | null | undefined): string {
  const field = fieldOf(definition, 'duration')
  const own = field?.default
  if (typeof own === 'string' && own.trim() !== '') return own.trim()
  if (typeof own === 'number' && Number.isFinite(own)) return String(Math.round(own))
  return String(SPOKEN_VIDEO_DEFAULT_SECONDS)
}

// ---------------------------------------------------------------------------
// Option lists and fallbacks

export interface WorkflowOption {
  value: string
  label: string
  category?: string
}

// An option list as the cloud answers it: label trimmed (else the value),
// value trimmed (else the trimmed label), its category kept; entries
// without a value are dropped.
export function normalizeWorkflowOptions(answer: unknown): WorkflowOption[] {
  const list = isRecord(answer) ? answer.options : answer
  if (!Array.isArray(list)) return []
  const options: WorkflowOption[] = []
  for (const entry of list) {
    if (!isRecord(entry)) continue
    const label = textOf(entry.label).trim()
    const value = textOf(entry.value).trim() || label
    if (value === '') continue
    const option: WorkflowOption = { value, label: label || value }
    const category = [entry.category, entry.Category, entry['类目']].find((candidate) => typeof candidate === 'string')
    if (typeof category === 'string') option.category = category
    options.push(option)
  }
  return options
}

// The option keys of the cloud lists the dialog and the runner ask for.
export const WORKFLOW_OPTION_KEYS = {
  mainImageTypes: 'main_image_types',
  detailImageTypes: 'detail_image_types',
  amazonAPlusModules: 'amazon_a_plus_modules',
  mainVideoTypes: 'main_video_types',
} as const

export type WorkflowOptionListKey = keyof typeof WORKFLOW_OPTION_KEYS

export type WorkflowOptionLists = Record<WorkflowOptionListKey, WorkflowOption[]>

export const EMPTY_WORKFLOW_OPTION_LISTS: WorkflowOptionLists = {
  mainImageTypes: [],
  detailImageTypes: [],
  amazonAPlusModules: [],
  mainVideoTypes: [],
}

// Platforms offered when a definition's platform field has none.
export const WORKFLOW_PLATFORMS: readonly FieldOption[] = [
  { value: 'amazon', label: 'Amazon' },
  { value: 'shopee', label: 'Shopee' },
  { value: 'ozon', label: 'Ozon' },
  { value: 'ebay', label: 'eBay' },
  { value: 'temu', label: 'Temu' },
  { value: 'shein', label: 'SHEIN' },
  { value: 'tiktok_shop', label: 'TikTok Shop' },
  { value: 'pinduoduo', label: '拼多多' },
  { value: 'taobao', label: '淘宝' },
  { value: 'tmall', label: '天猫' },
  { value: 'douyin', label: '抖音' },
]

export const DEFAULT_PLATFORM_ID = 'taobao'
export const MAIN_IMAGE_RATIOS: readonly FieldOption[] = ['1:1', '3:4', '9:16'].map((ratio) => ({ value: ratio, label: ratio }))
export const DETAIL_SCREEN_RATIO = '3:4'
export const DEFAULT_ASPECT_RATIO = '1:1'

// The name of a platform in prompts: its label in the fixed list, else the
// id, else the default platform's name.
export function platformDisplayName(platformId: string): string {
  const id = platformId.trim()
  if (id === '') return '淘宝'
  return WORKFLOW_PLATFORMS.find((platform) => platform.value === id)?.label ?? id
}

function fieldOf(definition: ProductDefinition | null | undefined, key: string): TaskFormField | undefined {
  const fields = definition?.form?.fields
  return Array.isArray(fields) ? fields.find((field) => field?.key === key) : undefined
}

export function platformOptionsOf(definition: ProductDefinition | null | undefined): FieldOption[] {
  const own = fieldOptionsByKey(definition, 'platform_id')
  return own.length > 0 ? own : [...WORKFLOW_PLATFORMS]
}

// The detail screen ratios: the definition's, with 3:4 in front when it is
// missing (only 3:4 when the field has none).
export function detailRatioOptionsOf(definition: ProductDefinition | null | undefined): FieldOption[] {
  const own = fieldOptionsByKey(definition, 'image_ratio')
  if (own.some((option) => option.value === DETAIL_SCREEN_RATIO)) return own
  return [{ value: DETAIL_SCREEN_RATIO, label: DETAIL_SCREEN_RATIO }, ...own]
}

export function sellingRatioOptionsOf(definition: ProductDefinition | null | undefined): FieldOption[] {
  const own = fieldOptionsByKey(definition, 'aspect_ratio')
  return own.length > 0 ? own : [...MAIN_IMAGE_RATIOS]
}

export function aPlusRatioOptionsOf(definition: ProductDefinition | null | undefined): FieldOption[] {
  const own = fieldOptionsByKey(definition, 'aspect_ratio')
  return own.length > 0 ? own : [{ value: DEFAULT_ASPECT_RATIO, label: DEFAULT_ASPECT_RATIO }]
}

// Subtitles offered when the definition has no such field; the labels are
// the page's texts, passed in.
export function subtitleOptionsOf(
  definition: ProductDefinition | null | undefined,
  labels: { withSubtitles: string; withoutSubtitles: string },
): FieldOption[] {
  const own = fieldOptionsByKey(definition, 'subtitles_enabled')
  if (own.length > 0) return own
  return [
    { value: 'true', label: labels.withSubtitles },
    { value: 'false', label: labels.withoutSubtitles },
  ]
}

// A select's choice: the current one while still offered, else the field's
// default when offered, else the first option; empty without options.
export function pickChoice(
  definition: ProductDefinition | null | undefined,
  key: string,
  options: readonly FieldOption[],
  current = '',
  values: Record<string, unknown> = {},
): string {
  const field = fieldOf(definition, key) ?? { key }
  return pickOptionValue(field, [...options], current, values)
}

// As pickChoice, but "true" first when it is offered (narration, subtitles).
export function pickSwitchChoice(
  definition: ProductDefinition | null | undefined,
  key: string,
  options: readonly FieldOption[],
): string {
  if (options.some((option) => option.value === 'true')) return 'true'
  return pickChoice(definition, key, options)
}

// ---------------------------------------------------------------------------
// Selling points and the names made from them

// A product's selling points: split at full-width or ASCII semicolons,
// trimmed, empties dropped.
export function splitSellingPoints(text: unknown): string[] {
  if (typeof text !== 'string') return []
  return text
    .split(/[；;]/)
    .map((point) => point.trim())
    .filter((point) => point !== '')
}

const FILE_NAME_UNSAFE = /[/\\:*?"<>|]/g
const SELLING_POINT_NAME_LENGTH = 48
const SELLING_POINT_LABEL_LENGTH = 24

function firstCodePoints(text: string, count: number): string {
  return Array.from(text).slice(0, count).join('')
}

// The output base name of a selling point's image: cut to 48 characters and
// stripped of what a file name cannot hold.
export function sellingPointFileName(point: string): string {
  const cleaned = firstCodePoints(point.trim(), SELLING_POINT_NAME_LENGTH).replace(FILE_NAME_UNSAFE, '_')
  return cleaned === '' ? '卖点' : cleaned
}

// The label of the placeholder and the finished item of point `index` (from 1).
export function sellingPointChildLabel(point: string, index: number): string {
  const head = firstCodePoints(point.trim(), SELLING_POINT_LABEL_LENGTH)
  return `卖点转化_${index}_${head === '' ? `卖点${index}` : head}`
}

// ---------------------------------------------------------------------------
// Selection of planned types, screens and modules

// The values a plan answered that are options, each once, at most `limit`.
export function keepPlannedValues(values: unknown, options: readonly WorkflowOption[], limit: number): string[] {
  const known = new Set(options.map((option) => option.value))
  const kept: string[] = []
  for (const value of textsOf(values)) {
    if (kept.length >= limit) break
    const trimmed = value.trim()
    if (known.has(trimmed) && !kept.includes(trimmed)) kept.push(trimmed)
  }
  return kept
}

// The configured values that are options, each once, in configured order.
export function knownConfiguredValues(values: unknown, options: readonly WorkflowOption[]): string[] {
  const known = new Set(options.map((option) => option.value))
  const kept: string[] = []
  for (const value of textsOf(values)) {
    if (known.has(value) && !kept.includes(value)) kept.push(value)
  }
  return kept
}

// First the planned order (known, selected values, each once), then the
// remaining selected values in the option list's order.
export function orderSelection(
  selected: readonly string[],
  planned: readonly string[],
  options: readonly WorkflowOption[],
): string[] {
  const chosen = new Set(selected)
  const known = new Set(options.map((option) => option.value))
  const ordered: string[] = []
  for (const value of planned) {
    if (chosen.has(value) && known.has(value) && !ordered.includes(value)) ordered.push(value)
  }
  for (const option of options) {
    if (chosen.has(option.value) && !ordered.includes(option.value)) ordered.push(option.value)
  }
  return ordered
}

export function optionLabel(value: string, options: readonly WorkflowOption[]): string {
  return options.find((option) => option.value === value)?.label ?? value
}

// ---------------------------------------------------------------------------
// Detail prompts

export type DetailPromptAnswer =
  | { kind: 'structured'; unifiedDesign: string; screenPrompts: string[] }
  | { kind: 'flat'; prompt: string }
  | { kind: 'unusable' }

// Structured when the answer gives a unified design and exactly one prompt
// per screen; else flat when it gives a whole-page prompt; else unusable.
export function classifyDetailAnswer(answer: unknown, screenCount: number): DetailPromptAnswer {
  if (!isRecord(answer)) return { kind: 'unusable' }
  const unifiedDesign = textOf(answer.detailUnifiedDesign).trim()
  const screens = Array.isArray(answer.detailScreenPrompts) ? answer.detailScreenPrompts.map(textOf) : []
  if (unifiedDesign !== '' && screens.length === screenCount) {
    return { kind: 'structured', unifiedDesign, screenPrompts: screens }
  }
  const flat = textOf(answer.detailPrompt).trim()
  if (flat !== '') return { kind: 'flat', prompt: flat }
  return { kind: 'unusable' }
}

// Models that can stitch several detail screens into one tall image.
export function supportsDetailStitch(modelKey: string): boolean {
  const key = modelKey.trim().toLowerCase()
  return key.includes('seedream') || key === 'doubao-seedream-5.0-lite'
}

// The prompt of one detail screen (index from 1) under the unified design.
export function detailScreenPrompt(
  platformId: string,
  unifiedDesign: string,
  index: number,
  label: string,
  screenText: string,
): string {
  const screenName = label.trim() !== '' ? `第${index}屏（${label}）` : `第${index}屏`
  return [
    `根据以下要求生成符合${platformDisplayName(platformId)}（电商平台）使用的电商详情页单屏画面（本次仅输出一张图，勿输出多图拼接）。`,
    unifiedDesign,
    `【本屏内容】${screenName}：${screenText}`,
    '【强制要求】1.须与上方统一设计中的通栏背景、整体风格保持一致。2.画面主体占满画布宽度，内容层次清晰，避免过度留白导致主体挤在中间；视觉上主要内容至少占到宽度约 75% 以上。3.本屏为独立成图，勿预留相邻屏的分割线或画幅拼接示意。',
  ].join('\n')
}

// ---------------------------------------------------------------------------
// The dialog's state and the configuration built from it

export interface WorkflowDialogState {
  mainImage: {
    enabled: boolean
    platformId: string
    modelKey: string
    language: string
    imageRatio: string
    mode: WorkflowMode
    count: string
    typeValues: string[]
  }
  detailImage: {
    enabled: boolean
    platformId: string
    modelKey: string
    language: string
    ratio: string
    mode: WorkflowMode
    count: string
    screenValues: string[]
  }
  sellingPointConversion: {
    enabled: boolean
    platformId: string
    modelKey: string
    language: string
    ratio: string
    count: string
  }
  amazonAPlus: {
    enabled: boolean
    modelKey: string
    language: string
    ratio: string
    mode: WorkflowMode
    count: string
    moduleValues: string[]
  }
  mainProductVideo: {
    enabled: boolean
    modelKey: string
    language: string
    resolution: string
    ratio: string
    duration: string
    narration: string
    subtitles: string
    // In the order in which they were checked.
    shots: string[]
  }
  spokenCommerceVideo: {
    enabled: boolean
    modelKey: string
    gender: string
    skinTone: string
    ageStage: string
    race: string
    language: string
    resolution: string
    ratio: string
    duration: string
  }
}

export function initialWorkflowDialogState(): WorkflowDialogState {
  const count = String(WORKFLOW_COUNT_INITIAL)
  return {
    mainImage: { enabled: true, platformId: '', modelKey: '', language: '', imageRatio: '1:1', mode: 'smart', count, typeValues: [] },
    detailImage: { enabled: true, platformId: '', modelKey: '', language: '', ratio: DETAIL_SCREEN_RATIO, mode: 'smart', count, screenValues: [] },
    sellingPointConversion: { enabled: true, platformId: '', modelKey: '', language: '', ratio: '', count },
    amazonAPlus: { enabled: false, modelKey: '', language: '', ratio: '', mode: 'smart', count, moduleValues: [] },
    mainProductVideo: {
      enabled: false,
      modelKey: '',
      language: '',
      resolution: '',
      ratio: '',
      duration: '',
      narration: '',
      subtitles: '',
      shots: [],
    },
    spokenCommerceVideo: {
      enabled: false,
      modelKey: '',
      gender: '',
      skinTone: '',
      ageStage: '',
      race: '',
      language: '',
      resolution: '',
      ratio: '',
      duration: '',
    },
  }
}

function platformOrDefault(platformId: string): string {
  return platformId.trim() === '' ? DEFAULT_PLATFORM_ID : platformId
}

export function buildWorkflowConfig(state: WorkflowDialogState): WorkflowAutomationConfig {
  const config: WorkflowAutomationConfig = {}
  const main = state.mainImage
  if (main.enabled) {
    config.mainImage = {
      enabled: true,
      platformId: platformOrDefault(main.platformId),
      modelKey: main.modelKey,
      language: main.language,
      imageRatio: main.imageRatio,
      mode: main.mode,
      ...(main.mode === 'smart' ? { smartCount: clampWorkflowCount(main.count) } : { mainTypeValues: [...main.typeValues] }),
    }
  }
  const detail = state.detailImage
  if (detail.enabled) {
    config.detailImage = {
      enabled: true,
      platformId: platformOrDefault(detail.platformId),
      modelKey: detail.modelKey,
      language: detail.language,
      unifiedImageRatio: detail.ratio,
      mode: detail.mode,
      ...(detail.mode === 'smart'
        ? { smartCount: clampWorkflowCount(detail.count) }
        : { detailTypeValues: [...detail.screenValues] }),
    }
  }
  const selling = state.sellingPointConversion
  if (selling.enabled) {
    config.sellingPointConversion = {
      enabled: true,
      conversionCount: clampWorkflowCount(selling.count),
      modelKey: selling.modelKey,
      generationLanguage: selling.language,
      platformId: platformOrDefault(selling.platformId),
      aspectRatio: selling.ratio.trim() === '' ? DEFAULT_ASPECT_RATIO : selling.ratio.trim(),
    }
  }
  const aPlus = state.amazonAPlus
  if (aPlus.enabled) {
    config.amazonAPlus = {
      enabled: true,
      modelKey: aPlus.modelKey,
      language: aPlus.language,
      aspectRatio: aPlus.ratio.trim() === '' ? DEFAULT_ASPECT_RATIO : aPlus.ratio,
      mode: aPlus.mode,
      ...(aPlus.mode === 'smart' ? { smartCount: clampWorkflowCount(aPlus.count) } : { moduleValues: [...aPlus.moduleValues] }),
    }
  }
  const video = state.mainProductVideo
  if (video.enabled) {
    config.mainProductVideo = {
      enabled: true,
      modelKey: video.modelKey,
      generationLanguage: video.language,
      resolution: video.resolution,
      ratio: video.ratio,
      durationSeconds: clampVideoDuration(video.duration, video.modelKey, MAIN_VIDEO_DEFAULT_SECONDS),
      narrationEnabled: video.narration,
      subtitlesEnabled: video.subtitles,
      compositionModuleValues: [...video.shots],
    }
  }
  const spoken = state.spokenCommerceVideo
  if (spoken.enabled) {
    config.spokenCommerceVideo = {
      enabled: true,
      modelKey: spoken.modelKey,
      modelGender: spoken.gender,
      modelSkinTone: spoken.skinTone,
      modelAgeStage: spoken.ageStage,
      modelRace: spoken.race,
      generationLanguage: spoken.language,
      resolution: spoken.resolution,
      ratio: spoken.ratio,
      durationSeconds: clampVideoDuration(spoken.duration, spoken.modelKey, SPOKEN_VIDEO_DEFAULT_SECONDS),
    }
  }
  return config
}

// The selects of the dialog picked against the six definitions. On opening
// (`fresh`) each is picked anew (the selling point model is kept while still
// offered, the main image ratio is the user's); later, when the definitions
// change under an open dialog, a choice that is still offered is kept.
export function pickWorkflowSelects(
  state: WorkflowDialogState,
  definitions: WorkflowDefinitions,
  fresh: boolean,
): WorkflowDialogState {
  const keep = (current: string) => (fresh ? '' : current)
  const main = definitions.mainImage
  const detail = definitions.detailImage
  const selling = definitions.sellingPointConversion
  const aPlus = definitions.amazonAPlus
  const video = definitions.mainProductVideo
  const spoken = definitions.spokenCommerceVideo
  const pick = (definition: ProductDefinition | null | undefined, key: string, current: string) =>
    pickChoice(definition, key, fieldOptionsByKey(definition, key), current)

  const videoModel = pick(video, 'model_key', keep(state.mainProductVideo.modelKey))
  const spokenModel = pick(spoken, 'model_key', keep(state.spokenCommerceVideo.modelKey))
  const spokenDuration = pickChoice(
    spoken,
    'duration',
    videoDurationOptions(spoken, spokenModel),
    keep(state.spokenCommerceVideo.duration),
  )
  const switchChoice = (key: string, options: readonly FieldOption[], current: string) =>
    !fresh && options.some((option) => option.value === current) ? current : pickSwitchChoice(video, key, options)

  return {
    mainImage: {
      ...state.mainImage,
      platformId: pickChoice(main, 'platform_id', platformOptionsOf(main), keep(state.mainImage.platformId)),
      modelKey: pick(main, 'model_key', keep(state.mainImage.modelKey)),
      language: pick(main, 'image_text_language', keep(state.mainImage.language)),
    },
    detailImage: {
      ...state.detailImage,
      platformId: pickChoice(detail, 'platform_id', platformOptionsOf(detail), keep(state.detailImage.platformId)),
      modelKey: pick(detail, 'model_key', keep(state.detailImage.modelKey)),
      language: pick(detail, 'image_text_language', keep(state.detailImage.language)),
      ratio: pickChoice(detail, 'image_ratio', detailRatioOptionsOf(detail), fresh ? DETAIL_SCREEN_RATIO : state.detailImage.ratio),
    },
    sellingPointConversion: {
      ...state.sellingPointConversion,
      platformId: pickChoice(selling, 'platform_id', platformOptionsOf(selling), keep(state.sellingPointConversion.platformId)),
      modelKey: pick(selling, 'model_key', state.sellingPointConversion.modelKey),
      language: pick(selling, 'generation_language', keep(state.sellingPointConversion.language)),
      ratio: pickChoice(selling, 'aspect_ratio', sellingRatioOptionsOf(selling), keep(state.sellingPointConversion.ratio)),
    },
    amazonAPlus: {
      ...state.amazonAPlus,
      modelKey: pick(aPlus, 'model_key', keep(state.amazonAPlus.modelKey)),
      language: pick(aPlus, 'image_text_language', keep(state.amazonAPlus.language)),
      ratio: pickChoice(aPlus, 'aspect_ratio', aPlusRatioOptionsOf(aPlus), keep(state.amazonAPlus.ratio)),
    },
    mainProductVideo: {
      ...state.mainProductVideo,
      modelKey: videoModel,
      language: pick(video, 'generation_language', keep(state.mainProductVideo.language)),
      ratio: pick(video, 'ratio', keep(state.mainProductVideo.ratio)),
      resolution: pickChoice(video, 'resolution', videoResolutionOptions(video, videoModel), keep(state.mainProductVideo.resolution)),
      duration: pickChoice(video, 'duration', videoDurationOptions(video, videoModel), keep(state.mainProductVideo.duration)),
      narration: switchChoice('narration_enabled', fieldOptionsByKey(video, 'narration_enabled'), state.mainProductVideo.narration),
      subtitles: switchChoice('subtitles_enabled', subtitleOptionsOf(video, SUBTITLE_VALUES_ONLY), state.mainProductVideo.subtitles),
    },
    spokenCommerceVideo: {
      ...state.spokenCommerceVideo,
      modelKey: spokenModel,
      gender: pick(spoken, 'model_gender', keep(state.spokenCommerceVideo.gender)),
      skinTone: pick(spoken, 'model_skin_tone', keep(state.spokenCommerceVideo.skinTone)),
      ageStage: pick(spoken, 'model_age_stage', keep(state.spokenCommerceVideo.ageStage)),
      race: pick(spoken, 'model_race', keep(state.spokenCommerceVideo.race)),
      language: pick(spoken, 'generation_language', keep(state.spokenCommerceVideo.language)),
      ratio: pick(spoken, 'ratio', keep(state.spokenCommerceVideo.ratio)),
      resolution: pickChoice(spoken, 'resolution', videoResolutionOptions(spoken, spokenModel), keep(state.spokenCommerceVideo.resolution)),
      duration: spokenDuration === '' ? spokenDurationFallback(spoken) : spokenDuration,
    },
  }
}

// A video model was changed: its resolution and duration keep their choice
// while the new model still offers it, else take a fresh pick.
export function withVideoModel<S extends { modelKey: string; resolution: string; duration: string }>(
  section: S,
  definition: ProductDefinition | null | undefined,
  modelKey: string,
  durationFallback?: string,
): S {
  const resolution = pickChoice(definition, 'resolution', videoResolutionOptions(definition, modelKey), section.resolution)
  const duration = pickChoice(definition, 'duration', videoDurationOptions(definition, modelKey), section.duration)
  return { ...section, modelKey, resolution, duration: duration === '' && durationFallback !== undefined ? durationFallback : duration }
}

const SUBTITLE_VALUES_ONLY = { withSubtitles: 'true', withoutSubtitles: 'false' }

// ---------------------------------------------------------------------------
// Points

function pointsRuleOf(rules: readonly unknown[], productType: string, modelKey: string): ProductPointsRuleRow | undefined {
  const ofProduct = rules.filter(
    (rule): rule is ProductPointsRuleRow =>
      isRecord(rule) && typeof rule.productType === 'string' && rule.productType.trim() === productType,
  )
  const keyOf = (rule: ProductPointsRuleRow) => (typeof rule.modelKey === 'string' ? rule.modelKey : '')
  return ofProduct.find((rule) => keyOf(rule) === modelKey.trim()) ?? ofProduct.find((rule) => keyOf(rule) === '')
}

function smartOrManualCount(mode: WorkflowMode, smartCount: number | undefined, manual: readonly string[] | undefined) {
  return mode === 'smart' ? clampWorkflowCount(smartCount) : (manual?.length ?? 0)
}

// The ratio the estimate prices a detail screen at: the chosen one when the
// definition offers it, else 3:4 when offered, else the first option.
function detailEstimateRatio(definition: ProductDefinition, chosen: string): string {
  const options = fieldOptionsByKey(definition, 'image_ratio')
  if (options.length === 0 || options.some((option) => option.value === chosen)) return chosen
  if (options.some((option) => option.value === DETAIL_SCREEN_RATIO)) return DETAIL_SCREEN_RATIO
  return options[0].value
}

// The credits one workflow costs, rounded; 0 when an enabled node lacks its
// definition or would make nothing.
export function estimateWorkflowPoints(
  config: WorkflowAutomationConfig,
  definitions: WorkflowDefinitions,
  pointsRules: readonly unknown[],
): number {
  const rules = [...pointsRules]
  const parts: Array<() => number | undefined> = []
  const { mainImage, detailImage, sellingPointConversion, amazonAPlus, mainProductVideo, spokenCommerceVideo } = config
  const type = WORKFLOW_SECTION_PRODUCT_TYPES

  if (mainImage) {
    parts.push(() => {
      if (!definitions.mainImage) return undefined
      const count = smartOrManualCount(mainImage.mode, mainImage.smartCount, mainImage.mainTypeValues)
      if (count === 0) return undefined
      const values = {
        platform_id: mainImage.platformId,
        image_text_language: mainImage.language,
        image_ratio: mainImage.imageRatio,
      }
      return estimatePointsPerTask(rules, type.mainImage, mainImage.modelKey, values) * count
    })
  }
  if (detailImage) {
    parts.push(() => {
      const definition = definitions.detailImage
      if (!definition) return undefined
      const count = smartOrManualCount(detailImage.mode, detailImage.smartCount, detailImage.detailTypeValues)
      if (count === 0) return undefined
      const values: Record<string, unknown> = {
        platform_id: detailImage.platformId,
        image_text_language: detailImage.language,
        image_ratio: detailEstimateRatio(definition, detailImage.unifiedImageRatio),
      }
      const params = pointsRuleOf(rules, type.detailImage, detailImage.modelKey)?.pointsCostParams
      if (isRecord(params) && Object.prototype.hasOwnProperty.call(params, 'detail_screen_count')) {
        values.detail_screen_count = 1
      }
      return estimatePointsPerTask(rules, type.detailImage, detailImage.modelKey, values) * count
    })
  }
  if (sellingPointConversion) {
    parts.push(() => {
      if (!definitions.sellingPointConversion) return undefined
      const count = clampWorkflowCount(sellingPointConversion.conversionCount)
      const values = {
        platform_id: sellingPointConversion.platformId,
        generation_language: sellingPointConversion.generationLanguage,
        aspect_ratio: sellingPointConversion.aspectRatio,
      }
      return estimatePointsPerTask(rules, type.sellingPointConversion, sellingPointConversion.modelKey, values) * count
    })
  }
  if (amazonAPlus) {
    parts.push(() => {
      if (!definitions.amazonAPlus) return undefined
      const values = { image_text_language: amazonAPlus.language, aspect_ratio: amazonAPlus.aspectRatio }
      return estimatePointsPerTask(rules, type.amazonAPlus, amazonAPlus.modelKey, values)
    })
  }
  if (mainProductVideo) {
    parts.push(() => {
      if (!definitions.mainProductVideo) return undefined
      if (mainProductVideo.compositionModuleValues.length === 0) return undefined
      const values = { duration: mainProductVideo.durationSeconds, resolution: mainProductVideo.resolution }
      return estimatePointsPerTask(rules, type.mainProductVideo, mainProductVideo.modelKey, values)
    })
  }
  if (spokenCommerceVideo) {
    parts.push(() => {
      if (!definitions.spokenCommerceVideo) return undefined
      const values = { duration: spokenCommerceVideo.durationSeconds, resolution: spokenCommerceVideo.resolution }
      return estimatePointsPerTask(rules, type.spokenCommerceVideo, spokenCommerceVideo.modelKey, values)
    })
  }

  let sum = 0
  for (const part of parts) {
    const points = part()
    if (points === undefined) return 0
    sum += points
  }
  return Math.round(sum)
}

// ---------------------------------------------------------------------------
// When "Run" may be pressed

export interface WorkflowRunContext {
  accessToken: string | null | undefined
  fileCount: number
  totalPoints: number
  balance: number
  optionLists: WorkflowOptionLists
  definitions: WorkflowDefinitions
  submitting: boolean
  // The duration list the spoken video currently offers.
  spokenDurationOptionCount: number
}

function chosen(...texts: string[]): boolean {
  return texts.every((text) => text.trim() !== '')
}

function planOrPicked(mode: WorkflowMode, count: string, picked: readonly string[]): boolean {
  return mode === 'smart' ? clampWorkflowCount(count) >= 1 : picked.length > 0
}

export function canRunWorkflow(state: WorkflowDialogState, context: WorkflowRunContext): boolean {
  if (context.submitting) return false
  if ((context.accessToken?.trim() ?? '') === '') return false
  if (context.fileCount < 1) return false
  if (context.totalPoints > context.balance) return false
  const { optionLists: lists, definitions } = context

  const main = state.mainImage
  if (main.enabled && (lists.mainImageTypes.length === 0 || !planOrPicked(main.mode, main.count, main.typeValues))) {
    return false
  }
  const detail = state.detailImage
  if (detail.enabled && (lists.detailImageTypes.length === 0 || !planOrPicked(detail.mode, detail.count, detail.screenValues))) {
    return false
  }
  const selling = state.sellingPointConversion
  if (selling.enabled) {
    if (!definitions.sellingPointConversion || clampWorkflowCount(selling.count) < 1) return false
    if (!chosen(selling.modelKey, selling.platformId, selling.language, selling.ratio)) return false
  }
  const aPlus = state.amazonAPlus
  if (aPlus.enabled) {
    if (!definitions.amazonAPlus || lists.amazonAPlusModules.length === 0) return false
    if (!planOrPicked(aPlus.mode, aPlus.count, aPlus.moduleValues)) return false
  }
  const video = state.mainProductVideo
  if (video.enabled) {
    if (!definitions.mainProductVideo || lists.mainVideoTypes.length === 0 || video.shots.length === 0) return false
  }
  const spoken = state.spokenCommerceVideo
  if (spoken.enabled) {
    if (!definitions.spokenCommerceVideo || context.spokenDurationOptionCount === 0) return false
    const picked = [spoken.modelKey, spoken.gender, spoken.skinTone, spoken.ageStage, spoken.race, spoken.language]
    if (!chosen(...picked, spoken.resolution, spoken.ratio)) return false
  }
  return true
}
