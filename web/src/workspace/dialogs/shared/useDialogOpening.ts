// A count that moves on every opening, closing and change of product, so
// that an answer asked for under one opening is dropped when it arrives
// under another: a list, a plan, a prompt or a probe never fills the state
// a reset has just emptied.
import { useEffect, useRef } from 'react'

export interface DialogOpening {
  // The count now, taken when a request starts.
  take: () => number
  // Whether nothing moved the count since `taken`.
  isCurrent: (taken: number) => boolean
}

export function useDialogOpening(open: boolean, productKey: string | null | undefined): DialogOpening {
  const count = useRef(0)
  const opening = useRef<DialogOpening | null>(null)
  opening.current ??= {
    take: () => count.current,
    isCurrent: (taken) => taken === count.current,
  }
  useEffect(() => {
    count.current += 1
    return () => {
      count.current += 1
    }
  }, [open, productKey])
  return opening.current
}

// Puts a dialog back to its start values on every opening and whenever the
// product changes while it is open.
export function useDialogReset(open: boolean, productKey: string | null | undefined, reset: () => void): void {
  const latest = useRef(reset)
  latest.current = reset
  useEffect(() => {
    if (open) latest.current()
  }, [open, productKey])
}
