import { act, cleanup, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { Task } from '../../shared/commands/types'
import '../../shared/i18n'
import {
  usePlaceholderTracker,
  type PlaceholderOperations,
  type PlaceholderTrackerOptions,
  type TrackedTask,
} from './usePlaceholderTracker'

const task = (id: string, status: Task['status'], output?: Record<string, unknown>): Task => ({
  id,
  productType: 'cloud.remove_background',
  status,
  output: output ?? null,
})

// get_task answers from a table a test changes between passes; a held
// answer waits until the test lets it go.
let answers: Record<string, Task | null | 'hold'> = {}
const held: (() => void)[] = []
let calls: RecordedCall[] = []

function nativeSide() {
  calls = recordingBridge({
    sync_cloud_tasks: null,
    get_task: (args: CommandArgs) => {
      const id = (args.payload as { taskId: string }).taskId
      const answer = answers[id]
      if (answer === 'hold') return new Promise((resolve) => held.push(() => resolve(task(id, 'success', { primaryPath: `/out/${id}.png` }))))
      return answer === undefined ? task(id, 'running') : answer
    },
  })
}

const syncs = () => calls.filter((call) => call.command === 'sync_cloud_tasks').length
const asked = () => calls.filter((call) => call.command === 'get_task').map((call) => (call.args.payload as { taskId: string }).taskId)
const tick = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms)
})

function renderTracker(extra: Partial<PlaceholderTrackerOptions> = {}) {
  const operations: PlaceholderOperations = { complete: vi.fn(), fail: vi.fn() }
  const onFinished = vi.fn()
  const rendered = renderHook((props: Partial<PlaceholderTrackerOptions>) =>
    usePlaceholderTracker({ productId: 'prod-1', operations, onFinished, ...extra, ...props }),
  )
  const track = (entries: TrackedTask[]) => act(async () => rendered.result.current.track(entries))
  return { ...rendered, operations, onFinished, track }
}

const entry = (childTaskId: string): TrackedTask => ({ childTaskId, typeLabel: `Label ${childTaskId}` })

beforeEach(() => {
  vi.useFakeTimers()
  answers = {}
  held.length = 0
  nativeSide()
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('the placeholder tracker', () => {
  it('asks nothing while nothing is tracked', async () => {
    renderTracker()
    await tick(10_000)
    expect(calls).toEqual([])
  })

  it('passes at once and then every 2 s: one synchronisation and one read per unfinished task', async () => {
    const { track, operations, onFinished, result } = renderTracker()
    await track([entry('a'), entry('b')])
    expect([syncs(), asked()]).toEqual([1, ['a', 'b']])
    await tick(1_999)
    expect(syncs()).toBe(1)
    answers.a = task('a', 'success', { primaryPath: '/out/a.png' })
    await tick(1)
    expect([syncs(), asked()]).toEqual([2, ['a', 'b', 'a', 'b']])
    expect(operations.complete).toHaveBeenCalledWith('a', '/out/a.png')
    expect(onFinished).toHaveBeenCalledWith(entry('a'), { kind: 'complete', outputPath: '/out/a.png' })
    expect(result.current.tracked).toEqual([entry('b')])
    await tick(2_000)
    expect([syncs(), asked().slice(4)]).toEqual([3, ['b']])
  })

  it('fails the card of a task that is gone or ended without its result, and keeps one whose success is not saved yet', async () => {
    answers = {
      gone: null,
      partial: task('partial', 'partial_success'),
      fileless: task('fileless', 'success', { primaryAsset: null, assets: [], assetCount: 0 }),
      unsaved: task('unsaved', 'success'),
    }
    const { track, operations, result } = renderTracker()
    await track([entry('gone'), entry('partial'), entry('fileless'), entry('unsaved')])
    expect(vi.mocked(operations.fail).mock.calls).toEqual([['gone'], ['partial'], ['fileless']])
    expect(operations.complete).not.toHaveBeenCalled()
    expect(result.current.tracked).toEqual([entry('unsaved')])
    await tick(2_000)
    expect(asked().slice(4)).toEqual(['unsaved'])
  })

  it('stops its timer once every entry has finished, and starts again when one is tracked', async () => {
    answers = { a: task('a', 'failed') }
    const { track } = renderTracker()
    await track([entry('a')])
    expect(syncs()).toBe(1)
    await tick(20_000)
    expect(syncs()).toBe(1)
    await track([entry('c')])
    expect(asked()).toEqual(['a', 'c'])
  })

  it('keeps an entry pending while its read fails, and asks again', async () => {
    calls = recordingBridge({
      sync_cloud_tasks: () => {
        throw 'cloud unreachable'
      },
      get_task: () => {
        throw 'database busy'
      },
    })
    const { track, operations, result } = renderTracker()
    await track([entry('a')])
    await tick(2_000)
    expect(asked()).toEqual(['a', 'a'])
    expect(operations.fail).not.toHaveBeenCalled()
    expect(result.current.tracked).toEqual([entry('a')])
  })

  it('restarts with a pass at once when the list changes, and polls a re-queued task again', async () => {
    answers = { a: task('a', 'failed') }
    const { track, operations } = renderTracker()
    await track([entry('b')])
    await tick(1_500)
    expect(syncs()).toBe(1)
    await track([entry('a')])
    expect(syncs()).toBe(2)
    expect(operations.fail).toHaveBeenCalledWith('a')
    // The restart began a new interval: nothing at the old one's due time.
    await tick(500)
    expect(syncs()).toBe(2)
    await tick(1_500)
    expect(syncs()).toBe(3)
    answers.a = task('a', 'running')
    await track([entry('a')])
    expect(asked().slice(-2)).toEqual(['b', 'a'])
    expect(syncs()).toBe(4)
    // The same list again changes nothing and does not restart.
    await track([entry('a')])
    expect(syncs()).toBe(4)
  })

  it('finishes an entry whose card was being completed while the poll restarted, and completes it once', async () => {
    answers = { a: task('a', 'success', { primaryPath: '/out/a.png' }) }
    let release: () => void = () => undefined
    const complete = vi.fn(() => new Promise<void>((resolve) => (release = resolve)))
    const { track, onFinished, result } = renderTracker({ operations: { complete, fail: vi.fn() } })
    await track([entry('a')])
    expect(complete).toHaveBeenCalledTimes(1)
    await track([entry('b')])
    await act(async () => release())
    expect(result.current.tracked).toEqual([entry('b')])
    expect(onFinished).toHaveBeenCalledWith(entry('a'), { kind: 'complete', outputPath: '/out/a.png' })
    await tick(2_000)
    expect(complete).toHaveBeenCalledTimes(1)
  })

  it('stops on unmount, and an answer that lands afterwards changes nothing', async () => {
    answers = { a: 'hold' }
    const { track, operations, unmount } = renderTracker()
    await track([entry('a')])
    expect(held).toHaveLength(1)
    unmount()
    await act(async () => held[0]())
    await tick(10_000)
    expect(operations.complete).not.toHaveBeenCalled()
    expect(syncs()).toBe(1)
  })

  it('forgets the tracked tasks when the product changes', async () => {
    const { track, rerender, result } = renderTracker()
    await track([entry('a')])
    rerender({ productId: 'prod-2' })
    expect(result.current.tracked).toEqual([])
    await tick(10_000)
    expect(syncs()).toBe(1)
  })
})
