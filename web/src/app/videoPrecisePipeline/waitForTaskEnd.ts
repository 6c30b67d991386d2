// Waits for a task to reach a final status, asking the native side to bring
// cloud tasks up to date before every look.
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { getTask, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { isFinalStatus } from './pipelineKeys'

export interface WaitOptions {
  intervalMs?: number
  // Ends the wait with the signal's reason, e.g. when the user signs out.
  signal?: AbortSignal
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The wait was stopped.', 'AbortError')
}

export function pause(milliseconds: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortReason(signal))
      return
    }
    const onAbort = () => {
      clearTimeout(timer)
      reject(abortReason(signal as AbortSignal))
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort)
      resolve()
    }, milliseconds)
    signal?.addEventListener('abort', onAbort, { once: true })
  })
}

// The finished task, or null when the task no longer exists: a task that
// was deleted meanwhile will never end, so waiting on would never stop.
// A failing call ends the wait with that failure; there is no overall limit.
export async function waitForTaskEnd(taskId: string, options: WaitOptions = {}): Promise<Task | null> {
  const { intervalMs = POLL_INTERVALS_MS.videoPreciseTaskWait, signal } = options
  for (;;) {
    if (signal?.aborted) throw abortReason(signal)
    await syncCloudTasks()
    const task = await getTask(taskId)
    if (task === null || task === undefined) return null
    if (isFinalStatus(task.status)) return task
    await pause(intervalMs, signal)
  }
}
