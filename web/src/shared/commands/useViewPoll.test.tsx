import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, render } from '@testing-library/react'
import { useState } from 'react'
import type { PollRound } from './polls'
import { stillCurrent, useViewPoll } from './useViewPoll'

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden })
  document.dispatchEvent(new Event('visibilitychange'))
}

// Ticks that stay open until the test settles them, each with its answer.
function openTicks() {
  const pending: Array<{ round: PollRound; settle: (value: string) => void }> = []
  const tick = vi.fn(
    (round: PollRound) =>
      new Promise<string>((resolve) => {
        pending.push({ round, settle: resolve })
      }),
  )
  return { tick, pending }
}

function Watcher({ enabled, tick }: { enabled: boolean; tick: (round: PollRound) => Promise<string> }) {
  const [shown, setShown] = useState('nothing')
  useViewPoll(
    async (round) => {
      const answer = await tick(round)
      if (stillCurrent(round)) setShown(answer)
    },
    { intervalMs: 2_500, enabled },
  )
  return <output>{shown}</output>
}

beforeEach(() => {
  vi.useFakeTimers()
  setHidden(false)
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setHidden(false)
})

describe('useViewPoll', () => {
  it('runs one tick at a time: a slow tick holds the next one back', async () => {
    const { tick, pending } = openTicks()
    render(<Watcher enabled tick={tick} />)
    expect(tick).toHaveBeenCalledTimes(1)
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    expect(tick).toHaveBeenCalledTimes(1)
    await act(async () => pending[0].settle('first'))
    await act(() => vi.advanceTimersByTimeAsync(2_500))
    expect(tick).toHaveBeenCalledTimes(2)
  })

  it('pauses while hidden and ticks at once when shown again, even before a tick is due', async () => {
    const { tick, pending } = openTicks()
    render(<Watcher enabled tick={tick} />)
    await act(async () => pending[0].settle('first'))
    act(() => setHidden(true))
    await act(() => vi.advanceTimersByTimeAsync(60_000))
    expect(tick).toHaveBeenCalledTimes(1)
    act(() => setHidden(false))
    expect(tick).toHaveBeenCalledTimes(2)
    await act(async () => pending[1].settle('second'))
    // Hidden and shown again within one interval: still a tick at once.
    await act(() => vi.advanceTimersByTimeAsync(500))
    act(() => setHidden(true))
    act(() => setHidden(false))
    expect(tick).toHaveBeenCalledTimes(3)
    // Shown while a tick is in flight: no second tick beside it.
    act(() => setHidden(true))
    act(() => setHidden(false))
    expect(tick).toHaveBeenCalledTimes(3)
  })

  it('stops on unmount and when disabled, and drops the answer of the tick in flight', async () => {
    const { tick, pending } = openTicks()
    const view = render(<Watcher enabled tick={tick} />)
    await act(async () => pending[0].settle('first'))
    expect(view.container.textContent).toBe('first')
    await act(() => vi.advanceTimersByTimeAsync(2_500))
    expect(tick).toHaveBeenCalledTimes(2)
    view.rerender(<Watcher enabled={false} tick={tick} />)
    await act(async () => pending[1].settle('late'))
    expect(view.container.textContent).toBe('first')
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    expect(tick).toHaveBeenCalledTimes(2)

    view.rerender(<Watcher enabled tick={tick} />)
    expect(tick).toHaveBeenCalledTimes(3)
    view.unmount()
    await act(async () => pending[2].settle('after unmount'))
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    expect(tick).toHaveBeenCalledTimes(3)
  })

  it('waits one interval before the first tick when the view has just loaded', async () => {
    const tick = vi.fn()
    function Delayed() {
      useViewPoll(tick, { intervalMs: 4_000, enabled: true, delayFirstTick: true })
      return null
    }
    render(<Delayed />)
    expect(tick).not.toHaveBeenCalled()
    await act(() => vi.advanceTimersByTimeAsync(4_000))
    expect(tick).toHaveBeenCalledTimes(1)
  })
})
