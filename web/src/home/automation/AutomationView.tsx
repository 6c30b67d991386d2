import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { ChevronDown, ChevronRight, Loader2, Plus, RefreshCw, Search } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { WORKFLOW_AUTOMATION_UPDATED_EVENT, announceWorkflowAutomationUpdated, listWorkflowAutomationTasks } from '../../shared/commands/automation'
import { versionedFileAddress } from '../../shared/commands/bridge'
import { getLibraryProduct } from '../../shared/commands/library'
import type { LibraryProduct, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import type { AuthSession } from '../../shared/cloud/session'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { SelectField } from '../form/SelectField'
import { buttonClass, focusRing, inputClass, primaryButtonClass } from '../form/styles'
import { LazyPicture, LazyScrollRoot } from '../libraries/LazyPicture'
import { Pager, type PagerTexts } from '../pager/Pager'
import { WORKFLOW_AUTOMATION_PAGE_SIZE } from '../pager/pager'
import { usePagedList } from '../pager/usePagedList'
import { fileNameOf, formatTaskTime } from '../taskDisplay'
import { rerunWorkflowNode } from './rerunWorkflowNode'
import { WorkflowAutomationDialog } from './WorkflowAutomationDialog'
import type { WorkflowDefinitions } from './workflowConfig'
import {
  recordWorkflowNodes,
  workflowRecordDisplayName,
  type WorkflowNodeKey,
  type WorkflowNodeState,
  type WorkflowProductLookup,
} from './workflowNodes'

export interface AutomationViewProps {
  session: AuthSession
  definitions: WorkflowDefinitions
  pointsRules: readonly unknown[]
  // Opens a product's workspace; the way back returns to this view.
  onOpenWorkspace: (productId: string) => void
}

const STATUS_FILTERS = ['all', 'queued', 'running', 'completed_success', 'completed_partial', 'completed_failed'] as const

const RECORD_STATUS_KEYS: Record<string, string> = {
  all: 'workflowAutomation.statusAll',
  queued: 'workflowAutomation.statusQueued',
  running: 'workflowAutomation.statusRunning',
  completed_success: 'workflowAutomation.statusSuccess',
  completed_partial: 'workflowAutomation.statusPartial',
  completed_failed: 'workflowAutomation.statusFailed',
}

const RECORD_STATUS_STYLES: Record<string, string> = {
  queued: 'bg-[var(--line)] text-[var(--muted)]',
  running: 'bg-amber-500/15 text-amber-600 dark:text-amber-400',
  completed_success: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400',
  completed_partial: 'bg-amber-500/15 text-amber-600 dark:text-amber-400',
  completed_failed: 'bg-red-500/15 text-red-600 dark:text-red-400',
}

const NODE_LABEL_KEYS: Record<string, string> = {
  product_creation: 'workflowAutomation.nodeProductCreation',
  main_image: 'workflowAutomation.nodeMainImage',
  detail_image: 'workflowAutomation.nodeDetailImage',
  selling_point_conversion: 'workflowAutomation.nodeSellingPointConversion',
  amazon_a_plus: 'workflowAutomation.nodeAmazonAPlus',
  main_product_video: 'workflowAutomation.nodeMainProductVideo',
  spoken_commerce_video: 'workflowAutomation.nodeSpokenCommerceVideo',
}

const NODE_STATUS_KEYS: Record<string, string> = {
  pending: 'workflowAutomation.nodeStatusPending',
  running: 'workflowAutomation.nodeStatusRunning',
  success: 'workflowAutomation.nodeStatusSuccess',
  failed: 'workflowAutomation.nodeStatusFailed',
  skipped: 'workflowAutomation.nodeStatusSkipped',
}

// A key or status the page does not know is shown as it is.
function labelOf(keys: Record<string, string>, value: string): string {
  const key = keys[value]
  return key ? translate(key) : value
}

export function workflowNodeLabel(key: string): string {
  return labelOf(NODE_LABEL_KEYS, key)
}

const PAGER_TEXTS: PagerTexts = {
  aria: 'workflowAutomation.paginationAria',
  summary: 'workflowAutomation.paginationSummary',
  perPage: 'workflowAutomation.perPage',
  sizeLabel: 'workflowAutomation.itemsUnit',
  prev: 'workflowAutomation.prevPage',
  next: 'workflowAutomation.nextPage',
}

interface ShownRecord {
  record: WorkflowAutomationTaskRow
  name: string
  nodes: WorkflowNodeState[]
  thumbnail: string
}

function productVersion(product: LibraryProduct): string | number {
  const version = product.updatedAt
  return typeof version === 'number' || typeof version === 'string' ? version : ''
}

// The loaded product's base image at its own version, else what the record
// knows (its product's base image or the source photo) at the record's.
function thumbnailOf(record: WorkflowAutomationTaskRow, products: WorkflowProductLookup): string {
  const product = record.productId.trim() !== '' ? products.get(record.productId.trim()) : undefined
  if (product && product.baseImagePath.trim() !== '') return versionedFileAddress(product.baseImagePath, productVersion(product))
  const path = record.productBaseImagePath.trim() !== '' ? record.productBaseImagePath : record.sourceImagePath
  return path.trim() !== '' ? versionedFileAddress(path, record.updatedAt) : ''
}

function matchesSearch(shown: ShownRecord, products: WorkflowProductLookup, needle: string): boolean {
  if (needle === '') return true
  const { record } = shown
  const product = products.get(record.productId.trim())
  const haystack = [shown.name, record.productName, product?.name ?? '', fileNameOf(record.sourceImagePath), record.sourceImagePath]
  return haystack.some((text) => text.toLowerCase().includes(needle))
}

interface Rerun {
  recordId: string
  nodeKey: WorkflowNodeKey
}

export function AutomationView({ session, definitions, pointsRules, onOpenWorkspace }: AutomationViewProps) {
  const { t } = useTranslation()
  const [records, setRecords] = useState<WorkflowAutomationTaskRow[]>([])
  const [products, setProducts] = useState<WorkflowProductLookup>(new Map())
  const [loadedOnce, setLoadedOnce] = useState(false)
  const [searchText, setSearchText] = useState('')
  const [status, setStatus] = useState('all')
  const [openDetails, setOpenDetails] = useState<ReadonlySet<string>>(new Set())
  const [dialogOpen, setDialogOpen] = useState(false)
  const [rerun, setRerun] = useState<Rerun | null>(null)
  // A second press lands on this before the next render.
  const rerunning = useRef(false)
  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null)
  const scrollRef = useRef<HTMLDivElement | null>(null)
  const alive = useRef(true)
  const loadTicket = useRef(0)

  // The newest load wins: an answer that arrives after a later load started
  // is dropped, so a slow list never replaces a fresher one.
  const reload = useCallback(async () => {
    const ticket = ++loadTicket.current
    let list: WorkflowAutomationTaskRow[]
    try {
      list = await listWorkflowAutomationTasks()
    } catch {
      list = []
    }
    if (!alive.current || ticket !== loadTicket.current) return
    setRecords(list)
    setLoadedOnce(true)
    // Asked for all together; each answer shows as it comes, so one slow
    // look-up never holds the others at "Loading product…".
    const ids = [...new Set(list.map((record) => record.productId.trim()).filter((id) => id !== ''))]
    for (const id of ids) {
      getLibraryProduct(id)
        .then(
          (product) => product ?? null,
          () => null,
        )
        .then((product) => {
          if (!alive.current || ticket !== loadTicket.current) return
          setProducts((known) => new Map(known).set(id, product))
        })
    }
  }, [])

  useEffect(() => {
    alive.current = true
    void reload()
    const onUpdated = () => void reload()
    window.addEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, onUpdated)
    return () => {
      alive.current = false
      window.removeEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, onUpdated)
    }
  }, [reload])

  const shown = useMemo<ShownRecord[]>(
    () =>
      records.map((record) => ({
        record,
        name: workflowRecordDisplayName(record, products),
        nodes: recordWorkflowNodes(record),
        thumbnail: thumbnailOf(record, products),
      })),
    [records, products],
  )

  const needle = searchText.trim().toLowerCase()
  const filtered = useMemo(
    () => shown.filter((entry) => (status === 'all' || entry.record.status === status) && matchesSearch(entry, products, needle)),
    [shown, products, needle, status],
  )
  const paged = usePagedList(filtered, WORKFLOW_AUTOMATION_PAGE_SIZE, `${needle}\n${status}`, scrollRef)

  const attachScrollArea = useCallback((element: HTMLDivElement | null) => {
    scrollRef.current = element
    setScrollArea(element)
  }, [])

  const toggleDetails = (id: string) =>
    setOpenDetails((open) => {
      const next = new Set(open)
      if (next.has(id)) next.delete(id)
      else next.add(id)
      return next
    })

  const retry = async (record: WorkflowAutomationTaskRow, node: WorkflowNodeState) => {
    if (rerunning.current) return
    const accessToken = session.accessToken?.trim() ?? ''
    if (accessToken === '') {
      toast.error(translate('workflowAutomation.loginRequired'))
      return
    }
    rerunning.current = true
    setRerun({ recordId: record.id, nodeKey: node.key })
    try {
      await rerunWorkflowNode(record.id, node.key, accessToken, definitions)
      toast.success(translate('workflowAutomation.retryComplete', { node: workflowNodeLabel(node.key) }))
      // The view reloads on the event, with every other listener.
      announceWorkflowAutomationUpdated()
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('workflowAutomation.retryFailed')))
      void reload()
    } finally {
      rerunning.current = false
      if (alive.current) setRerun(null)
    }
  }

  const header = (
    <header className="flex flex-wrap items-start justify-between gap-4 border-b border-[var(--line)] px-6 py-4">
      <div className="flex min-w-0 flex-col gap-1">
        <h1 className="text-xl font-semibold">{t('workflowAutomation.title')}</h1>
        <p className="text-sm text-[var(--muted)]">{t('workflowAutomation.subtitle')}</p>
      </div>
      <div className="flex items-center gap-2">
        <button type="button" className={buttonClass} disabled={!loadedOnce} onClick={() => void reload()}>
          <RefreshCw size={14} aria-hidden />
          {t('workflowAutomation.refresh')}
        </button>
        <button type="button" className={primaryButtonClass} onClick={() => setDialogOpen(true)}>
          <Plus size={14} aria-hidden />
          {t('workflowAutomation.newWorkflow')}
        </button>
      </div>
    </header>
  )

  const filters = loadedOnce && records.length > 0 && (
    <div role="search" aria-label={t('workflowAutomation.filterAria')} className="flex flex-wrap items-end gap-3 px-6 pt-4">
      <span className="relative min-w-64 flex-1">
        <Search size={14} aria-hidden className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--muted)]" />
        <input
          type="search"
          className={`${inputClass} pl-8`}
          aria-label={t('workflowAutomation.searchPlaceholder')}
          placeholder={t('workflowAutomation.searchPlaceholder')}
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
        />
      </span>
      <div className="w-48">
        <span id="automation-status-label" className="sr-only">
          {t('workflowAutomation.statusPlaceholder')}
        </span>
        <SelectField
          id="automation-status"
          labelId="automation-status-label"
          placeholder={t('workflowAutomation.statusPlaceholder')}
          options={STATUS_FILTERS.map((value) => ({ value, label: t(RECORD_STATUS_KEYS[value]) }))}
          value={status}
          onChange={setStatus}
        />
      </div>
    </div>
  )

  const body = () => {
    if (!loadedOnce) {
      return (
        <div role="status" className="flex flex-1 items-center justify-center gap-2 p-8 text-sm text-[var(--muted)]">
          <Loader2 size={16} aria-hidden className="animate-spin" />
          {t('common.loading')}
        </div>
      )
    }
    if (records.length === 0) {
      return <p className="p-8 text-center text-sm text-[var(--muted)]">{t('workflowAutomation.emptyNoTasks')}</p>
    }
    if (filtered.length === 0) {
      return <p className="p-8 text-center text-sm text-[var(--muted)]">{t('workflowAutomation.emptyFiltered')}</p>
    }
    return (
      <LazyScrollRoot root={scrollArea}>
        <table className="w-full text-left text-sm" aria-label={t('workflowAutomation.pageAria')}>
          <thead className="sticky top-0 z-10 bg-[var(--panel)] text-xs text-[var(--muted)]">
            <tr>
              <th className="px-3 py-2 font-medium">{t('workflowAutomation.colProductName')}</th>
              <th className="px-3 py-2 font-medium">{t('workflowAutomation.colStatus')}</th>
              <th className="px-3 py-2 font-medium">{t('workflowAutomation.colCreatedAt')}</th>
              <th className="px-3 py-2 font-medium">{t('workflowAutomation.colNodes')}</th>
              <th className="px-3 py-2 font-medium">{t('workflowAutomation.colActions')}</th>
            </tr>
          </thead>
          <tbody>
            {paged.pageItems.map((entry) => (
              <RecordRows
                key={entry.record.id}
                entry={entry}
                detailsOpen={openDetails.has(entry.record.id)}
                rerun={rerun}
                onToggleDetails={() => toggleDetails(entry.record.id)}
                onRetry={(node) => void retry(entry.record, node)}
                onOpenWorkspace={onOpenWorkspace}
              />
            ))}
          </tbody>
        </table>
      </LazyScrollRoot>
    )
  }

  return (
    <section aria-label={t('workflowAutomation.pageAria')} className="flex min-h-0 flex-1 flex-col">
      {header}
      {filters}
      <div ref={attachScrollArea} className="min-h-0 flex-1 overflow-auto px-6 py-4">
        {body()}
      </div>
      {loadedOnce && filtered.length > 0 && (
        <div className="border-t border-[var(--line)] px-6 py-3">
          <Pager
            id="automation"
            texts={PAGER_TEXTS}
            sizes={WORKFLOW_AUTOMATION_PAGE_SIZE.sizes}
            total={filtered.length}
            page={paged.page}
            totalPages={paged.totalPages}
            pageSize={paged.pageSize}
            onPage={paged.setPage}
            onPageSize={paged.setPageSize}
          />
        </div>
      )}
      <WorkflowAutomationDialog
        open={dialogOpen}
        onOpenChange={setDialogOpen}
        session={session}
        definitions={definitions}
        pointsRules={pointsRules}
        onCreated={() => void reload()}
      />
    </section>
  )
}

interface RecordRowsProps {
  entry: ShownRecord
  detailsOpen: boolean
  rerun: Rerun | null
  onToggleDetails: () => void
  onRetry: (node: WorkflowNodeState) => void
  onOpenWorkspace: (productId: string) => void
}

function RecordRows({ entry, detailsOpen, rerun, onToggleDetails, onRetry, onOpenWorkspace }: RecordRowsProps) {
  const { t } = useTranslation()
  const { record, name, nodes, thumbnail } = entry
  const productId = record.productId.trim()
  const busy = record.status === 'queued' || record.status === 'running'
  const error = record.errorMessage?.trim() ?? ''
  const detailsId = `automation-details-${record.id}`
  const tooltip = record.sourceImagePath.trim() !== '' ? `${name}\n${record.sourceImagePath}` : name

  return (
    <Fragment>
      <tr className="border-t border-[var(--line)] align-middle">
        <th scope="row" className="px-3 py-2 text-left font-normal">
          <div className="flex min-w-0 items-center gap-3">
            <div className="flex size-12 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-[var(--accent-soft)]">
              <LazyPicture src={thumbnail} alt="" className="size-full object-cover" />
            </div>
            <span className="max-w-72 truncate font-medium" title={tooltip}>
              {name}
            </span>
          </div>
        </th>
        <td className="px-3 py-2">
          <span
            data-status={record.status}
            className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ${RECORD_STATUS_STYLES[record.status] ?? 'bg-[var(--line)] text-[var(--muted)]'}`}
          >
            {labelOf(RECORD_STATUS_KEYS, record.status)}
          </span>
        </td>
        <td className="px-3 py-2 whitespace-nowrap text-[var(--muted)]">{formatTaskTime(record.createdAt)}</td>
        <td className="px-3 py-2">
          <div className="flex flex-col items-start gap-1">
            <span>{t('workflowAutomation.executedSummary', { executed: record.executedNodes, failed: record.failedNodes })}</span>
            {nodes.length > 0 && (
              <button
                type="button"
                aria-expanded={detailsOpen}
                aria-controls={detailsOpen ? detailsId : undefined}
                className={`inline-flex items-center gap-1 rounded text-xs text-[var(--accent)] hover:underline ${focusRing}`}
                onClick={onToggleDetails}
              >
                {detailsOpen ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                {t('workflowAutomation.nodeDetails')}
              </button>
            )}
          </div>
        </td>
        <td className="px-3 py-2">
          {productId !== '' && (
            <button type="button" className={buttonClass} onClick={() => onOpenWorkspace(productId)}>
              {t('workflowAutomation.workspace')}
            </button>
          )}
        </td>
      </tr>
      {(error !== '' || detailsOpen) && (
        <tr id={detailsOpen ? detailsId : undefined} className="bg-[var(--accent-soft)]/40">
          <td colSpan={5} className="px-3 pb-3">
            {error !== '' && <p className="py-1 text-xs break-all text-red-600 dark:text-red-400">{error}</p>}
            {detailsOpen && (
              <ul className="flex flex-col gap-1" aria-label={t('workflowAutomation.nodeDetails')}>
                {nodes.map((node) => {
                  const isThisRerun = rerun !== null && rerun.recordId === record.id && rerun.nodeKey === node.key
                  const retryable = node.enabled && node.status === 'failed' && !busy
                  return (
                    <li key={node.key} className="flex flex-wrap items-center gap-3 text-xs">
                      <span className="w-44 font-medium">{workflowNodeLabel(node.key)}</span>
                      <span className="w-16">{labelOf(NODE_STATUS_KEYS, node.status)}</span>
                      <span className="text-[var(--muted)]">
                        {t('workflowAutomation.nodeCountSummary', { success: node.generatedTotal, failed: node.failedTotal })}
                      </span>
                      {node.errorMessage ? <span className="min-w-0 flex-1 break-all text-red-600 dark:text-red-400">{node.errorMessage}</span> : null}
                      {(retryable || isThisRerun) && (
                        <button
                          type="button"
                          className={`${buttonClass} py-1 text-xs`}
                          disabled={rerun !== null}
                          onClick={() => onRetry(node)}
                        >
                          {isThisRerun ? <Loader2 size={12} aria-hidden className="animate-spin" /> : null}
                          {t('workflowAutomation.retry')}
                        </button>
                      )}
                    </li>
                  )
                })}
              </ul>
            )}
          </td>
        </tr>
      )}
    </Fragment>
  )
}
