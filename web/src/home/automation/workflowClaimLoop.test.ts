import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { WorkflowAutomationTaskRow } from '../../shared/commands/types'
import { createWorkflowRunner, type WorkflowRunnerParts } from './workflowClaimLoop'
import { DEFINITIONS, queuedRecord } from './testNative'

// A claim queue shared by whoever claims from it, as the native claim is:
// each record handed out once. Runs stay open until the test settles them.
function claimQueue(count: number) {
  const queued = Array.from({ length: count }, (_, index) => queuedRecord(`rec-${index + 1}`))
  return {
    queued,
    claim: async () => queued.shift() ?? null,
  }
}

interface OpenRun {
  record: WorkflowAutomationTaskRow
  token: string
  settle: (how: 'resolve' | 'reject') => void
}

function harness(claim: () => Promise<WorkflowAutomationTaskRow | null>, run?: WorkflowRunnerParts['run']) {
  const open: OpenRun[] = []
  const started: string[] = []
  let inRun = 0
  let mostInRun = 0
  let claimsInFlight = 0
  let mostClaimsInFlight = 0
  const announced = vi.fn()
  const runner = createWorkflowRunner({
    claim: async () => {
      claimsInFlight += 1
      mostClaimsInFlight = Math.max(mostClaimsInFlight, claimsInFlight)
      try {
        return await claim()
      } finally {
        claimsInFlight -= 1
      }
    },
    run:
      run ??
      ((record, token) => {
        started.push(record.id)
        inRun += 1
        mostInRun = Math.max(mostInRun, inRun)
        return new Promise<void>((resolve, reject) => {
          open.push({
            record,
            token,
            settle: (how) => {
              inRun -= 1
              if (how === 'resolve') resolve()
              else reject(new Error('run failed'))
            },
          })
        })
      }),
    announce: announced,
    limit: 2,
    intervalMs: 1_600,
  })
  return {
    runner,
    open,
    started,
    announced,
    get mostInRun() {
      return mostInRun
    },
    get mostClaimsInFlight() {
      return mostClaimsInFlight
    },
  }
}

const options = (accessToken = 'tok-a') => ({ accessToken, definitions: DEFINITIONS })

// Lets every promise chain waiting on answers move on.
const settleMicrotasks = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('the claim loop', () => {
  it('never has more than two runs when runs resolve and reject at once', async () => {
    const queue = claimQueue(7)
    const h = harness(queue.claim)
    const stop = h.runner.start(options())
    await settleMicrotasks()
    expect(h.started).toEqual(['rec-1', 'rec-2'])
    for (let round = 0; round < 3; round += 1) {
      const [first, second] = h.open.splice(0, 2)
      first.settle('resolve')
      second.settle('reject')
      await settleMicrotasks()
      expect(h.runner.inFlight).toBeLessThanOrEqual(2)
    }
    await vi.advanceTimersByTimeAsync(10_000)
    expect(h.started).toHaveLength(7)
    expect(h.mostInRun).toBe(2)
    expect(h.mostClaimsInFlight).toBe(1)
    expect(h.announced).toHaveBeenCalledTimes(6)
    stop()
  })

  it('releases the slot of a run that throws before its first await', async () => {
    const queue = claimQueue(5)
    let calls = 0
    const h = harness(queue.claim, () => {
      calls += 1
      throw new Error('thrown at once')
    })
    const stop = h.runner.start(options())
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls).toBe(5)
    expect(h.runner.inFlight).toBe(0)
    expect(h.announced).toHaveBeenCalledTimes(5)
    stop()
  })

  it.each([
    ['a claim that fails', () => Promise.reject('database locked')],
    ['a claim that finds nothing', () => Promise.resolve(null)],
  ])('gives the slot back after %s and tries again on the next tick', async (_name, failing) => {
    const queue = claimQueue(2)
    let answers = 0
    const h = harness(() => (answers++ < 2 ? failing() : queue.claim()))
    const stop = h.runner.start(options())
    await settleMicrotasks()
    expect(h.runner.inFlight).toBe(0)
    expect(h.started).toEqual([])
    await vi.advanceTimersByTimeAsync(1_600)
    expect(h.started).toEqual([])
    await vi.advanceTimersByTimeAsync(1_600)
    expect(h.started).toEqual(['rec-1', 'rec-2'])
    expect(h.runner.inFlight).toBe(2)
    stop()
  })

  it('keeps counting the runs of an earlier mount and never claims beyond two on remount', async () => {
    const queue = claimQueue(5)
    const h = harness(queue.claim)
    const stopFirst = h.runner.start(options())
    await settleMicrotasks()
    stopFirst()
    const stopSecond = h.runner.start(options())
    await vi.advanceTimersByTimeAsync(5_000)
    expect(h.started).toEqual(['rec-1', 'rec-2'])
    // A run of the first mount ends: the second mount claims in its place.
    h.open.shift()!.settle('resolve')
    await settleMicrotasks()
    expect(h.started).toEqual(['rec-1', 'rec-2', 'rec-3'])
    expect(h.mostInRun).toBe(2)
    stopSecond()
  })

  it('holds the slot of a claim still under way when the page remounts', async () => {
    const pending: ((row: WorkflowAutomationTaskRow | null) => void)[] = []
    const h = harness(() => new Promise((resolve) => pending.push(resolve)))
    const stopFirst = h.runner.start(options())
    await settleMicrotasks()
    pending.shift()!(queuedRecord('rec-1'))
    await settleMicrotasks()
    // The first mount now waits on its second claim; a remount must not
    // claim beside it.
    stopFirst()
    const stopSecond = h.runner.start(options())
    await vi.advanceTimersByTimeAsync(5_000)
    expect(pending).toHaveLength(1)
    pending.shift()!(queuedRecord('rec-2'))
    await vi.advanceTimersByTimeAsync(5_000)
    expect(h.started).toEqual(['rec-1', 'rec-2'])
    expect(h.mostInRun).toBe(2)
    stopSecond()
  })

  it('starts new runs with the new token after a token change while old runs go on', async () => {
    const queue = claimQueue(4)
    const h = harness(queue.claim)
    const stopOld = h.runner.start(options('tok-a'))
    await settleMicrotasks()
    stopOld()
    const stopNew = h.runner.start(options('tok-b'))
    h.open.shift()!.settle('resolve')
    await settleMicrotasks()
    expect(h.open.map((run) => [run.record.id, run.token])).toEqual([
      ['rec-2', 'tok-a'],
      ['rec-3', 'tok-b'],
    ])
    stopNew()
  })

  it('claims nothing once stopped, yet runs a record whose claim was already under way', async () => {
    let answer: (row: WorkflowAutomationTaskRow | null) => void = () => undefined
    const h = harness(() => new Promise((resolve) => (answer = resolve)))
    const stop = h.runner.start(options())
    await settleMicrotasks()
    stop()
    answer(queuedRecord('late'))
    await vi.advanceTimersByTimeAsync(10_000)
    // The native side already moved it to "running": it must not be dropped.
    expect(h.started).toEqual(['late'])
    expect(h.runner.inFlight).toBe(1)
  })

  it('goes on claiming while the window is hidden', async () => {
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true)
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    const queue = claimQueue(3)
    const h = harness(queue.claim)
    const stop = h.runner.start(options())
    await settleMicrotasks()
    h.open.shift()!.settle('resolve')
    await settleMicrotasks()
    expect(h.started).toEqual(['rec-1', 'rec-2', 'rec-3'])
    stop()
    hidden.mockRestore()
  })

  it('starts each record once when two pages claim from one queue', async () => {
    const queue = claimQueue(9)
    const first = harness(queue.claim)
    const second = harness(queue.claim)
    const stops = [first.runner.start(options()), second.runner.start(options())]
    for (let round = 0; round < 6; round += 1) {
      await vi.advanceTimersByTimeAsync(1_600)
      first.open.shift()?.settle('resolve')
      second.open.shift()?.settle('reject')
    }
    await vi.advanceTimersByTimeAsync(5_000)
    const all = [...first.started, ...second.started].sort()
    expect(all).toEqual(Array.from({ length: 9 }, (_, index) => `rec-${index + 1}`).sort())
    expect(new Set(all).size).toBe(9)
    expect(Math.max(first.mostInRun, second.mostInRun)).toBe(2)
    for (const stop of stops) stop()
  })
})
