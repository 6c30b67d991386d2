import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { RECORDS_SEARCH_DEBOUNCE_MS } from '../../shared/commands/polls'
import { cancelTask, listTaskChildren, listTasksPage, syncCloudTasksForPage, type TaskPageQuery } from '../../shared/commands/tasks'
import type { Task, TaskPage } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { buttonClass } from '../form/styles'
import { isCloudSyncable, isGroupRoot } from '../taskDisplay'
import { failureTextOr } from '../useHomeDashboard'
import { parseDayText } from './DateField'
import { totalPagesOf } from '../pager/pager'
import { readStoredPageSize, storePageSize } from './pager'
import { RecordsFilters, hasActiveFilter, type RecordsFilterState } from './RecordsFilters'
import { RecordsPager } from './RecordsPager'
import { RecordsTable } from './RecordsTable'
import { TaskDetailDialog } from './TaskDetailDialog'

export interface TaskRecordsViewProps {
  // The home page's selected task: its row is highlighted and the detail
  // dialog shows it.
  selectedTask: Task | null
  onSelectTask: (task: Task | null) => void
  refreshDashboard: () => Promise<void>
  refreshHomeTasksHeader: () => Promise<void>
  recordsRefreshKey: number
  // A group picked in the top bar, to expand once this page has loaded.
  expandGroupId: string | null
  onExpandGroupConsumed: (groupId: string) => void
}

const EMPTY_PAGE: TaskPage = { tasks: [], total: 0 }
const CANCELABLE = new Set(['pending', 'queued'])

interface Query {
  page: number
  pageSize: number
  status: string
  fromDate: string
  toDate: string
  search: string
}

function commandQuery(query: Query): TaskPageQuery {
  return {
    page: query.page,
    pageSize: query.pageSize,
    status: query.status,
    fromDay: parseDayText(query.fromDate),
    toDay: parseDayText(query.toDate),
    fileQuery: query.search,
  }
}

function sameQuery(a: Query, b: Query): boolean {
  return (
    a.page === b.page &&
    a.pageSize === b.pageSize &&
    a.status === b.status &&
    a.fromDate === b.fromDate &&
    a.toDate === b.toDate &&
    a.search === b.search
  )
}

function pageOf(answer: TaskPage | null | undefined): TaskPage {
  if (!answer || !Array.isArray(answer.tasks)) return EMPTY_PAGE
  return { tasks: answer.tasks, total: typeof answer.total === 'number' ? answer.total : answer.tasks.length }
}

// Each button's work runs once at a time: the guard is taken before the
// first await, so a second click that lands before the next render finds it.
function useInFlight() {
  const busy = useRef(new Set<string>())
  return useCallback(async (name: string, work: () => Promise<void>) => {
    if (busy.current.has(name)) return
    busy.current.add(name)
    try {
      await work()
    } finally {
      busy.current.delete(name)
    }
  }, [])
}

export function TaskRecordsView(props: TaskRecordsViewProps) {
  const { selectedTask, onSelectTask, refreshDashboard, refreshHomeTasksHeader, recordsRefreshKey } = props
  const { expandGroupId, onExpandGroupConsumed } = props
  const { t } = useTranslation()

  const [pageSize, setPageSize] = useState(readStoredPageSize)
  const [page, setPage] = useState(1)
  const [status, setStatus] = useState('all')
  const [fromDate, setFromDate] = useState('')
  const [toDate, setToDate] = useState('')
  const [searchText, setSearchText] = useState('')
  const [search, setSearch] = useState('')

  const [data, setData] = useState<TaskPage>(EMPTY_PAGE)
  const [loading, setLoading] = useState(true)
  const [loadedOnce, setLoadedOnce] = useState(false)
  const [refreshing, setRefreshing] = useState(false)
  const [cancelling, setCancelling] = useState(false)
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set())
  const [childrenOf, setChildrenOf] = useState<Readonly<Record<string, Task[]>>>({})
  const [loadingChildren, setLoadingChildren] = useState<ReadonlySet<string>>(new Set())
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set())
  const [refreshCounter, setRefreshCounter] = useState(0)
  const [detailOpen, setDetailOpen] = useState(false)
  const scrollRef = useRef<HTMLDivElement>(null)
  const inFlight = useInFlight()

  const query = useMemo<Query>(
    () => ({ page, pageSize, status, fromDate, toDate, search }),
    [page, pageSize, status, fromDate, toDate, search],
  )

  // The debounced search: one change of the query 300 ms after the last key.
  useEffect(() => {
    if (searchText === search) return
    const timer = setTimeout(() => {
      setSearch(searchText)
      setPage(1)
    }, RECORDS_SEARCH_DEBOUNCE_MS)
    return () => clearTimeout(timer)
  }, [searchText, search])

  // A new query starts with nothing selected or expanded.
  const lastQuery = useRef<Query | null>(null)
  const generation = useRef(0)
  const currentQuery = useRef(query)
  currentQuery.current = query

  useEffect(() => {
    const queryChanged = lastQuery.current === null || !sameQuery(lastQuery.current, query)
    lastQuery.current = query
    const ticket = ++generation.current
    if (queryChanged) {
      setLoading(true)
      setSelection(new Set())
      setExpanded(new Set())
      setChildrenOf({})
      setLoadingChildren(new Set())
    }
    listTasksPage(commandQuery(query)).then(
      (answer) => {
        if (ticket !== generation.current) return
        setData(pageOf(answer))
      },
      () => {
        if (ticket !== generation.current) return
        setData(EMPTY_PAGE)
      },
    ).finally(() => {
      if (ticket !== generation.current) return
      setLoading(false)
      setLoadedOnce(true)
    })
  }, [query, recordsRefreshKey])

  const totalPages = totalPagesOf(data.total, pageSize)
  const shownPage = Math.min(page, totalPages)

  // A page beyond the total moves back to the last one.
  useEffect(() => {
    if (!loading && page > totalPages) setPage(totalPages)
  }, [loading, page, totalPages])

  // The table starts at its top-left after a load and on a new page.
  useEffect(() => {
    if (loading) return
    const toTopLeft = () => scrollRef.current?.scrollTo?.({ top: 0, left: 0 })
    toTopLeft()
    const frame = requestAnimationFrame(toTopLeft)
    return () => cancelAnimationFrame(frame)
  }, [loading, page, pageSize])

  const rows = useMemo(
    () => data.tasks.flatMap((task) => (expanded.has(task.id) ? [task, ...(childrenOf[task.id] ?? [])] : [task])),
    [data.tasks, expanded, childrenOf],
  )
  const rowsRef = useRef(rows)
  rowsRef.current = rows
  const rowIds = useMemo(() => rows.map((row) => row.id), [rows])

  // The children of every expanded group follow the page's refreshes, one
  // group after another; answers for an older query are dropped.
  const expandedKey = [...expanded].sort().join('\n')
  const childrenRef = useRef(childrenOf)
  childrenRef.current = childrenOf
  useEffect(() => {
    if (loading || expandedKey === '') return
    const ticket = generation.current
    const groups = expandedKey.split('\n')
    let stopped = false
    void (async () => {
      for (const groupId of groups) {
        if (stopped || ticket !== generation.current) return
        // A group still on its first load shows its own loading row.
        if (!(groupId in childrenRef.current)) continue
        try {
          const children = await listTaskChildren(groupId)
          if (stopped || ticket !== generation.current) return
          setChildrenOf((known) => ({ ...known, [groupId]: Array.isArray(children) ? children : [] }))
        } catch {
          if (stopped || ticket !== generation.current) return
          toast.error(translate('task.records.refreshChildrenFailed'))
        }
      }
    })()
    return () => {
      stopped = true
    }
    // The children reload on the refresh key, the query, the expanded set and the counter.
  }, [loading, expandedKey, recordsRefreshKey, query, refreshCounter])

  const loadChildren = useCallback(async (groupId: string) => {
    const ticket = generation.current
    setLoadingChildren((loadingNow) => new Set(loadingNow).add(groupId))
    try {
      const children = await listTaskChildren(groupId)
      if (ticket !== generation.current) return
      setChildrenOf((known) => ({ ...known, [groupId]: Array.isArray(children) ? children : [] }))
    } catch {
      if (ticket !== generation.current) return
      setChildrenOf((known) => ({ ...known, [groupId]: [] }))
      toast.error(translate('task.records.loadChildrenFailed'))
    } finally {
      setLoadingChildren((loadingNow) => {
        const next = new Set(loadingNow)
        next.delete(groupId)
        return next
      })
    }
  }, [])

  const toggleGroup = useCallback(
    (task: Task) => {
      if (expanded.has(task.id)) {
        const next = new Set(expanded)
        next.delete(task.id)
        setExpanded(next)
        return
      }
      setExpanded(new Set(expanded).add(task.id))
      if (!(task.id in childrenOf)) void loadChildren(task.id)
    },
    [expanded, childrenOf, loadChildren],
  )

  // The group picked in the top bar opens once its page has loaded.
  const consumed = useRef(new Set<string>())
  useEffect(() => {
    if (!expandGroupId || loading || !loadedOnce || consumed.current.has(expandGroupId)) return
    consumed.current.add(expandGroupId)
    const group = data.tasks.find((task) => task.id === expandGroupId && isGroupRoot(task))
    if (group && !expanded.has(group.id)) {
      setExpanded((now) => new Set(now).add(group.id))
      void loadChildren(group.id)
    }
    onExpandGroupConsumed(expandGroupId)
  }, [expandGroupId, loading, loadedOnce, data.tasks, expanded, loadChildren, onExpandGroupConsumed])

  const select = (ids: string[], checked: boolean) => {
    setSelection((now) => {
      const next = new Set(now)
      for (const id of ids) {
        if (checked) next.add(id)
        else next.delete(id)
      }
      return next
    })
  }

  const cancelSelected = () =>
    inFlight('cancel', async () => {
      const candidates = rowsRef.current.filter((row) => selection.has(row.id) && CANCELABLE.has(row.status))
      if (candidates.length === 0) {
        toast.warning(translate(selection.size === 0 ? 'task.records.selectTasksToCancel' : 'task.records.noCancelableSelected'))
        return
      }
      setCancelling(true)
      let canceled = 0
      let skipped = 0
      try {
        for (const candidate of candidates) {
          const current = rowsRef.current.find((row) => row.id === candidate.id)
          if (!current || !CANCELABLE.has(current.status)) {
            skipped += 1
            continue
          }
          try {
            await cancelTask(candidate.id)
            canceled += 1
          } catch {
            skipped += 1
          }
        }
      } finally {
        setCancelling(false)
      }
      if (skipped === 0) toast.success(translate('task.records.canceledCount', { count: canceled }))
      else if (canceled > 0) toast.success(translate('task.records.canceledWithSkipped', { canceled, skipped }))
      else toast.warning(translate('task.records.cancelNoneSkipped', { skipped }))
      await refreshDashboard()
    })

  const refreshPage = () =>
    inFlight('refresh', async () => {
      const syncable = rowsRef.current.filter(isCloudSyncable).map((row) => row.id)
      if (syncable.length === 0) {
        toast.warning(translate('task.records.noSyncableTasks'))
        return
      }
      setRefreshing(true)
      try {
        await syncCloudTasksForPage(syncable)
        const asked = { ...currentQuery.current, page: Math.min(currentQuery.current.page, totalPages) }
        const ticket = generation.current
        const answer = pageOf(await listTasksPage(commandQuery(asked)))
        if (ticket === generation.current) setData(answer)
        setRefreshCounter((count) => count + 1)
        await refreshHomeTasksHeader().catch(() => undefined)
        toast.success(translate('task.records.cloudRefreshSuccess'))
      } catch (failure) {
        toast.error(failureTextOr(failure, translate('task.records.updateFailed')).trim())
      } finally {
        setRefreshing(false)
      }
    })

  const openTask = (task: Task) => {
    onSelectTask(task)
    setDetailOpen(true)
  }

  const closeDetail = () => {
    setDetailOpen(false)
    onSelectTask(null)
  }

  const filters: RecordsFilterState = { search: searchText, status, fromDate, toDate }
  const changeStatus = (next: string) => {
    setStatus(next)
    setPage(1)
  }
  const changeFrom = (next: string) => {
    setFromDate(next)
    setPage(1)
  }
  const changeTo = (next: string) => {
    setToDate(next)
    setPage(1)
  }
  const resetFilters = () => {
    setSearchText('')
    setSearch('')
    setStatus('all')
    setFromDate('')
    setToDate('')
    setPage(1)
  }
  const changePageSize = (size: number) => {
    storePageSize(size)
    setPageSize(size)
    setPage(1)
  }

  const empty = !loading && data.tasks.length === 0
  const filtered = hasActiveFilter({ search, status, fromDate, toDate })
  return (
    <section className="flex min-h-0 min-w-0 flex-1 flex-col gap-4 p-6" aria-labelledby="records-title">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 id="records-title" className="text-xl font-semibold">
            {t('task.records.title')}
          </h1>
          <p className="text-sm text-[var(--muted)]">{t('task.records.description')}</p>
        </div>
        <div className="flex gap-2">
          <button type="button" className={buttonClass} disabled={refreshing || loading} onClick={() => void refreshPage()}>
            {refreshing ? t('task.records.refreshing') : t('task.records.refreshPage')}
          </button>
          <button type="button" className={buttonClass} disabled={cancelling || refreshing} onClick={() => void cancelSelected()}>
            {cancelling
              ? t('task.records.canceling')
              : selection.size > 0
                ? t('task.records.cancelTasksCount', { count: selection.size })
                : t('task.records.cancelTasks')}
          </button>
        </div>
      </header>
      <RecordsFilters
        filters={filters}
        onSearch={setSearchText}
        onStatus={changeStatus}
        onFromDate={changeFrom}
        onToDate={changeTo}
        onReset={resetFilters}
      />
      {loading ? (
        <div className="h-40 rounded-xl border border-[var(--line)] bg-[var(--panel)]" aria-busy="true" />
      ) : empty ? (
        <p className="rounded-xl border border-dashed border-[var(--line)] px-4 py-12 text-center text-[var(--muted)]">
          {filtered ? t('task.records.emptyFiltered') : t('task.records.emptyLibrary')}
        </p>
      ) : (
        <>
          <RecordsTable
            tasks={data.tasks}
            rowIds={rowIds}
            expanded={expanded}
            childrenOf={childrenOf}
            loadingChildren={loadingChildren}
            selection={selection}
            selectedTaskId={selectedTask?.id ?? null}
            scrollRef={scrollRef}
            onToggleGroup={toggleGroup}
            onOpen={openTask}
            onSelect={select}
          />
          <RecordsPager
            total={data.total}
            page={shownPage}
            totalPages={totalPages}
            pageSize={pageSize}
            onPage={setPage}
            onPageSize={changePageSize}
          />
        </>
      )}
      <TaskDetailDialog task={selectedTask} open={detailOpen} onClose={closeDetail} />
    </section>
  )
}
