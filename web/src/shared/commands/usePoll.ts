import { useCallback, useEffect, useRef } from 'react'
import { startPoll, type PollHandle, type PollOptions, type PollRound } from './polls'

export interface UsePollOptions extends Omit<PollOptions, 'signal' | 'onError'> {
  // The poll runs while this holds; it stops when it turns false and when the
  // component goes away, and starts afresh (a round at once) when it turns true.
  enabled?: boolean
  onError?: (error: unknown, round: PollRound) => void
}

// A screen's interval poll. The latest `round` and `onError` are used without
// restarting the poll, so callers need not memoise them.
export function usePoll(round: (context: PollRound) => unknown, options: UsePollOptions): () => void {
  const { intervalMs, pauseWhileHidden = true, tickWhenShown = false, delayFirstRound = false, enabled = true } = options
  const roundRef = useRef(round)
  const onErrorRef = useRef(options.onError)
  const handleRef = useRef<PollHandle | null>(null)
  useEffect(() => {
    roundRef.current = round
    onErrorRef.current = options.onError
  })

  useEffect(() => {
    if (!enabled) return
    const handle = startPoll((context) => roundRef.current(context), {
      intervalMs,
      pauseWhileHidden,
      tickWhenShown,
      delayFirstRound,
      onError: (error, context) => onErrorRef.current?.(error, context),
    })
    handleRef.current = handle
    return () => {
      handle.stop()
      if (handleRef.current === handle) handleRef.current = null
    }
  }, [enabled, intervalMs, pauseWhileHidden, tickWhenShown, delayFirstRound])

  return useCallback(() => handleRef.current?.runNow(), [])
}
