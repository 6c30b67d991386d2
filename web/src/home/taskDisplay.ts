// How a task's input, output, progress and files are shown, shared by the top
// bar, the records view and the library views.
import { translate } from '../shared/i18n'
import { isImagePath } from '../shared/commands/tasks'
import { assetUrlToPath, cleanWindowsPath, taskOutputPath } from '../shared/commands/taskOutput'
import type { Task } from '../shared/commands/types'

export { assetUrlToPath, cleanWindowsPath, isImagePath, taskOutputPath }

type Fields = Record<string, unknown>

function isObject(value: unknown): value is Fields {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function nonBlankText(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined
}

export function isGroupRoot(task: Task): boolean {
  return task.taskRole === 'group_root'
}

export function taskProgressPercent(task: Task): number {
  const progress = typeof task.progress === 'number' && Number.isFinite(task.progress) ? task.progress : 0
  return Math.round(progress * 100)
}

function positiveNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined
}

export function groupSummaryText(task: Task): string {
  if (!isGroupRoot(task)) return ''
  const total = positiveNumber(task.childTotal)
  if (total === undefined) return translate('task.batchSummary.multiFileBatch')
  const success = typeof task.childSuccess === 'number' && Number.isFinite(task.childSuccess) ? task.childSuccess : 0
  const parts = [
    translate('task.batchSummary.totalItems', { count: total }),
    translate('task.batchSummary.successCount', { count: success }),
  ]
  const failed = positiveNumber(task.childFailed)
  if (failed !== undefined) parts.push(translate('task.batchSummary.failedCount', { count: failed }))
  return parts.join(' · ')
}

function outputOf(task: Task): Fields | undefined {
  return isObject(task.output) ? task.output : undefined
}

export function taskOutputCount(task: Task): number {
  const output = outputOf(task)
  if (!output) return 0
  if (typeof output.assetCount === 'number') return output.assetCount
  return Array.isArray(output.assets) ? output.assets.length : 0
}

export function looksLikePath(text: unknown): text is string {
  if (typeof text !== 'string' || text.trim() === '') return false
  return text.includes('/') || text.includes('\\') || /^[A-Za-z]:/.test(text)
}

// A path-like text, or a list whose first entry is one; trimmed.
function pathOfValue(value: unknown): string | undefined {
  const first = Array.isArray(value) ? value[0] : value
  return looksLikePath(first) ? first.trim() : undefined
}

const COLOR_REPLACE_INPUT_KEYS = ['model_display_image', 'source_image', 'image']
const INPUT_KEYS = ['product_image', 'replacement_image', 'model_display_image', 'source_image', 'image']

function modelDisplaySource(value: unknown): unknown {
  let record: unknown = value
  if (typeof value === 'string') {
    try {
      record = JSON.parse(value)
    } catch {
      return undefined
    }
  }
  return isObject(record) ? record.sourceImage : undefined
}

export function taskInputPath(task: Task): string | undefined {
  const input = isObject(task.input) ? task.input : {}
  const keys = task.productType === 'cloud.batch_color_replace' ? COLOR_REPLACE_INPUT_KEYS : INPUT_KEYS
  for (const key of keys) {
    const path = pathOfValue(input[key])
    if (path) return path
  }
  const modelSource = modelDisplaySource(input.model_display)
  if (looksLikePath(modelSource)) return modelSource
  if (looksLikePath(task.filePath)) return task.filePath
  return pathOfValue(input.image)
}

export function taskInputDisplay(task: Task): string {
  const path = taskInputPath(task)
  if (path) return cleanWindowsPath(path)
  if (looksLikePath(task.filePath)) return cleanWindowsPath(task.filePath)
  const input = isObject(task.input) ? task.input : {}
  if (typeof input.image === 'string' && looksLikePath(input.image)) return cleanWindowsPath(input.image)
  if (typeof input.text === 'string') return input.text
  return '-'
}

export function taskPointsShown(task: Task): number {
  if (task.executorType !== 'cloud') return 0
  if (isObject(task.input) && task.input.__cloudPointsDebited === false) return 0
  return typeof task.pointsSpent === 'number' ? task.pointsSpent : 0
}

const SYNCABLE_STATUSES = new Set(['queued', 'running', 'partial_success'])
const SYNCABLE_PROVIDERS = new Set(['fal', 'dmxapi'])

export function isCloudSyncable(task: Task): boolean {
  const output = outputOf(task)
  if (task.executorType !== 'cloud' || !output) return false
  if (!SYNCABLE_STATUSES.has(task.status)) return false
  if (!nonBlankText(output.cloudTaskId)) return false
  const provider = typeof output.provider === 'string' ? output.provider.trim().toLowerCase() : ''
  return SYNCABLE_PROVIDERS.has(provider)
}

const TASK_TIME_FORMAT = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'short', timeStyle: 'short' })

// Always in the zh-CN convention, whatever the interface language.
export function formatTaskTime(unixMs: number | undefined): string {
  if (typeof unixMs !== 'number' || !Number.isFinite(unixMs)) return ''
  return TASK_TIME_FORMAT.format(new Date(unixMs))
}

export function fileNameOf(path: string): string {
  const slashed = path.replace(/\\/g, '/').replace(/\/+$/, '')
  return slashed.slice(slashed.lastIndexOf('/') + 1)
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB']

export function formatByteSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B'
  let size = bytes
  let unit = 0
  while (size >= 1024 && unit < BYTE_UNITS.length - 1) {
    size /= 1024
    unit += 1
  }
  return `${unit === 0 ? size.toFixed(0) : size.toFixed(1)} ${BYTE_UNITS[unit]}`
}
