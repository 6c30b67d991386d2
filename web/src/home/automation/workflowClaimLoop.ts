// Claims queued workflow records and runs them, at most a few at once per
// page. The native claim is atomic, so two pages never get the same record;
// inside one page the slot count is what keeps the limit, which is why it
// lives here for the page's whole life and not in a component: the home
// page unmounts while a product's workspace is open, and its runs go on.
import { announceWorkflowAutomationUpdated, tryClaimWorkflowAutomationTask } from '../../shared/commands/automation'
import { POLL_INTERVALS_MS, WORKFLOW_RUN_LIMIT, startPoll, type PollHandle } from '../../shared/commands/polls'
import type { WorkflowAutomationTaskRow } from '../../shared/commands/types'
import type { WorkflowDefinitions } from './workflowConfig'
import { runWorkflowRecord } from './runWorkflowRecord'

export interface ClaimLoopOptions {
  accessToken: string
  definitions: WorkflowDefinitions
  // After every run that ends, whichever way.
  onCycle?: () => void
}

export interface WorkflowRunnerParts {
  claim: () => Promise<WorkflowAutomationTaskRow | null>
  run: (record: WorkflowAutomationTaskRow, accessToken: string, definitions: WorkflowDefinitions) => Promise<unknown>
  announce: () => void
  limit: number
  intervalMs: number
}

export interface WorkflowRunner {
  // Starts claiming with these options; the loop that ran before stops.
  start(options: ClaimLoopOptions): () => void
  readonly inFlight: number
}

export function createWorkflowRunner(parts: WorkflowRunnerParts): WorkflowRunner {
  let inFlight = 0
  let loop: { poll: PollHandle; options: ClaimLoopOptions } | null = null

  // The cycle callback of the loop running now: a home page that has gone
  // meanwhile has nothing to refresh.
  const settle = () => {
    inFlight -= 1
    try {
      loop?.options.onCycle?.()
    } finally {
      parts.announce()
      // Whoever claims now: the loop that runs at this moment, if any.
      loop?.poll.runNow()
    }
  }

  const launch = (record: WorkflowAutomationTaskRow, options: ClaimLoopOptions) => {
    let settled = false
    const once = () => {
      if (settled) return
      settled = true
      settle()
    }
    let running: Promise<unknown>
    try {
      running = parts.run(record, options.accessToken, options.definitions)
    } catch (failure) {
      running = Promise.reject(failure)
    }
    running.then(once, once)
  }

  // One pass at a time (the poll never overlaps its rounds, and a pass
  // asked for meanwhile runs once afterwards). The slot is taken before the
  // claim so that nothing else can see it free while the claim is away.
  const pass = async (signal: AbortSignal, options: ClaimLoopOptions) => {
    while (!signal.aborted && inFlight < parts.limit) {
      inFlight += 1
      let record: WorkflowAutomationTaskRow | null
      try {
        record = await parts.claim()
      } catch {
        record = null
      }
      if (!record) {
        inFlight -= 1
        return
      }
      launch(record, options)
    }
  }

  return {
    start(options) {
      loop?.poll.stop()
      const poll = startPoll(({ signal }) => pass(signal, options), {
        intervalMs: parts.intervalMs,
        // A batch must not stall while the window is minimised.
        pauseWhileHidden: false,
      })
      const current = { poll, options }
      loop = current
      return () => {
        poll.stop()
        if (loop === current) loop = null
      }
    },
    get inFlight() {
      return inFlight
    },
  }
}

// The page's one runner.
export const pageWorkflowRunner = createWorkflowRunner({
  claim: tryClaimWorkflowAutomationTask,
  run: runWorkflowRecord,
  announce: announceWorkflowAutomationUpdated,
  limit: WORKFLOW_RUN_LIMIT,
  intervalMs: POLL_INTERVALS_MS.automationClaim,
})
