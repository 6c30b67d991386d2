// How the same-style dialogs read a reference and an inspiration's presets,
// and turn their form into task inputs. Pure functions: the dialogs only
// render them and call the commands.
import { setReferenceMedia, isRemote } from '../../shared/commands/composite'
import type { FormValues, ProductDefinition, ProductPointsRuleRow, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { fieldLabel } from '../form/fileRules'
import { extensionOf, stemOf } from '../form/pathParts'
import {
  completeTaskInput,
  defaultFormValues,
  estimatePointsPerTask,
  fieldOptionsByKey,
  isFieldValueMissing,
  resolveFieldOptions,
} from '../form/schema'
import { perFileInputs } from '../tools/batchInputs'
import { normalizeFormValues, type TaskInput } from '../tools/taskInput'
import type { SameStyleImageSet, SameStyleReference, SameStyleWorkspaceContext } from './sameStyleTypes'

const LIST_SEPARATOR = '@@'

export type PresetValues = Record<string, string>

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

export function splitPresetList(text: unknown): string[] {
  if (typeof text !== 'string') return []
  return text
    .split(LIST_SEPARATOR)
    .map((part) => part.trim())
    .filter((part) => part !== '')
}

// The parts at their positions, empty ones kept: the i-th prompt and
// configuration of an image set belong to its i-th picture, and dropping an
// empty one would hand every later picture its neighbour's.
function positionalParts(text: unknown): string[] {
  if (typeof text !== 'string' || text.trim() === '') return []
  return text.split(LIST_SEPARATOR).map((part) => part.trim())
}

// A JSON object's non-blank texts (trimmed) and its numbers and booleans as
// text; anything else — another JSON value, an array, no kept value — is none.
export function parsePresetConfig(text: unknown): PresetValues | undefined {
  if (typeof text !== 'string' || text.trim() === '') return undefined
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return undefined
  }
  if (!isRecord(parsed)) return undefined
  const kept: PresetValues = {}
  for (const [key, value] of Object.entries(parsed)) {
    if (typeof value === 'string') {
      if (value.trim() !== '') kept[key] = value.trim()
    } else if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') {
      kept[key] = String(value)
    }
  }
  return Object.keys(kept).length > 0 ? kept : undefined
}

// The image and video dialogs take one configuration; a list of them (an
// image set's) does not apply.
export function singlePresetConfig(text: unknown): PresetValues | undefined {
  if (typeof text !== 'string' || text.trim() === '' || text.includes(LIST_SEPARATOR)) return undefined
  return parsePresetConfig(text)
}

// An image set's configurations as one: the first non-empty value of each
// key; the ratio stays with each picture.
export function mergedPresetConfig(text: unknown): PresetValues | undefined {
  const parts = splitPresetList(text)
  if (parts.length === 0) return singlePresetConfig(text)
  const merged: PresetValues = {}
  for (const part of parts) {
    const config = parsePresetConfig(part)
    if (!config) continue
    for (const [key, value] of Object.entries(config)) {
      if (key === 'image_ratio' || key in merged) continue
      merged[key] = value
    }
  }
  return Object.keys(merged).length > 0 ? merged : undefined
}

export function overlayPresetValues(values: FormValues, config: PresetValues | undefined): FormValues {
  if (!config) return values
  const overlaid: FormValues = { ...values }
  for (const [key, value] of Object.entries(config)) {
    if (value !== '' && key in overlaid) overlaid[key] = value
  }
  return overlaid
}

export function sameStyleBaseName(productImagePath: string, name: string): string {
  const stem = stemOf(productImagePath.trim()).trim()
  const product = stem !== '' ? stem : translate('inspirationPage.productImageFallback')
  const reference = name.trim() !== '' ? name.trim() : translate('inspirationPage.inspirationFallback')
  return `${product}_${translate('inspirationPage.sameStyleFileStem')}_${reference}`
}

export interface ImageSetEntry {
  index: number
  mediaUrl: string
  prompt: string
  imageRatio: string
  selected: boolean
}

export function imageSetEntries(item: SameStyleImageSet): ImageSetEntry[] {
  const prompts = positionalParts(item.presetPrompt)
  const configs = positionalParts(item.presetConfig)
  return splitPresetList(item.mediaUrl).map((mediaUrl, position) => ({
    index: position + 1,
    mediaUrl,
    prompt: prompts[position] ?? '',
    imageRatio: parsePresetConfig(configs[position])?.image_ratio ?? '',
    selected: true,
  }))
}

function fieldsOf(definition: ProductDefinition | undefined): TaskFormField[] {
  const fields = definition?.form?.fields
  return Array.isArray(fields) ? fields : []
}

export function defaultImageRatio(definition: ProductDefinition | undefined): string {
  const field = fieldsOf(definition).find((candidate) => candidate.key === 'image_ratio')
  if (!field) return '1:1'
  if (typeof field.default === 'string' && field.default.trim() !== '') return field.default.trim()
  return resolveFieldOptions(field)[0]?.value ?? '1:1'
}

// ---- References -------------------------------------------------------------

const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm']

// A video by its record or by its file: a clip.MOV recorded as an image is
// still a video, as the asset library counts it.
export function isVideoReference(reference: Pick<SameStyleReference, 'mediaType' | 'filePath'>): boolean {
  if (reference.mediaType === 'video') return true
  const path = reference.filePath.trim()
  const name = isRemote(path) ? remotePathOf(path) : path
  return VIDEO_EXTENSIONS.includes(extensionOf(name))
}

function remotePathOf(address: string): string {
  try {
    return new URL(address).pathname
  } catch {
    return address
  }
}

// ---- The dialogs' kinds -------------------------------------------------------

export type ReferenceKind = 'image' | 'video'

export const FIELD_KEYS: Record<ReferenceKind | 'imageSet', readonly string[]> = {
  image: ['image', 'generation_language', 'model_key', 'image_ratio', 'prompt', 'custom_base_name', 'output_dir'],
  video: ['image', 'generation_language', 'model_key', 'resolution', 'ratio', 'duration', 'prompt', 'custom_base_name', 'output_dir'],
  imageSet: ['image', 'generation_language', 'model_key', 'output_dir'],
}

// Fields that a workspace fixes and so does not show.
const WORKSPACE_FIXED = ['image', 'output_dir', 'custom_base_name']

export function keyedFields(definition: ProductDefinition | undefined, keys: readonly string[]): TaskFormField[] {
  return fieldsOf(definition).filter((field) => keys.includes(field.key))
}

export function shownReferenceFields(
  definition: ProductDefinition | undefined,
  kind: ReferenceKind,
  workspace: SameStyleWorkspaceContext | undefined,
): TaskFormField[] {
  const fields = keyedFields(definition, FIELD_KEYS[kind])
  return workspace ? fields.filter((field) => !WORKSPACE_FIXED.includes(field.key)) : fields
}

// The image-set dialog's form: the folder field has a place of its own below
// the entries.
export function shownImageSetFields(
  definition: ProductDefinition | undefined,
  workspace: SameStyleWorkspaceContext | undefined,
): TaskFormField[] {
  return keyedFields(definition, ['image', 'generation_language', 'model_key']).filter(
    (field) => !(workspace && field.key === 'image'),
  )
}

export function imageSetFolderField(
  definition: ProductDefinition | undefined,
  workspace: SameStyleWorkspaceContext | undefined,
): TaskFormField | undefined {
  if (workspace) return undefined
  return fieldsOf(definition).find((field) => field.key === 'output_dir')
}

function withWorkspace(values: FormValues, workspace: SameStyleWorkspaceContext | undefined): FormValues {
  if (!workspace) return values
  return { ...values, image: [workspace.productImagePath], output_dir: workspace.outputDir }
}

function defaultsWithout(definition: ProductDefinition, key: string): FormValues {
  const values = defaultFormValues(definition)
  delete values[key]
  return values
}

// The values a reference dialog opens with.
export function initialReferenceValues(
  definition: ProductDefinition,
  kind: ReferenceKind,
  reference: SameStyleReference,
  presetConfig: string | undefined,
  workspace: SameStyleWorkspaceContext | undefined,
): FormValues {
  let values = defaultsWithout(definition, kind === 'video' ? 'reference_video' : 'reference_image')
  const prompt = trimmed(reference.reusePrompt)
  if (prompt !== '') values.prompt = prompt
  values = overlayPresetValues(values, singlePresetConfig(presetConfig))
  return withWorkspace(values, workspace)
}

export function initialImageSetValues(
  definition: ProductDefinition,
  item: SameStyleImageSet,
  workspace: SameStyleWorkspaceContext | undefined,
): FormValues {
  return withWorkspace(overlayPresetValues(defaultFormValues(definition), mergedPresetConfig(item.presetConfig)), workspace)
}

export function initialImageSetEntries(definition: ProductDefinition, item: SameStyleImageSet): ImageSetEntry[] {
  const ratio = defaultImageRatio(definition)
  return imageSetEntries(item).map((entry) => (entry.imageRatio === '' ? { ...entry, imageRatio: ratio } : entry))
}

// ---- Points -------------------------------------------------------------------

export interface SameStyleEstimate {
  perTask: number
  units: number
  total: number
}

export function modelKeyOf(definition: ProductDefinition, values: FormValues): string {
  const chosen = trimmed(values.model_key)
  if (chosen !== '') return chosen
  return fieldOptionsByKey(definition, 'model_key', values)[0]?.value ?? ''
}

export function sameStyleEstimate(
  definition: ProductDefinition,
  values: FormValues,
  pointsRules: ProductPointsRuleRow[],
  units: number,
): SameStyleEstimate {
  const perTask = estimatePointsPerTask(pointsRules, definition.productType, modelKeyOf(definition, values), values)
  return { perTask, units, total: perTask * units }
}

// "Estimated cost: …", with the sum when there is more than one task; none
// for a free run.
export function estimateText(estimate: SameStyleEstimate): string {
  if (!(estimate.total > 0)) return ''
  const units =
    estimate.units > 1
      ? translate('inspirationPage.pointsEstimateUnits', { units: estimate.units, perTask: estimate.perTask })
      : ''
  return `${translate('inspirationPage.pointsEstimate', { total: estimate.total })}${units}`
}

// ---- Checks -------------------------------------------------------------------

const REFERENCE_TEXTS: Record<ReferenceKind, { wrongKind: string; invalidPath: string }> = {
  image: {
    wrongKind: 'inspirationPage.videoNotSupportedForImageSameStyle',
    invalidPath: 'inspirationPage.invalidReferenceImagePath',
  },
  video: {
    wrongKind: 'inspirationPage.videoOnlyForVideoSameStyle',
    invalidPath: 'inspirationPage.invalidReferenceVideoPath',
  },
}

function missingShownField(fields: TaskFormField[], values: FormValues): string | undefined {
  const missing = fields.find((field) => field.required === true && isFieldValueMissing(field, values[field.key]))
  return missing ? translate('inspirationPage.fillFieldRequired', { label: fieldLabel(missing) }) : undefined
}

function workspaceRefusal(workspace: SameStyleWorkspaceContext | undefined): string | undefined {
  if (!workspace) return undefined
  if (workspace.productImagePath.trim() === '') return translate('inspirationPage.missingBaseImage')
  if (workspace.outputDir.trim() === '') return translate('inspirationPage.invalidProductDir')
  return undefined
}

function pointsRefusal(estimate: SameStyleEstimate, balance: number | undefined): string | undefined {
  const available = typeof balance === 'number' && Number.isFinite(balance) ? balance : 0
  if (estimate.total <= available) return undefined
  return translate('inspirationPage.pointsInsufficient', {
    total: estimate.total,
    units: estimate.units,
    perTask: estimate.perTask,
    balance: available,
  })
}

export interface ReferenceCheck {
  kind: ReferenceKind
  definition: ProductDefinition | undefined
  reference: SameStyleReference | null
  accessToken: string | undefined
  shownFields: TaskFormField[]
  values: FormValues
  workspace: SameStyleWorkspaceContext | undefined
  estimate: SameStyleEstimate
  pointsBalance: number | undefined
}

// The first refusal before the product's readiness is asked, if any.
export function referenceRefusal(check: ReferenceCheck): string | undefined {
  const { kind, definition, reference } = check
  if (!definition || !reference) return translate('inspirationPage.definitionNotLoaded')
  if (isVideoReference(reference) !== (kind === 'video')) return translate(REFERENCE_TEXTS[kind].wrongKind)
  if (trimmed(check.accessToken) === '') return translate('inspirationPage.loginRequiredCreate')
  if (reference.filePath.trim() === '') return translate(REFERENCE_TEXTS[kind].invalidPath)
  return (
    missingShownField(check.shownFields, check.values) ??
    workspaceRefusal(check.workspace) ??
    pointsRefusal(check.estimate, check.pointsBalance)
  )
}

export interface ImageSetCheck {
  definition: ProductDefinition | undefined
  item: SameStyleImageSet | null
  accessToken: string | undefined
  shownFields: TaskFormField[]
  values: FormValues
  entries: ImageSetEntry[]
  productImages: string[]
  workspace: SameStyleWorkspaceContext | undefined
  estimate: SameStyleEstimate
  pointsBalance: number | undefined
}

export function imageSetRefusal(check: ImageSetCheck): string | undefined {
  if (!check.definition || !check.item) return translate('inspirationPage.definitionNotLoaded')
  if (trimmed(check.accessToken) === '') return translate('inspirationPage.loginRequiredCreate')
  const early = missingShownField(check.shownFields, check.values) ?? workspaceRefusal(check.workspace)
  if (early) return early
  if (check.productImages.length === 0) {
    return translate(check.workspace ? 'inspirationPage.missingBaseImage' : 'inspirationPage.selectAtLeastOneProduct')
  }
  const selected = check.entries.filter((entry) => entry.selected)
  if (selected.length === 0) return translate('inspirationPage.selectAtLeastOneSetImage')
  for (const entry of selected) {
    if (entry.prompt.trim() === '') return translate('inspirationPage.entryPromptRequired', { index: entry.index })
    if (entry.imageRatio.trim() === '') return translate('inspirationPage.entryRatioRequired', { index: entry.index })
  }
  return pointsRefusal(check.estimate, check.pointsBalance)
}

// ---- Inputs -------------------------------------------------------------------

export function referenceTaskInput(
  definition: ProductDefinition,
  kind: ReferenceKind,
  values: FormValues,
  reference: SameStyleReference,
  workspace: SameStyleWorkspaceContext | undefined,
): TaskInput {
  const input = normalizeFormValues(keyedFields(definition, FIELD_KEYS[kind]), values)
  setReferenceMedia(input, kind, reference.filePath)
  const completed = completeTaskInput(definition, input)
  if (!workspace) return completed
  const productImage = workspace.productImagePath.trim()
  return {
    ...completed,
    image: productImage,
    output_dir: workspace.outputDir.trim(),
    custom_base_name: sameStyleBaseName(productImage, reference.name),
  }
}

// The inputs of one submission: one per product image when the product
// splits its batch per file, each with the reference set again in case the
// split rewrote it; inside a workspace always one.
export function referenceTaskInputs(
  definition: ProductDefinition,
  kind: ReferenceKind,
  values: FormValues,
  reference: SameStyleReference,
  workspace: SameStyleWorkspaceContext | undefined,
): TaskInput[] {
  const input = referenceTaskInput(definition, kind, values, reference, workspace)
  if (workspace) return [input]
  return perFileInputs(definition, input).map((one) => {
    setReferenceMedia(one, kind, reference.filePath)
    return one
  })
}

// The product images of an image-set submission: the workspace's one, else
// the form's list.
export function imageSetProductImages(values: FormValues, workspace: SameStyleWorkspaceContext | undefined): string[] {
  if (workspace) {
    const image = workspace.productImagePath.trim()
    return image === '' ? [] : [image]
  }
  const value = values.image
  const list = Array.isArray(value) ? value : [value]
  return list.map(trimmed).filter((path) => path !== '')
}

// One input per product image (outer) and selected entry (inner).
export function imageSetTaskInputs(
  definition: ProductDefinition,
  item: SameStyleImageSet,
  values: FormValues,
  entries: ImageSetEntry[],
  workspace: SameStyleWorkspaceContext | undefined,
): TaskInput[] {
  const baseFields = keyedFields(definition, FIELD_KEYS.imageSet).filter(
    (field) => field.key !== 'image' && !(workspace && field.key === 'output_dir'),
  )
  const base = normalizeFormValues(baseFields, values)
  if (workspace) base.output_dir = workspace.outputDir.trim()
  const setName = item.name.trim()
  const inputs: TaskInput[] = []
  for (const productImage of imageSetProductImages(values, workspace)) {
    for (const entry of entries.filter((candidate) => candidate.selected)) {
      const input: TaskInput = {
        ...base,
        image: productImage,
        prompt: entry.prompt.trim(),
        image_ratio: entry.imageRatio.trim(),
        custom_base_name: `${sameStyleBaseName(productImage, setName)}_${entry.index}`,
      }
      setReferenceMedia(input, 'image', entry.mediaUrl)
      inputs.push(completeTaskInput(definition, input))
    }
  }
  return inputs
}
