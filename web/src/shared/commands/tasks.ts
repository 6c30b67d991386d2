import { call } from './bridge'
import type { Task, TaskFileEntry, TaskGroup, TaskPage, TaskSummaryCounts } from './types'

export const createTask = (productType: string, input: Record<string, unknown>, accessToken: string | null) =>
  call<Task>('create_task', { payload: { productType, input, accessToken } })

export const createTaskGroup = (productType: string, inputs: Record<string, unknown>[], accessToken: string | null) =>
  call<TaskGroup>('create_task_group', { payload: { productType, inputs, accessToken } })

export const getTask = (taskId: string) => call<Task | null>('get_task', { payload: { taskId } })
export const cancelTask = (taskId: string) => call<Task>('cancel_task', { payload: { taskId } })
export const retryTask = (taskId: string) => call<Task>('retry_task', { payload: { taskId } })
export const listTasks = () => call<Task[]>('list_tasks')
export const listTasksRecent = (limit: number) => call<Task[]>('list_tasks_recent', { payload: { limit } })
export const listTaskChildren = (parentId: string) => call<Task[]>('list_task_children', { payload: { parentId } })
export const taskSummaryCounts = () => call<TaskSummaryCounts>('task_summary_counts')

export interface TaskPageQuery {
  page: number
  pageSize: number
  status?: string // "all" or absent: every status
  fromDay?: Date // local calendar day
  toDay?: Date
  fileQuery?: string
}

function localMidnight(day: Date): number {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, 0, 0, 0).getTime()
}

function localEndOfDay(day: Date): number {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999).getTime()
}

export function taskPagePayload(query: TaskPageQuery) {
  const fileQuery = query.fileQuery?.trim()
  return {
    offset: (query.page - 1) * query.pageSize,
    limit: query.pageSize,
    statusFilter: query.status && query.status !== 'all' ? query.status : undefined,
    createdFromMs: query.fromDay ? localMidnight(query.fromDay) : undefined,
    createdToMs: query.toDay ? localEndOfDay(query.toDay) : undefined,
    fileQuery: fileQuery ? fileQuery : undefined,
  }
}

export const listTasksPage = (query: TaskPageQuery) =>
  call<TaskPage>('list_tasks_page', { payload: taskPagePayload(query) })

export const syncCloudTasks = async (): Promise<void> => {
  await call('sync_cloud_tasks')
}

export const syncCloudTasksForPage = async (localTaskIds: string[]): Promise<void> => {
  await call('sync_cloud_tasks_for_page', { payload: { localTaskIds } })
}

// The extensions the top-bar task menu accepts.
export const TASK_MENU_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg']

export const validateTaskFiles = (paths: string[], fileExt: string[], maxFileSize?: number) =>
  call<TaskFileEntry[]>('validate_task_files', { payload: { paths, fileExt, maxFileSize } })

export const scanTaskFilesInDirectory = (directoryPath: string, fileExt: string[], maxFileSize?: number) =>
  call<TaskFileEntry[]>('scan_task_files_in_directory', { payload: { directoryPath, fileExt, maxFileSize } })

// Task file defaults: a limit that is not a number above 0 is 10 MiB.
export const DEFAULT_MAX_FILE_SIZE = 10 * 1024 * 1024
export function effectiveMaxFileSize(limit: unknown): number {
  return typeof limit === 'number' && limit > 0 ? limit : DEFAULT_MAX_FILE_SIZE
}

export const TASK_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg']
export const PICKER_IMAGE_EXTENSIONS = [
  'png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg', 'tif', 'tiff', 'ico', 'heic', 'avif',
]

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf('.')
  return dot >= 0 && TASK_IMAGE_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase())
}
