import { useCallback, useEffect, useRef, useState } from 'react'
import { POLL_INTERVALS_MS, startPoll } from '../../shared/commands/polls'
import {
  cancelPrepareProduct,
  getProductPreparationProgress,
  getProductPreparationStatus,
  listProductPreparationHistory,
  prepareProduct,
} from '../../shared/commands/products'
import type { PreparationProgress, PreparationStatus } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { pageErrorMessage } from '../form/fileRules'

export interface WatcherOptions {
  open: boolean
  productType: string | undefined
  refreshDashboard: () => Promise<void>
  setError: (error: string | null) => void
  // Increased when the engine restarted: the state is read again.
  reloadKey?: number
  // Whether the local engine is up. Its plugins can only be counted while it
  // runs, so a state read before it came up is read again once it is.
  runtimeReady?: boolean
}

export interface ProductPreparationWatcher {
  status: PreparationStatus | null
  progress: PreparationProgress | null
  history: unknown[]
  preparing: boolean
  cancelling: boolean
  loadPreparationState: (productType: string, lightweight: boolean) => Promise<void>
  resetPreparationState: () => void
  startPreparation: () => Promise<void>
  cancelPreparation: () => Promise<void>
}

function brokenStatus(productType: string, message: string): PreparationStatus {
  return {
    productType,
    executionMode: 'local',
    status: 'broken',
    message,
    productPackageRef: null,
    missingRuntime: true,
    missingWorkflow: true,
    missingModels: [],
    missingCustomNodes: [],
    missingPythonPackages: [],
  }
}

// A finished run of a product that is ready has nothing left to show.
function keptProgress(status: PreparationStatus | null, progress: PreparationProgress | null) {
  if (progress && status?.status === 'ready' && !progress.running) return null
  return progress
}

export function placeholderProgress(productType: string, now: number): PreparationProgress {
  return {
    runId: `temp-${now}`,
    productType,
    running: true,
    phase: 'idle',
    currentItem: null,
    completedSteps: 0,
    totalSteps: 1,
    downloadedBytes: 0,
    totalBytes: null,
    cancellable: true,
    message: 'queuedWaiting',
    logs: ['queuedWaiting'],
    error: null,
    updatedAt: now,
  }
}

export function useProductPreparationWatcher(options: WatcherOptions): ProductPreparationWatcher {
  const { open, productType, reloadKey = 0, runtimeReady = true } = options
  // The owner's callbacks may change on every render; the effects must not
  // restart for that.
  const callbacks = useRef(options)
  callbacks.current = options
  const setError = useCallback((text: string | null) => callbacks.current.setError(text), [])
  const refreshDashboard = useCallback(() => callbacks.current.refreshDashboard(), [])
  const [status, setStatus] = useState<PreparationStatus | null>(null)
  const [progress, setProgress] = useState<PreparationProgress | null>(null)
  const [history, setHistory] = useState<unknown[]>([])
  const [preparing, setPreparing] = useState(false)
  const [cancelling, setCancelling] = useState(false)
  // Every opening, product change and close starts a new generation; an
  // answer of an older one is dropped.
  const generation = useRef(0)
  const busy = useRef(new Set<string>())

  const resetPreparationState = useCallback(() => {
    generation.current += 1
    setStatus(null)
    setProgress(null)
    setHistory([])
    setPreparing(false)
    setCancelling(false)
  }, [])

  const loadPreparationState = useCallback(
    async (type: string, lightweight: boolean) => {
      const ticket = generation.current
      try {
        const loaded = await getProductPreparationStatus(type, lightweight)
        const [progressAnswer, historyAnswer] = await Promise.all([
          getProductPreparationProgress(type).catch(() => null),
          listProductPreparationHistory(type).catch(() => []),
        ])
        if (ticket !== generation.current) return
        const kept = keptProgress(loaded, progressAnswer)
        setStatus(loaded)
        setProgress(kept)
        setHistory(Array.isArray(historyAnswer) ? historyAnswer : [])
        setPreparing(kept?.running === true)
      } catch (failure) {
        if (ticket !== generation.current) return
        const text = mapNativeError(failure, translate('task.preparationHooks.loadStatusFailed'))
        setError(text)
        setStatus(brokenStatus(type, text))
      }
    },
    [setError],
  )

  useEffect(() => {
    resetPreparationState()
    if (!open || !productType) return
    void loadPreparationState(productType, false)
    return () => {
      generation.current += 1
    }
  }, [open, productType, reloadKey, runtimeReady, loadPreparationState, resetPreparationState])

  // While preparing: the progress and the light status every 2 s, paused
  // while the window is hidden and ended with the dialog or the product.
  useEffect(() => {
    if (!open || !productType || !preparing) return
    const ticket = generation.current
    let refreshed = false
    const poll = startPoll(
      async ({ signal }) => {
        const [nextProgress, nextStatus] = await Promise.all([
          getProductPreparationProgress(productType),
          getProductPreparationStatus(productType, true),
        ])
        if (signal.aborted || ticket !== generation.current) return
        const kept = keptProgress(nextStatus, nextProgress)
        setStatus(nextStatus)
        setProgress(kept)
        if (nextProgress && !nextProgress.running) {
          setPreparing(false)
          if (!refreshed) {
            refreshed = true
            void refreshDashboard().catch(() => undefined)
          }
        }
      },
      {
        intervalMs: POLL_INTERVALS_MS.taskDialogPreparation,
        onError: (_failure, round) => {
          if (round.signal.aborted || ticket !== generation.current) return
          setProgress(null)
          setPreparing(false)
        },
      },
    )
    return () => poll.stop()
  }, [open, productType, preparing, refreshDashboard])

  const startPreparation = useCallback(async () => {
    if (busy.current.has('prepare')) return
    busy.current.add('prepare')
    try {
      if (!productType) {
        setError(translate('task.preparationHooks.noProductToPrepare'))
        return
      }
      const ticket = generation.current
      try {
        await prepareProduct(productType)
        if (ticket !== generation.current) return
        setProgress(placeholderProgress(productType, Date.now()))
        setPreparing(true)
        await loadStatusLight(productType, ticket)
      } catch (failure) {
        if (ticket !== generation.current) return
        setError(mapNativeError(failure, translate('task.preparationHooks.prepareFailed')))
        await refreshDashboard().catch(() => undefined)
        await loadPreparationState(productType, false)
      }
    } finally {
      busy.current.delete('prepare')
    }

    async function loadStatusLight(type: string, ticket: number) {
      try {
        const light = await getProductPreparationStatus(type, true)
        if (ticket === generation.current) setStatus(light)
      } catch {
        // The poll reads it again in two seconds.
      }
    }
  }, [productType, setError, refreshDashboard, loadPreparationState])

  const cancelPreparation = useCallback(async () => {
    if (busy.current.has('cancel') || !productType) return
    busy.current.add('cancel')
    setCancelling(true)
    try {
      await cancelPrepareProduct(productType)
    } catch (failure) {
      setError(pageErrorMessage(failure, translate('task.dialog.cancelPrepFailed')))
    } finally {
      busy.current.delete('cancel')
      setCancelling(false)
    }
  }, [productType, setError])

  return {
    status,
    progress,
    history,
    preparing,
    cancelling,
    loadPreparationState,
    resetPreparationState,
    startPreparation,
    cancelPreparation,
  }
}
