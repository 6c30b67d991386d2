import { useCallback, useRef, useState } from 'react'

// A dialog's one action at a time: the guard is taken before the first
// await, so a second press (or Enter) that lands before the next render
// sends nothing. `busy` drives the "…ing" texts; `running` tells the dialog
// not to close meanwhile.
export function useGuardedAction() {
  const [busy, setBusy] = useState(false)
  const inFlight = useRef(false)
  const run = useCallback(async (work: () => Promise<void>) => {
    if (inFlight.current) return
    inFlight.current = true
    setBusy(true)
    try {
      await work()
    } finally {
      inFlight.current = false
      setBusy(false)
    }
  }, [])
  const running = useCallback(() => inFlight.current, [])
  return { busy, run, running }
}
