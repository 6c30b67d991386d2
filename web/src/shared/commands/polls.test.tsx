import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, render } from '@testing-library/react'
import { startPoll } from './polls'
import { usePoll } from './usePoll'

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden })
  document.dispatchEvent(new Event('visibilitychange'))
}

// A round that stays open until the test settles it.
function controllableRound() {
  const settles: Array<() => void> = []
  const round = vi.fn(() => new Promise<void>((resolve) => settles.push(resolve)))
  return { round, settleLast: () => settles[settles.length - 1]() }
}

beforeEach(() => {
  vi.useFakeTimers()
  setHidden(false)
})
afterEach(() => {
  vi.useRealTimers()
  setHidden(false)
})

describe('startPoll', () => {
  it('runs the first round at once and the next one interval after the previous ends', async () => {
    const { round, settleLast } = controllableRound()
    const poll = startPoll(round, { intervalMs: 800 })
    expect(round).toHaveBeenCalledTimes(1)
    // A slow round holds the next one back: never two at once.
    await vi.advanceTimersByTimeAsync(5_000)
    expect(round).toHaveBeenCalledTimes(1)
    settleLast()
    await vi.advanceTimersByTimeAsync(799)
    expect(round).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(round).toHaveBeenCalledTimes(2)
    poll.stop()
  })

  it('skips rounds while hidden and runs one at once when shown again', async () => {
    const round = vi.fn()
    const poll = startPoll(round, { intervalMs: 8_000 })
    await vi.advanceTimersByTimeAsync(0)
    setHidden(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(round).toHaveBeenCalledTimes(1)
    setHidden(false)
    expect(round).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(8_000)
    expect(round).toHaveBeenCalledTimes(3)
    poll.stop()
  })

  it('showing the window again before a round is due changes nothing', async () => {
    const round = vi.fn()
    const poll = startPoll(round, { intervalMs: 8_000 })
    await vi.advanceTimersByTimeAsync(1_000)
    setHidden(true)
    setHidden(false)
    expect(round).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(7_000)
    expect(round).toHaveBeenCalledTimes(2)
    poll.stop()
  })

  it('keeps going while hidden when asked to', async () => {
    const round = vi.fn()
    const poll = startPoll(round, { intervalMs: 5_000, pauseWhileHidden: false })
    setHidden(true)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(round).toHaveBeenCalledTimes(3)
    poll.stop()
  })

  it('stops from inside a round, from outside, and through a signal, aborting the round in flight', async () => {
    const fromInside = vi.fn(({ stop }: { stop(): void }) => stop())
    startPoll(fromInside, { intervalMs: 100 })
    await vi.advanceTimersByTimeAsync(1_000)
    expect(fromInside).toHaveBeenCalledTimes(1)

    const { round, settleLast } = controllableRound()
    const owner = new AbortController()
    const poll = startPoll(round, { intervalMs: 100, signal: owner.signal })
    const roundSignal = (round.mock.calls[0] as unknown as [{ signal: AbortSignal }])[0].signal
    owner.abort()
    expect(poll.stopped).toBe(true)
    expect(roundSignal.aborted).toBe(true)
    settleLast()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(round).toHaveBeenCalledTimes(1)

    const already = vi.fn()
    startPoll(already, { intervalMs: 100, signal: AbortSignal.abort() })
    expect(already).not.toHaveBeenCalled()
  })

  it('reports a failed round and goes on; a failure after stop is not reported', async () => {
    const onError = vi.fn()
    let calls = 0
    const poll = startPoll(
      () => {
        calls += 1
        throw new Error(`round ${calls}`)
      },
      { intervalMs: 400, onError },
    )
    await vi.advanceTimersByTimeAsync(400)
    expect(onError.mock.calls.map(([error]) => (error as Error).message)).toEqual(['round 1', 'round 2'])
    poll.stop()

    const late = vi.fn()
    const { round } = controllableRound()
    round.mockImplementationOnce(() => Promise.reject(new Error('late')))
    startPoll(round, { intervalMs: 400, onError: late }).stop()
    await vi.advanceTimersByTimeAsync(0)
    expect(late).not.toHaveBeenCalled()
  })

  it('runNow runs a round at once, or right after the one in flight', async () => {
    const { round, settleLast } = controllableRound()
    const poll = startPoll(round, { intervalMs: 5_000 })
    poll.runNow()
    expect(round).toHaveBeenCalledTimes(1)
    settleLast()
    await vi.advanceTimersByTimeAsync(0)
    expect(round).toHaveBeenCalledTimes(2)
    settleLast()
    await vi.advanceTimersByTimeAsync(1_000)
    poll.runNow()
    expect(round).toHaveBeenCalledTimes(3)
    poll.stop()
  })
})

describe('usePoll', () => {
  function Poller({ enabled, round }: { enabled: boolean; round: () => void }) {
    usePoll(round, { intervalMs: 1_000, enabled })
    return null
  }

  it('runs while enabled, stops when disabled and on unmount, and uses the latest round', async () => {
    const first = vi.fn()
    const second = vi.fn()
    const view = render(<Poller enabled round={first} />)
    expect(first).toHaveBeenCalledTimes(1)
    view.rerender(<Poller enabled round={second} />)
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(1)
    view.rerender(<Poller enabled={false} round={second} />)
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(second).toHaveBeenCalledTimes(1)
    view.rerender(<Poller enabled round={second} />)
    expect(second).toHaveBeenCalledTimes(2)
    view.unmount()
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(second).toHaveBeenCalledTimes(2)
  })
})
