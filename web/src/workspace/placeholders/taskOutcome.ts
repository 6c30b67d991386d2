// What a task's answer does to the card that waits for its result. Plain
// rules, so that the tracker and a reopened product decide alike.
import { taskOutputPath } from '../../shared/commands/taskOutput'
import type { Task } from '../../shared/commands/types'

export type PlaceholderOutcome = { kind: 'complete'; outputPath: string } | { kind: 'fail' } | { kind: 'pending' }

const FAILED_STATUSES = new Set(['failed', 'canceled', 'partial_success'])

// The native side stores a task's saved output in the very write that makes
// it "success"; while its files are still being saved the task reads
// "running". So a success that carries an output record holds its final
// output. A success without one has saved nothing of its own yet (a group's
// results are its children's) and is asked again.
export function savedOutputIsFinal(task: Task): boolean {
  const output = task.output
  return task.status === 'success' && output !== null && typeof output === 'object' && !Array.isArray(output)
}

// A task that no longer exists, or whose final output holds no file, can
// never give the card its result: the card fails, so that the user can
// delete it instead of looking at a card that waits forever.
export function placeholderOutcome(task: Task | null | undefined): PlaceholderOutcome {
  if (task === null || task === undefined) return { kind: 'fail' }
  if (FAILED_STATUSES.has(task.status)) return { kind: 'fail' }
  if (task.status !== 'success') return { kind: 'pending' }
  const outputPath = taskOutputPath(task)
  if (outputPath) return { kind: 'complete', outputPath }
  return savedOutputIsFinal(task) ? { kind: 'fail' } : { kind: 'pending' }
}
