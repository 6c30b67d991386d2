// The model and scene libraries are one design: what differs between them is
// named here once, beside the pure rules both views share (which form fields
// they show, how a regenerate form is seeded, what is submitted and what
// prices it).
import {
  createModelLibraryItem,
  createSceneLibraryItem,
  deleteModelLibraryItem,
  deleteSceneLibraryItem,
  listModelLibraryItems,
  listSceneLibraryItems,
  regenerateModelLibraryItem,
  regenerateSceneLibraryItem,
} from '../../shared/commands/library'
import type {
  FormValue,
  FormValues,
  GeneratedLibraryItem,
  ProductDefinition,
  TaskFormField,
} from '../../shared/commands/types'
import { defaultFormValues, fieldKind } from '../form/schema'

export type GeneratedLibraryKind = 'model' | 'scene'

export interface GeneratedLibrary {
  kind: GeneratedLibraryKind
  productType: string
  // The prefix of the view's texts; both libraries use the same keys under it.
  texts: 'modelLibrary' | 'sceneLibrary'
  titleKey: string
  loadFailedKey: string
  addKey: string
  deletedKey: string
  // The field on the left of the form, and the rows on its right.
  leftField: string
  rightRows: string[][]
  // The warning beside the title of a new item's dialog, if any.
  createHintKey?: string
  list: () => Promise<GeneratedLibraryItem[]>
  create: (formInput: Record<string, unknown>, accessToken: string) => Promise<void>
  regenerate: (id: string, formInput: Record<string, unknown>, accessToken: string) => Promise<void>
  remove: (id: string) => Promise<void>
}

export const MODEL_LIBRARY: GeneratedLibrary = {
  kind: 'model',
  productType: 'cloud.model_generate',
  texts: 'modelLibrary',
  titleKey: 'nav.modelLibrary',
  loadFailedKey: 'libraries.loadModelFailed',
  addKey: 'modelLibrary.addModel',
  deletedKey: 'modelLibrary.modelDeleted',
  leftField: 'reference_image',
  rightRows: [
    ['model_name', 'model_country'],
    ['model_gender', 'model_skin_tone'],
    ['model_age_stage', 'model_race'],
    ['model_key'],
    ['extra_prompt'],
  ],
  createHintKey: 'modelLibrary.publicFigureHint',
  list: listModelLibraryItems,
  create: createModelLibraryItem,
  regenerate: regenerateModelLibraryItem,
  remove: deleteModelLibraryItem,
}

export const SCENE_LIBRARY: GeneratedLibrary = {
  kind: 'scene',
  productType: 'cloud.scene_generate',
  texts: 'sceneLibrary',
  titleKey: 'nav.sceneLibrary',
  loadFailedKey: 'libraries.loadSceneFailed',
  addKey: 'sceneLibrary.addScene',
  deletedKey: 'sceneLibrary.sceneDeleted',
  leftField: 'reference_image',
  rightRows: [['scene_name'], ['model_key'], ['extra_prompt']],
  list: listSceneLibraryItems,
  create: createSceneLibraryItem,
  regenerate: regenerateSceneLibraryItem,
  remove: deleteSceneLibraryItem,
}

// The native side names the file and picks the folder itself.
const NATIVE_KEYS = new Set(['custom_base_name', 'output_dir'])

export function viewFields(definition: ProductDefinition | null | undefined): TaskFormField[] {
  const fields = definition?.form?.fields
  if (!Array.isArray(fields)) return []
  return fields.filter((field) => typeof field?.key === 'string' && !NATIVE_KEYS.has(field.key))
}

export interface FormLayout {
  left: TaskFormField | undefined
  rows: TaskFormField[][]
}

// The shown fields in their places; a key the definition lacks is left out,
// and a row left empty goes with it.
export function formLayout(library: GeneratedLibrary, fields: TaskFormField[]): FormLayout {
  const byKey = new Map(fields.map((field) => [field.key, field]))
  const rows = library.rightRows
    .map((row) => row.map((key) => byKey.get(key)).filter((field): field is TaskFormField => field !== undefined))
    .filter((row) => row.length > 0)
  return { left: byKey.get(library.leftField), rows }
}

function isStoredFormValue(value: unknown): value is FormValue {
  if (typeof value === 'string' || typeof value === 'boolean') return true
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string')
}

// A regenerate form: the definition's defaults, overlaid with the values the
// item was last generated with. Only texts, booleans and lists are taken, so
// a field the stored input lacks (or holds in another shape) keeps its
// default.
export function regenerateFormValues(
  definition: ProductDefinition | null | undefined,
  item: Pick<GeneratedLibraryItem, 'formInput'>,
): FormValues {
  const values = defaultFormValues(definition)
  const stored = item.formInput
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return values
  for (const field of viewFields(definition)) {
    const value = (stored as Record<string, unknown>)[field.key]
    if (isStoredFormValue(value)) values[field.key] = Array.isArray(value) ? [...value] : value
  }
  return values
}

// What a create or regenerate request sends: every field of the view, lists
// as they are, texts trimmed, other values as they are.
export function submittedFormInput(fields: TaskFormField[], values: FormValues): Record<string, unknown> {
  const input: Record<string, unknown> = {}
  for (const field of fields) {
    const value = values[field.key]
    input[field.key] = typeof value === 'string' ? value.trim() : value
  }
  return input
}

const UNPRICED_KINDS = new Set(['taskfile', 'image_select', 'imageselect'])

// The values the points rule reads: the view's non-file fields with a
// non-empty trimmed text, a number or a boolean.
export function pointsValues(fields: TaskFormField[], values: FormValues): Record<string, unknown> {
  const priced: Record<string, unknown> = {}
  for (const field of fields) {
    if (UNPRICED_KINDS.has(fieldKind(field))) continue
    const value: unknown = values[field.key]
    if (typeof value === 'string') {
      const text = value.trim()
      if (text !== '') priced[field.key] = text
    } else if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') {
      priced[field.key] = value
    }
  }
  return priced
}

export function modelKeyOf(values: FormValues): string {
  const key = values.model_key
  return typeof key === 'string' ? key.trim() : ''
}

export const isGenerating = (item: Pick<GeneratedLibraryItem, 'status'>) => item.status === 'generating'

// An imported scene was never generated, so there is nothing to regenerate.
export function canRegenerate(library: GeneratedLibrary, item: GeneratedLibraryItem): boolean {
  if (item.status !== 'success') return false
  return library.kind !== 'scene' || item.imported !== true
}

const FINISHED_TASK = new Set(['success', 'failed', 'canceled'])
export const isFinishedTaskStatus = (status: unknown) => typeof status === 'string' && FINISHED_TASK.has(status)

export function trimmedPath(path: unknown): string {
  return typeof path === 'string' ? path.trim() : ''
}
