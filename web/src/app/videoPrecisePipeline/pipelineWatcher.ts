// Completes precise replace chains that were cut off: a pre-analysis task
// whose page was left, or whose application was closed, still gets its
// precise task once it has succeeded. It never shows anything; what fails
// is tried again by the next pass unless its creation was claimed.
import { POLL_INTERVALS_MS, startPoll } from '../../shared/commands/polls'
import { listTasks, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { createPreciseAnalysisTask, type PreciseTaskResult } from './createPreciseAnalysisTask'
import {
  PIPELINE_KEYS,
  isFinalStatus,
  isPipelinePreAnalysisTask,
  isPreciseTaskOf,
  readPipelineContext,
  type PipelineContext,
} from './pipelineKeys'
import { isClaimed, isInFlight, markInFlight, releaseInFlight } from './pipelineStore'
import { waitForTaskEnd } from './waitForTaskEnd'

export interface PipelineWatcherOptions {
  accessToken: string | null | undefined
  // Limits the pass to one product's folder.
  productDirPath?: string
  onFlowBusyChange?: (busy: boolean) => void
  onPreciseTaskCreated?: (result: PreciseTaskResult) => void
  // Stops the waits of the pass (sign-out, a new token, a page left); a
  // creation already started is not cut off.
  signal?: AbortSignal
}

// Folders compare without surrounding blanks, with "/" for "\", and without
// trailing separators.
export function normalFolder(path: unknown): string {
  return typeof path === 'string' ? path.trim().replace(/\\/g, '/').replace(/\/+$/, '') : ''
}

// A pre-analysis task belongs to a product when its continuation names the
// product's folder, or when it was staged in that folder's ".tmp".
export function belongsToProduct(task: Task, context: PipelineContext, productDirPath: string): boolean {
  const folder = normalFolder(productDirPath)
  if (folder === '') return false
  if (normalFolder(context.productOutputDir) === folder) return true
  return normalFolder(task.input?.output_dir) === `${folder}/.tmp`
}

async function handle(task: Task, linked: ReadonlySet<string>, token: string, options: PipelineWatcherOptions): Promise<void> {
  if (linked.has(task.id)) return
  if (isInFlight(task.id) || isClaimed(task.id)) return
  const context = readPipelineContext(task.input)
  if (!context) return
  if (options.productDirPath !== undefined && !belongsToProduct(task, context, options.productDirPath)) return
  markInFlight(task.id)
  options.onFlowBusyChange?.(true)
  try {
    const finished = isFinalStatus(task.status) ? task : await waitForTaskEnd(task.id, { signal: options.signal })
    // A task that vanished meanwhile, or ended other than well, ends here.
    if (!finished || finished.status !== 'success') return
    if (options.signal?.aborted) return
    const result = await createPreciseAnalysisTask(finished, token)
    options.onPreciseTaskCreated?.(result)
  } catch {
    // Silent: the next pass tries again unless the creation was claimed.
  } finally {
    releaseInFlight(task.id)
    options.onFlowBusyChange?.(false)
  }
}

// One pass over the pipeline's pre-analysis tasks, one after the other.
// It never rejects.
export async function runPipelineWatcher(options: PipelineWatcherOptions): Promise<void> {
  const token = (options.accessToken ?? '').trim()
  if (token === '') return
  let tasks: Task[]
  try {
    await syncCloudTasks().catch(() => undefined)
    tasks = (await listTasks()) ?? []
  } catch {
    return
  }
  // The pre-analysis tasks whose precise task the list holds, read once:
  // the list can hold thousands of tasks.
  const linked = new Set<string>()
  for (const task of tasks) {
    const preTaskId = task.input?.[PIPELINE_KEYS.preTaskId]
    if (typeof preTaskId === 'string' && isPreciseTaskOf(task, preTaskId)) linked.add(preTaskId)
  }
  for (const task of tasks.filter(isPipelinePreAnalysisTask)) {
    if (options.signal?.aborted) return
    await handle(task, linked, token, options)
  }
}

// A pass at once and then one every interval, whether or not the previous
// one is still waiting; the store keeps two passes off the same task.
// Stopping it ends the timer and the waits of its passes.
export function startPipelineWatcher(accessToken: string): () => void {
  const stopped = new AbortController()
  const poll = startPoll(
    () => {
      void runPipelineWatcher({ accessToken, signal: stopped.signal })
    },
    { intervalMs: POLL_INTERVALS_MS.videoPreciseWatcher, pauseWhileHidden: false },
  )
  return () => {
    stopped.abort()
    poll.stop()
  }
}
