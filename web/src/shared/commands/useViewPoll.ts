import { usePoll } from './usePoll'
import type { PollRound } from './polls'

export interface ViewPollOptions {
  intervalMs: number
  // The view polls only while this holds, e.g. while an item is still
  // generating; it stops when it turns false and when the view goes away.
  enabled: boolean
  // Wait one interval before the first tick, for a view that has just
  // loaded what the tick would load.
  delayFirstTick?: boolean
}

// The watch of a library view: one tick at a time, none while the window is
// hidden, one at once when it is shown again. Each tick gets the round's
// signal, aborted when the poll stops, so an answer that lands after the view
// went away or stopped watching is dropped: check `signal.aborted` (or use
// `stillCurrent`) before applying what a tick read.
export function useViewPoll(
  tick: (round: PollRound) => unknown,
  { intervalMs, enabled, delayFirstTick = false }: ViewPollOptions,
): () => void {
  return usePoll(tick, { intervalMs, enabled, pauseWhileHidden: true, tickWhenShown: true, delayFirstRound: delayFirstTick })
}

// Whether an answer read in a tick may still be applied.
export function stillCurrent(round: PollRound): boolean {
  return !round.signal.aborted
}
