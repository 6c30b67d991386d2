// How every screen reads a product's catalog definition and its task form:
// option lists, defaults, emptiness, the batch split, the task count and the
// credits estimate. Pure functions of a definition and a form-value map.
import type {
  FormValue,
  FormValues,
  ProductDefinition,
  ProductPointsRuleRow,
  TaskFormField,
} from '../../shared/commands/types'

export interface FieldOption {
  label: string
  value: string
}

export const DEFAULT_PALETTE_LIMIT = 50

type Values = Record<string, unknown>

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

function nonBlankText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined
  const trimmed = value.trim()
  return trimmed === '' ? undefined : trimmed
}

export function fieldKind(field: Pick<TaskFormField, 'type'>): string {
  return typeof field.type === 'string' ? field.type.trim().toLowerCase() : ''
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value
  if (isFiniteNumber(value)) return String(value)
  return ''
}

function normaliseOption(entry: unknown): FieldOption | undefined {
  if (typeof entry === 'string') {
    const text = entry.trim()
    return text === '' ? undefined : { label: text, value: text }
  }
  if (!isRecord(entry)) return undefined
  const label = textOf(entry.label ?? entry.name).trim()
  const value = textOf(entry.value ?? entry.id ?? entry.label ?? entry.name).trim()
  if (label === '' || value === '') return undefined
  return { label, value }
}

function normaliseOptions(list: unknown): FieldOption[] {
  if (!Array.isArray(list)) return []
  return list.map(normaliseOption).filter((option): option is FieldOption => option !== undefined)
}

function dependsOnKey(field: TaskFormField): string | undefined {
  return nonBlankText(field.dependsOn)
}

export function resolveFieldOptions(field: TaskFormField, values?: Values): FieldOption[] {
  const dependsOn = dependsOnKey(field)
  if (dependsOn !== undefined && isRecord(field.optionsByModel) && values !== undefined) {
    const selector = textOf(values[dependsOn]).trim()
    if (selector === '') return []
    return normaliseOptions(field.optionsByModel[selector])
  }
  return normaliseOptions(field.options)
}

export function fieldOptionsByKey(definition: ProductDefinition | null | undefined, key: string, values?: Values) {
  const field = definition?.form?.fields?.find((candidate) => candidate.key === key)
  return field ? resolveFieldOptions(field, values) : []
}

export function fieldDefaultValue(field: TaskFormField, values: Values): string | undefined {
  const dependsOn = dependsOnKey(field)
  if (dependsOn !== undefined && isRecord(field.defaultByModel)) {
    const selector = textOf(values[dependsOn]).trim()
    if (selector !== '') {
      const byModel = nonBlankText(field.defaultByModel[selector])
      if (byModel !== undefined) return byModel
    }
  }
  const own = nonBlankText(field.default)
  if (own !== undefined) return own
  if (isFiniteNumber(field.default)) return String(field.default)
  return undefined
}

export function pickOptionValue(field: TaskFormField, options: FieldOption[], current: string, values: Values): string {
  if (options.length === 0) return ''
  const offered = (value: string | undefined) => value !== undefined && options.some((option) => option.value === value)
  if (offered(current)) return current
  const fallback = fieldDefaultValue(field, values)
  if (offered(fallback)) return fallback as string
  return options[0].value
}

function isListField(field: TaskFormField): boolean {
  const kind = fieldKind(field)
  if (kind === 'checkbox' || kind === 'taskfile' || kind === 'color_palette' || kind === 'multi_select') return true
  return (kind === 'image_select' || kind === 'imageselect') && field.multiple === true
}

export function emptyFieldValue(field: TaskFormField): FormValue {
  const kind = fieldKind(field)
  if (isListField(field)) return []
  if (kind === 'directory_path') return field.onlyCustomDirectory ? '' : '0'
  if (kind === 'switch') return false
  return ''
}

const TRUE_TEXTS = ['true', '1', 'yes']
const FALSE_TEXTS = ['false', '0', 'no']

export function coerceFieldDefault(field: TaskFormField): FormValue | undefined {
  const kind = fieldKind(field)
  const value = field.default
  if (isListField(field)) {
    if (Array.isArray(value)) return value.filter((entry): entry is string => typeof entry === 'string')
    const text = nonBlankText(value)
    return text !== undefined ? [text] : undefined
  }
  if (kind === 'number' || kind === 'float' || kind === 'int') {
    if (isFiniteNumber(value)) return String(value)
    return typeof value === 'string' ? value : undefined
  }
  if (kind === 'directory_path') {
    if (typeof value === 'string') return value
    if (value === 0 || value === 1) return String(value)
    return undefined
  }
  if (kind === 'switch') {
    if (typeof value === 'boolean') return value
    if (typeof value === 'string') {
      const text = value.trim().toLowerCase()
      if (TRUE_TEXTS.includes(text)) return true
      if (FALSE_TEXTS.includes(text)) return false
      return undefined
    }
    if (isFiniteNumber(value)) return value !== 0
    return undefined
  }
  if (typeof value === 'boolean') return value ? 'true' : ''
  if (isFiniteNumber(value)) return String(value)
  if (typeof value === 'string') return value
  return undefined
}

function isChoiceField(field: TaskFormField): boolean {
  const kind = fieldKind(field)
  return kind === 'select' || kind === 'radio'
}

function fieldsOf(definition: ProductDefinition | null | undefined): TaskFormField[] {
  const fields = definition?.form?.fields
  return Array.isArray(fields) ? fields : []
}

export function defaultFormValues(definition: ProductDefinition | null | undefined): FormValues {
  const values: FormValues = {}
  const fields = fieldsOf(definition)
  for (const field of fields) values[field.key] = coerceFieldDefault(field) ?? emptyFieldValue(field)
  for (const field of fields) {
    if (!isChoiceField(field) || dependsOnKey(field) === undefined) continue
    const options = resolveFieldOptions(field, values)
    if (options.length === 0) continue
    values[field.key] = pickOptionValue(field, options, textOf(values[field.key]).trim(), values)
  }
  return values
}

export function applyFieldChange(fields: TaskFormField[], values: FormValues, key: string, next: FormValue): FormValues {
  const changed: FormValues = { ...values, [key]: next }
  for (const field of fields) {
    if (!isChoiceField(field) || dependsOnKey(field) !== key) continue
    const options = resolveFieldOptions(field, changed)
    if (options.length === 0) continue
    changed[field.key] = pickOptionValue(field, options, textOf(changed[field.key]).trim(), changed)
  }
  return changed
}

export interface BrushMaskValue {
  sourceImage: string
  maskImage: string
}

export function parseBrushMaskValue(value: unknown): BrushMaskValue | undefined {
  let record: unknown = value
  if (typeof value === 'string') {
    try {
      record = JSON.parse(value)
    } catch {
      return undefined
    }
  }
  if (!isRecord(record)) return undefined
  const sourceImage = nonBlankText(record.sourceImage)
  if (sourceImage === undefined) return undefined
  return { sourceImage, maskImage: typeof record.maskImage === 'string' ? record.maskImage.trim() : '' }
}

export function isBrushMaskComplete(value: unknown): boolean {
  const mask = parseBrushMaskValue(value)
  return mask !== undefined && mask.maskImage !== ''
}

export function parseColorPalette(value: unknown, limit = DEFAULT_PALETTE_LIMIT): string[] {
  let entries: unknown[]
  if (Array.isArray(value)) entries = value
  else if (typeof value === 'string') entries = value.split(/[,，\s]+/)
  else return []
  const colours: string[] = []
  for (const entry of entries) {
    if (colours.length >= limit) break
    if (typeof entry !== 'string') continue
    const trimmed = entry.trim()
    if (trimmed === '') continue
    const prefixed = trimmed.startsWith('#') ? trimmed : `#${trimmed}`
    if (!/^#[0-9a-fA-F]{6}$/.test(prefixed)) continue
    const colour = prefixed.toLowerCase()
    if (!colours.includes(colour)) colours.push(colour)
  }
  return colours
}

// The colour limit of a palette field: its own positive maxCount, at most 50.
export function paletteLimitOf(field: TaskFormField | undefined): number {
  const count = field?.maxCount
  if (isFiniteNumber(count) && count > 0) return Math.min(DEFAULT_PALETTE_LIMIT, Math.floor(count))
  return DEFAULT_PALETTE_LIMIT
}

export function isFieldValueMissing(field: TaskFormField, value: unknown): boolean {
  const kind = fieldKind(field)
  if (kind === 'brush_mask_canvas') return !isBrushMaskComplete(value)
  if (kind === 'color_palette') return parseColorPalette(value, paletteLimitOf(field)).length === 0
  if (kind === 'switch') {
    if (value === undefined || value === null) return field.required === true
    return field.required === true && !(value === true || value === 'true' || value === '1')
  }
  if (value === undefined || value === null) return true
  if (Array.isArray(value)) return value.length === 0
  if (typeof value === 'boolean') return field.required === true && !value
  return String(value).trim() === ''
}

export interface BatchSplit {
  sourceField: string
  inputField: string
  paths: string[]
}

export function pathsOf(value: unknown): string[] {
  if (Array.isArray(value)) {
    return value
      .filter((entry): entry is string => typeof entry === 'string')
      .map((entry) => entry.trim())
      .filter((entry) => entry !== '')
  }
  const single = nonBlankText(value)
  return single !== undefined ? [single] : []
}

export function batchSplitOf(definition: ProductDefinition | null | undefined, values: Values): BatchSplit | undefined {
  const policy = definition?.batchPolicy
  if (!policy || policy.enabled !== true || policy.splitMode !== 'per_file') return undefined
  const source = nonBlankText(policy.sourceField) ?? nonBlankText(policy.inputField)
  const input = nonBlankText(policy.inputField) ?? nonBlankText(policy.sourceField)
  if (source === undefined || input === undefined) return undefined
  return { sourceField: source, inputField: input, paths: pathsOf(values[source]) }
}

export const BATCH_COLOR_REPLACE = 'cloud.batch_color_replace'
export const BATCH_VARIANT_REPLACE = 'cloud.batch_variant_replace'
export const VIDEO_PRE_ANALYSIS = 'cloud.video_product_replace_pre_analysis'

export function countTasksForSubmit(definition: ProductDefinition | null | undefined, values: Values): number {
  if (!definition || definition.executionMode !== 'cloud') return 1
  if (definition.productType === BATCH_COLOR_REPLACE) {
    const field = fieldsOf(definition).find((candidate) => candidate.key === 'color_palette')
    return Math.max(1, parseColorPalette(values.color_palette, paletteLimitOf(field)).length)
  }
  const split = batchSplitOf(definition, values)
  return split ? Math.max(1, split.paths.length) : 1
}

function numberOf(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') return Number(value.trim())
  return Number.NaN
}

export function pointsFactor(table: Record<string, unknown>, value: unknown): number {
  if (table.__multiplyByIntegerValue === true) {
    const count = numberOf(value)
    return Number.isFinite(count) && count >= 1 ? Math.min(15, Math.floor(count)) : 1
  }
  const candidates: string[] = []
  if (isFiniteNumber(value)) candidates.push(String(value), String(Math.round(value)))
  else if (typeof value === 'boolean') candidates.push(value ? 'true' : 'false')
  else if (value !== undefined && value !== null) candidates.push(String(value))
  for (const candidate of candidates) {
    if (!Object.prototype.hasOwnProperty.call(table, candidate)) continue
    const factor = numberOf(table[candidate])
    if (Number.isFinite(factor) && factor > 0) return factor
  }
  return 1
}

function findPointsRule(rules: ProductPointsRuleRow[], productType: string, modelKey: string) {
  const ofProduct = rules.filter((rule) => typeof rule?.productType === 'string' && rule.productType.trim() === productType)
  const keyOf = (rule: ProductPointsRuleRow) => (typeof rule.modelKey === 'string' ? rule.modelKey : '')
  const model = modelKey.trim()
  return ofProduct.find((rule) => keyOf(rule) === model) ?? ofProduct.find((rule) => keyOf(rule) === '')
}

// The credits of one task, or undefined when the catalog gives no usable
// cost: a missing estimate must not pass for a free run. A cost of 0 is a
// free product.
export function estimatePointsPerTaskOrNone(
  rules: unknown[],
  productType: string,
  modelKey: string,
  values: Values,
): number | undefined {
  const rule = findPointsRule(rules as ProductPointsRuleRow[], productType, modelKey)
  if (!rule) return undefined
  const base = numberOf(rule.pointsCost)
  if (!Number.isFinite(base) || base < 0) return undefined
  if (base === 0) return 0
  const params = rule.pointsCostParams
  if (!isRecord(params) || Object.keys(params).length === 0) return Math.round(base)
  let factor = 1
  for (const [key, table] of Object.entries(params)) {
    if (isRecord(table)) factor *= pointsFactor(table, values[key])
  }
  return Math.round(base * factor)
}

export function estimatePointsPerTask(rules: unknown[], productType: string, modelKey: string, values: Values): number {
  return estimatePointsPerTaskOrNone(rules, productType, modelKey, values) ?? 0
}

export function completeTaskInput(definition: ProductDefinition | null | undefined, input: Values): Values {
  const completed: Values = { ...input }
  const policy = definition?.outputPolicy
  const directoryField = policy?.enabled === true ? nonBlankText(policy.directoryField) : undefined
  if (directoryField !== undefined && nonBlankText(completed[directoryField]) === undefined) {
    const field = fieldsOf(definition).find((candidate) => candidate.key === directoryField)
    completed[directoryField] = (field && nonBlankText(field.default)) ?? '0'
  }
  if (nonBlankText(completed.model_key) === undefined) {
    const field = fieldsOf(definition).find((candidate) => candidate.key === 'model_key')
    const first = field ? normaliseOptions(field.options)[0] : undefined
    if (first) completed.model_key = first.value
  }
  return completed
}
