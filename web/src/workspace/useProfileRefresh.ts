// Keeps the credits balance fresh after a task starts, ends or is queued
// again: the cloud books the points a moment later, so the profile is read
// a few times, and only the newest refresh may change the session.
import { useCallback, useEffect, useRef } from 'react'
import type { PatchSession } from '../app/routeProps'
import { getProfile, profileFields } from '../shared/cloud/profile'
import { WORKSPACE_TIMINGS } from './timings'

export interface ProfileRefreshOptions {
  accessToken: string | null | undefined
  onPatchSession: PatchSession | undefined
  // Another product cancels what the last one asked for.
  productId: string
}

export interface ProfileRefresh {
  refresh: () => void
  cancel: () => void
}

export function useProfileRefresh({ accessToken, onPatchSession, productId }: ProfileRefreshOptions): ProfileRefresh {
  const inputs = useRef({ accessToken, onPatchSession })
  inputs.current = { accessToken, onPatchSession }
  const timers = useRef<ReturnType<typeof setTimeout>[]>([])
  const requests = useRef<AbortController | null>(null)
  const generation = useRef(0)

  const cancel = useCallback(() => {
    generation.current += 1
    for (const timer of timers.current) clearTimeout(timer)
    timers.current = []
    requests.current?.abort()
    requests.current = null
  }, [])

  const refresh = useCallback(() => {
    const token = inputs.current.accessToken ?? ''
    if (token.trim() === '' || !inputs.current.onPatchSession) return
    cancel()
    const mine = generation.current
    const controller = new AbortController()
    requests.current = controller
    timers.current = WORKSPACE_TIMINGS.profileRefreshOffsetsMs.map((offset) =>
      setTimeout(() => {
        getProfile(token, controller.signal).then(
          (profile) => {
            if (generation.current !== mine) return
            inputs.current.onPatchSession?.(profileFields(profile))
          },
          () => undefined,
        )
      }, offset),
    )
  }, [cancel])

  useEffect(() => cancel, [productId, cancel])

  return { refresh, cancel }
}
