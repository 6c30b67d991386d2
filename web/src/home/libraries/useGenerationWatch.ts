import { useEffect, useRef, useState } from 'react'
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { getTask, syncCloudTasks } from '../../shared/commands/tasks'
import type { GeneratedLibraryItem } from '../../shared/commands/types'
import { stillCurrent, useViewPoll } from '../../shared/commands/useViewPoll'
import { isFinishedTaskStatus, isGenerating, trimmedPath } from './generatedLibrary'

// Watches the items still generating: each tick collects the cloud results,
// then asks for the generating items' tasks one after another until one has
// ended, and then reloads the list. The native side keeps the items' state;
// the page only learns when to read it again. Ticks never overlap, so a slow
// cloud cannot pile up synchronisations, and a tick whose list was replaced
// meanwhile, or whose view went away, drops what it read.
export function useGenerationWatch(items: GeneratedLibraryItem[], reload: () => Promise<void> | void): boolean {
  const [syncing, setSyncing] = useState(false)
  const itemsRef = useRef(items)
  const reloadRef = useRef(reload)
  useEffect(() => {
    itemsRef.current = items
    reloadRef.current = reload
  })
  const watching = items.some(isGenerating)

  useViewPoll(
    async (round) => {
      const watched = itemsRef.current
      const current = () => stillCurrent(round) && itemsRef.current === watched
      setSyncing(true)
      try {
        try {
          await syncCloudTasks()
        } catch {
          // The tasks are asked for anyway; the next tick syncs again.
        }
        for (const item of watched.filter(isGenerating)) {
          if (!current()) return
          const taskId = trimmedPath(item.lastTaskId)
          if (taskId === '') continue
          let task
          try {
            task = await getTask(taskId)
          } catch {
            continue
          }
          if (!current()) return
          if (task && isFinishedTaskStatus(task.status)) {
            await reloadRef.current()
            return
          }
        }
      } finally {
        if (stillCurrent(round)) setSyncing(false)
      }
    },
    { intervalMs: POLL_INTERVALS_MS.modelSceneGeneration, enabled: watching },
  )

  // A watch that stopped mid-tick leaves no indicator behind.
  useEffect(() => {
    if (!watching) setSyncing(false)
  }, [watching])

  return syncing && watching
}
