// Watches the cloud tasks whose results the open canvas waits for. One timer
// serves them all: each pass asks the native side to synchronise with the
// cloud once, then reads every task still unfinished, and turns its card
// into the result or into a failure card.
import { useCallback, useEffect, useRef, useState } from 'react'
import { POLL_INTERVALS_MS, startPoll, type PollRound } from '../../shared/commands/polls'
import { getTask, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { placeholderOutcome, type PlaceholderOutcome } from './taskOutcome'

export interface TrackedTask {
  childTaskId: string
  typeLabel: string
}

// What the tracker does to a card; the canvas provides these, and until it
// is there the page's document does (see placeholderDocument.ts).
export interface PlaceholderOperations {
  complete(childTaskId: string, outputPath: string): unknown
  fail(childTaskId: string): unknown
}

export interface PlaceholderTrackerOptions {
  // A new product starts with nothing tracked.
  productId: string
  operations: PlaceholderOperations
  // After a card has been completed or failed; the page refreshes the credits.
  onFinished?: (entry: TrackedTask, outcome: PlaceholderOutcome) => void
}

export interface PlaceholderTracker {
  tracked: readonly TrackedTask[]
  // Adds entries (or takes a finished one up again, as a re-queued task is)
  // and polls at once.
  track: (entries: readonly TrackedTask[]) => void
}

type Answer = { ok: true; task: Task | null } | { ok: false }

export function usePlaceholderTracker({ productId, operations, onFinished }: PlaceholderTrackerOptions): PlaceholderTracker {
  const [tracked, setTracked] = useState<readonly TrackedTask[]>([])
  const list = useRef<readonly TrackedTask[]>([])
  const finished = useRef(new Set<string>())
  // Bumped whenever entries are added: the poll starts over with a pass at once.
  const [generation, setGeneration] = useState(0)
  const callbacks = useRef({ operations, onFinished })
  callbacks.current = { operations, onFinished }

  const replaceList = (next: readonly TrackedTask[]) => {
    list.current = next
    setTracked(next)
  }

  // Which product's tracking is live; nothing at all after unmount.
  const watching = useRef<object | null>(null)
  useEffect(() => {
    const owner = {}
    watching.current = owner
    replaceList([])
    finished.current = new Set()
    return () => {
      if (watching.current === owner) watching.current = null
    }
  }, [productId])

  useEffect(() => {
    if (list.current.length === 0) return
    const owner = watching.current
    const unfinished = () => list.current.filter((entry) => !finished.current.has(entry.childTaskId))

    const pass = async (round: PollRound) => {
      const entries = unfinished()
      if (entries.length === 0) {
        round.stop()
        return
      }
      try {
        await syncCloudTasks()
      } catch {
        // The tasks are read as stored; the next pass synchronises again.
      }
      if (round.signal.aborted) return
      const answers = await Promise.all(
        entries.map((entry) =>
          getTask(entry.childTaskId).then(
            (task): Answer => ({ ok: true, task }),
            (): Answer => ({ ok: false }),
          ),
        ),
      )
      if (round.signal.aborted) return
      for (const [index, entry] of entries.entries()) {
        // A restarted poll asks again for what is left.
        if (round.signal.aborted) return
        const answer = answers[index]
        if (!answer.ok || finished.current.has(entry.childTaskId)) continue
        const outcome = placeholderOutcome(answer.task)
        if (outcome.kind === 'pending') continue
        finished.current.add(entry.childTaskId)
        const { operations: current } = callbacks.current
        try {
          await (outcome.kind === 'complete' ? current.complete(entry.childTaskId, outcome.outputPath) : current.fail(entry.childTaskId))
        } catch {
          // The card shows what it could; the task is over either way.
        }
        // Once applied, the entry is done even when the poll was restarted
        // meanwhile; only a page that has moved on hears nothing more.
        if (watching.current !== owner) return
        replaceList(list.current.filter((kept) => kept.childTaskId !== entry.childTaskId))
        callbacks.current.onFinished?.(entry, outcome)
      }
      if (unfinished().length === 0) round.stop()
    }

    const poll = startPoll(pass, { intervalMs: POLL_INTERVALS_MS.canvasPlaceholders })
    return () => poll.stop()
  }, [generation, productId])

  const track = useCallback((entries: readonly TrackedTask[]) => {
    let next = [...list.current]
    let changed = false
    for (const entry of entries) {
      if (entry.childTaskId.trim() === '') continue
      const wasFinished = finished.current.delete(entry.childTaskId)
      const at = next.findIndex((kept) => kept.childTaskId === entry.childTaskId)
      if (at < 0) {
        next = [...next, { childTaskId: entry.childTaskId, typeLabel: entry.typeLabel }]
        changed = true
      } else if (next[at].typeLabel !== entry.typeLabel || wasFinished) {
        next = next.map((kept, index) => (index === at ? { ...kept, typeLabel: entry.typeLabel } : kept))
        changed = true
      }
    }
    if (!changed) return
    replaceList(next)
    setGeneration((value) => value + 1)
  }, [])

  return { tracked, track }
}
