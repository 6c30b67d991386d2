import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { getProfile, profileFields } from '../shared/cloud/profile'
import type { AuthSession } from '../shared/cloud/session'
import {
  CATALOG_REFRESH_AFTER_ATTEMPT_MS,
  CATALOG_REFRESH_AFTER_SUCCESS_MS,
  POLL_INTERVALS_MS,
} from '../shared/commands/polls'
import { listProducts, syncProductsFromCloud } from '../shared/commands/products'
import { getRuntimeStatus } from '../shared/commands/runtime'
import { listTasksRecent, syncCloudTasks, taskSummaryCounts } from '../shared/commands/tasks'
import type { RuntimeStatus, Task, TaskSummaryCounts } from '../shared/commands/types'
import { usePoll } from '../shared/commands/usePoll'
import { translate } from '../shared/i18n'
import { isLanguage } from '../shared/i18n/languages'
import { EMPTY_CATALOG, catalogStateOf, type CatalogState } from './catalogChoices'
import { useAlive } from './useAlive'

export const RECENT_TASK_LIMIT = 10

export type SessionPatch = (fields: Partial<AuthSession>) => void

export interface HomeDashboardState extends CatalogState {
  taskSummary: TaskSummaryCounts | null
  homeTasks: Task[]
  runtimeStatus: RuntimeStatus | null
  // Increased on every fresh look at the tasks; the records view reloads on it.
  recordsRefreshKey: number
  refreshing: boolean
  error: string | null
  refreshDashboard: () => Promise<void>
  refreshHomeTasksHeader: () => Promise<void>
  refreshProducts: (silent?: boolean) => Promise<void>
  maybeRefreshProductsIfStale: () => void
  setError: (error: string | null) => void
  setRuntimeStatus: (status: RuntimeStatus | null) => void
  reloadProfile: () => void
}

interface DashboardSnapshot {
  summary: TaskSummaryCounts
  tasks: Task[]
  runtime: RuntimeStatus
}

async function loadSnapshot(): Promise<DashboardSnapshot> {
  const [summary, tasks, runtime] = await Promise.all([
    taskSummaryCounts(),
    listTasksRecent(RECENT_TASK_LIMIT),
    getRuntimeStatus(),
  ])
  return { summary, tasks: Array.isArray(tasks) ? tasks : [], runtime }
}

// A command failure is its own text; an error raised in the page is its
// message; the fallback only when that says nothing.
export function failureTextOr(failure: unknown, fallback: string): string {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : ''
  return text.trim() === '' ? fallback : text
}

export function useHomeDashboard(accessToken: string | undefined, patchSession?: SessionPatch): HomeDashboardState {
  const { i18n } = useTranslation()
  const [catalog, setCatalog] = useState<CatalogState>(EMPTY_CATALOG)
  const [taskSummary, setTaskSummary] = useState<TaskSummaryCounts | null>(null)
  const [homeTasks, setHomeTasks] = useState<Task[]>([])
  const [runtimeStatus, setRuntimeStatus] = useState<RuntimeStatus | null>(null)
  const [recordsRefreshKey, setRecordsRefreshKey] = useState(0)
  const [refreshing, setRefreshing] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [started, setStarted] = useState(false)

  // Answers that arrive after the page has gone are dropped.
  const alive = useAlive()

  const token = accessToken?.trim() ?? ''
  const profileInputs = useRef({ token, patchSession })
  useEffect(() => {
    profileInputs.current = { token, patchSession }
  })

  const reloadProfile = useCallback(() => {
    const { token: current, patchSession: patch } = profileInputs.current
    if (current === '' || !patch) return
    getProfile(current).then(
      (profile) => {
        if (alive.current && profileInputs.current.token === current) patch(profileFields(profile))
      },
      () => undefined,
    )
  }, [])

  const applySnapshot = useCallback((snapshot: DashboardSnapshot) => {
    setTaskSummary(snapshot.summary)
    setHomeTasks(snapshot.tasks)
    setRuntimeStatus(snapshot.runtime)
  }, [])

  const catalogTimes = useRef({ lastSuccess: undefined as number | undefined, lastAttempt: undefined as number | undefined })
  const silentRefreshRunning = useRef(false)
  // The start load has just read a snapshot: the poll's first round need
  // not read another.
  const skipNextPollRound = useRef(false)

  useEffect(() => {
    let current = true
    Promise.all([listProducts(), loadSnapshot()]).then(
      ([products, snapshot]) => {
        if (!current) return
        setCatalog(catalogStateOf(products))
        applySnapshot(snapshot)
        setRecordsRefreshKey((key) => key + 1)
        setError(null)
        skipNextPollRound.current = true
        setStarted(true)
        reloadProfile()
      },
      (failure) => {
        if (!current) return
        setCatalog(EMPTY_CATALOG)
        setTaskSummary(null)
        setHomeTasks([])
        setRuntimeStatus(null)
        setError(failureTextOr(failure, translate('toolsPage.loadPageFailed')))
        setStarted(true)
      },
    )
    return () => {
      current = false
    }
  }, [applySnapshot, reloadProfile])

  usePoll(
    async ({ signal }) => {
      if (skipNextPollRound.current) {
        skipNextPollRound.current = false
        return
      }
      const snapshot = await loadSnapshot()
      if (signal.aborted) return
      applySnapshot(snapshot)
      setRecordsRefreshKey((key) => key + 1)
      reloadProfile()
    },
    // A window shown again is brought up to date at once, however short it
    // was away.
    { intervalMs: POLL_INTERVALS_MS.homeDashboard, enabled: started, tickWhenShown: true, onError: () => undefined },
  )

  const refreshDashboard = useCallback(async () => {
    await syncCloudTasks().catch(() => undefined)
    try {
      const snapshot = await loadSnapshot()
      if (!alive.current) return
      applySnapshot(snapshot)
      setRecordsRefreshKey((key) => key + 1)
      setError(null)
      reloadProfile()
    } catch (failure) {
      if (alive.current) setError(failureTextOr(failure, translate('toolsPage.loadPageFailed')))
    }
  }, [applySnapshot, reloadProfile])

  const refreshHomeTasksHeader = useCallback(async () => {
    try {
      const snapshot = await loadSnapshot()
      if (alive.current) applySnapshot(snapshot)
    } catch {
      // The header keeps what it showed.
    }
    reloadProfile()
  }, [applySnapshot, reloadProfile])

  const refreshProducts = useCallback(async (silent = false) => {
    if (!silent) {
      setRefreshing(true)
      setError(null)
    } else {
      silentRefreshRunning.current = true
    }
    try {
      const products = await syncProductsFromCloud()
      if (alive.current) setCatalog(catalogStateOf(products))
      catalogTimes.current.lastSuccess = Date.now()
    } catch (failure) {
      if (!silent && alive.current) setError(failureTextOr(failure, translate('toolsPage.catalogRefreshFailed')))
    } finally {
      catalogTimes.current.lastAttempt = Date.now()
      if (silent) silentRefreshRunning.current = false
      if (alive.current) setRefreshing(false)
    }
  }, [])

  const maybeRefreshProductsIfStale = useCallback(() => {
    const now = Date.now()
    const { lastSuccess, lastAttempt } = catalogTimes.current
    if (lastSuccess !== undefined && now - lastSuccess <= CATALOG_REFRESH_AFTER_SUCCESS_MS) return
    if (lastAttempt !== undefined && now - lastAttempt <= CATALOG_REFRESH_AFTER_ATTEMPT_MS) return
    if (silentRefreshRunning.current) return
    void refreshProducts(true)
  }, [refreshProducts])

  // The catalog's texts come in the interface language: a switch reads it again.
  const language = i18n.language
  const firstLanguage = useRef(language)
  useEffect(() => {
    if (language === firstLanguage.current) return
    firstLanguage.current = language
    if (!isLanguage(language)) return
    syncProductsFromCloud(language).then(
      (products) => {
        if (!alive.current) return
        setCatalog(catalogStateOf(products))
        catalogTimes.current.lastSuccess = Date.now()
      },
      () => undefined,
    )
  }, [language])

  // A new token (another sign-in) brings another profile.
  const lastToken = useRef(token)
  useEffect(() => {
    if (token === lastToken.current) return
    lastToken.current = token
    reloadProfile()
  }, [token, reloadProfile])

  return {
    ...catalog,
    taskSummary,
    homeTasks,
    runtimeStatus,
    recordsRefreshKey,
    refreshing,
    error,
    refreshDashboard,
    refreshHomeTasksHeader,
    refreshProducts,
    maybeRefreshProductsIfStale,
    setError,
    setRuntimeStatus,
    reloadProfile,
  }
}
