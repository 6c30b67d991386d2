// Extension lists, size limits and failure texts the file fields share.
import { DEFAULT_MAX_FILE_SIZE, PICKER_IMAGE_EXTENSIONS } from '../../shared/commands/tasks'
import type { FormValue, TaskFormField } from '../../shared/commands/types'

// Trimmed, without a leading dot, lower-cased, empties dropped.
export function normaliseExtensions(list: unknown): string[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((entry): entry is string => typeof entry === 'string')
    .map((entry) => entry.trim().replace(/^\./, '').toLowerCase())
    .filter((entry) => entry !== '')
}

export function imageExtensionsOf(field: TaskFormField): string[] {
  const own = normaliseExtensions(field.fileExt)
  return own.length > 0 ? own : [...PICKER_IMAGE_EXTENSIONS]
}

export function imageSizeLimitOf(field: TaskFormField): number {
  return typeof field.maxFileSize === 'number' && field.maxFileSize > 0 ? field.maxFileSize : DEFAULT_MAX_FILE_SIZE
}

// floor(maxCount) when positive, else the fallback.
export function countLimitOf(field: TaskFormField, fallback: number): number {
  return typeof field.maxCount === 'number' && field.maxCount >= 1 ? Math.floor(field.maxCount) : fallback
}

export function dottedList(extensions: string[]): string {
  return extensions.map((extension) => `.${extension}`).join(', ')
}

// The message of an error raised inside the page; a command's refusal
// reaches the page as a plain text and takes the fallback.
export function pageErrorMessage(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message.trim() !== '') return failure.message
  return fallback
}

// What the open dialog answered, as a list; null (cancelled) is none.
export function chosenPaths(answer: string | string[] | null | undefined): string[] {
  if (answer === null || answer === undefined) return []
  const list = Array.isArray(answer) ? answer : [answer]
  return list.filter((entry) => typeof entry === 'string' && entry.trim() !== '')
}

export function listValue(value: FormValue | undefined): string[] {
  if (Array.isArray(value)) return value.filter((entry) => typeof entry === 'string')
  if (typeof value === 'string' && value.trim() !== '') return [value]
  return []
}

export function textValue(value: FormValue | undefined): string {
  return typeof value === 'string' ? value : ''
}

export function fieldLabel(field: TaskFormField): string {
  return typeof field.label === 'string' && field.label.trim() !== '' ? field.label : field.key
}

// A stable element id for a field's control.
export function fieldControlId(formId: string, key: string): string {
  return `${formId}-${key.replace(/[^A-Za-z0-9_-]/g, '_')}`
}
