import { useEffect, useState } from 'react'
import {
  WORKFLOW_AUTOMATION_UPDATED_EVENT,
  countWorkflowAutomationQueuedRunningTasks,
} from '../shared/commands/automation'
import { POLL_INTERVALS_MS } from '../shared/commands/polls'
import { usePoll } from '../shared/commands/usePoll'

// The number of workflow automation records queued or running, for the
// sidebar badge: counted while signed in, every few seconds and whenever
// someone announces a change; 0 when disabled or when counting fails.
export function useAutomationBadge(enabled: boolean): number {
  const [count, setCount] = useState(0)

  const countNow = usePoll(
    async ({ signal }) => {
      const next = await countWorkflowAutomationQueuedRunningTasks().catch(() => 0)
      if (!signal.aborted) setCount(next)
    },
    { intervalMs: POLL_INTERVALS_MS.automationBadge, enabled },
  )

  useEffect(() => {
    if (!enabled) {
      setCount(0)
      return
    }
    window.addEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, countNow)
    return () => window.removeEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, countNow)
  }, [enabled, countNow])

  return enabled ? count : 0
}

// What the badge shows: nothing for 0, the count, or "99+" above 99.
export function automationBadgeText(count: number): string | undefined {
  if (count <= 0) return undefined
  return count > 99 ? '99+' : String(count)
}
