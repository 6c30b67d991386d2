import { useEffect, useRef } from 'react'

// Whether the component is still on screen, for answers that arrive after it
// has gone and must then be dropped.
export function useAlive() {
  const alive = useRef(true)
  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
    }
  }, [])
  return alive
}
