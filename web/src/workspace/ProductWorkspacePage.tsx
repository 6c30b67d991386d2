// One product's workspace: its header, its canvas and the toolbar under it.
// The page holds the document text it last read (or that a merge or a new
// base image gave it); the canvas loads whatever that text is, and every
// document the canvas reports goes to the product's one ordered saver.
// It also owns what starts cloud tasks here (the generation dialogs and the
// inspiration catalog), puts a card on the canvas for every task started,
// follows those tasks until they end, and reads the credits balance again
// as they start and end.

import { Loader2 } from 'lucide-react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useLocation, useNavigate, useParams, type Location } from 'react-router'
import { toast } from 'sonner'
import type { WorkspacePageProps } from '../app/routeProps'
import type { PreciseTaskResult } from '../app/videoPrecisePipeline/createPreciseAnalysisTask'
import { runPipelineWatcher } from '../app/videoPrecisePipeline/pipelineWatcher'
import { getLibraryProduct, setLibraryProductBaseImage } from '../shared/commands/library'
import { openDialog } from '../shared/commands/shell'
import type { LibraryProduct } from '../shared/commands/types'
import { translate } from '../shared/i18n'
import { mapNativeError } from '../shared/messages'
import { createSnapshotSaver, type SnapshotSaver } from '../shared/workspaceSnapshot'
import type { SameStyleWorkspaceContext } from '../home/sameStyle/sameStyleTypes'
import type { CanvasFeatureRequest } from './canvas/ContextMenu'
import { WorkspaceCanvas, type SnapshotChange, type WorkspaceCanvasHandle } from './canvas/WorkspaceCanvas'
import type { Rect } from './canvas/scene/geometry'
import { anyDefinitionMissing, useWorkspaceCatalog } from './featureDefinitions'
import { FeatureDialogHost } from './FeatureDialogHost'
import {
  CANVAS_REQUEST_DIALOGS,
  FEATURE_DIALOG_PRODUCT_TYPES,
  closeFeatureDialog,
  closedFeatureDialogs,
  openFeatureDialog,
  presetOfItem,
  type FeatureDialog,
  type FeaturePreset,
  type WorkspaceTasksCreated,
} from './featureDialogs'
import { InspirationDialog } from './InspirationDialog'
import { documentPlaceholderOperations, type NewPlaceholder } from './placeholders/placeholderDocument'
import { pendingCardsOf, useRestorePlaceholders } from './placeholders/restorePlaceholders'
import { usePlaceholderTracker, type PlaceholderOperations, type TrackedTask } from './placeholders/usePlaceholderTracker'
import { IDLE_VIDEO_FLOWS, ProgressPills } from './ProgressPills'
import { PrecisePipelineContext, usePrecisePipelineRun } from './flows/precisePipelineRun'
import { useViralReplicaFlow, ViralReplicaFlowContext } from './flows/viralReplicaRun'
import { FOCUS } from './styles'
import { WORKSPACE_TIMINGS } from './timings'
import { useProfileRefresh } from './useProfileRefresh'
import { WorkspaceHeader } from './WorkspaceHeader'
import { WorkspaceToolbar } from './WorkspaceToolbar'

type ReturnTo = Pick<Location, 'pathname' | 'search' | 'hash' | 'state'>

export function returnToOf(state: unknown): ReturnTo | null {
  if (!state || typeof state !== 'object') return null
  const returnTo = (state as { returnTo?: unknown }).returnTo
  if (!returnTo || typeof returnTo !== 'object') return null
  const { pathname, search, hash, state: inner } = returnTo as Partial<ReturnTo>
  if (typeof pathname !== 'string' || pathname === '') return null
  return { pathname, search: typeof search === 'string' ? search : '', hash: typeof hash === 'string' ? hash : '', state: inner }
}

export const IMPORT_FILTERS = [
  { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] },
  { name: 'Videos', extensions: ['mp4', 'mov', 'webm'] },
]

type Phase = { kind: 'loading' } | { kind: 'missing' } | { kind: 'open'; product: LibraryProduct }

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

// A frame handed in with created tasks, when it is a usable rectangle.
export function frameOf(value: unknown): Rect | null {
  if (value === null || typeof value !== 'object') return null
  const { x, y, width, height } = value as Record<string, unknown>
  const finite = [x, y, width, height].every((part) => typeof part === 'number' && Number.isFinite(part))
  return finite ? { x: x as number, y: y as number, width: width as number, height: height as number } : null
}

const SAME_STYLE_TYPES = ['cloud.image_same_style', 'cloud.video_same_style'] as const

// The cards of a document read back while the page runs, each to be
// followed to its result.
function followedCards(text: string, added: readonly { childTaskId: string; typeLabel: string }[]): TrackedTask[] {
  const cards = new Map<string, TrackedTask>()
  for (const { childTaskId, typeLabel } of [...pendingCardsOf(text), ...added]) cards.set(childTaskId, { childTaskId, typeLabel })
  return [...cards.values()]
}

export function ProductWorkspacePage({ session, onPatchSession }: WorkspacePageProps) {
  const { t } = useTranslation()
  const { productId = '' } = useParams()
  const location = useLocation()
  const navigate = useNavigate()
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' })
  const [snapshotText, setSnapshotText] = useState<string | null>(null)
  // The product whose document has been read; the restore waits for it.
  const [documentLoadedFor, setDocumentLoadedFor] = useState<string | null>(null)
  const [panMode, setPanMode] = useState(false)
  const [brushMode, setBrushMode] = useState(false)
  const modes = useRef({ pan: false, brush: false })
  const [dialogs, setDialogs] = useState(closedFeatureDialogs)
  const [inspirationOpen, setInspirationOpen] = useState(false)
  // Set by the long video flows while they run.
  const [videoFlowsBusy, setVideoFlowsBusy] = useState(IDLE_VIDEO_FLOWS)
  const canvasRef = useRef<WorkspaceCanvasHandle | null>(null)
  const saverRef = useRef<SnapshotSaver | null>(null)
  // The text the page holds now, read synchronously by the canvas's
  // emissions: one made from an older text is dropped.
  const heldText = useRef<string | null>(null)
  // The canvas's newest document, as it last sent it to the saver, and how
  // many it has sent.
  const canvasText = useRef<string | null>(null)
  const canvasEmissions = useRef(0)

  const hold = useCallback((text: string | null) => {
    heldText.current = text ?? ''
    canvasText.current = null
    setSnapshotText(text)
  }, [])

  const catalog = useWorkspaceCatalog(productId)
  const { refresh: refreshProfile } = useProfileRefresh({ accessToken: session.accessToken, onPatchSession, productId })

  // Card operations go to the canvas; before it is there, to the held text,
  // which the saver then stores.
  const documentCards = useMemo(
    () =>
      documentPlaceholderOperations({
        read: () => heldText.current ?? '',
        write: (text) => {
          hold(text)
          saverRef.current?.emit(text)
        },
      }),
    [hold],
  )
  const cardOperations: PlaceholderOperations = useMemo(
    () => ({
      complete: (childTaskId, outputPath) =>
        canvasRef.current ? canvasRef.current.replaceGeneratingItem(childTaskId, outputPath) : documentCards.complete(childTaskId, outputPath),
      fail: (childTaskId) => (canvasRef.current ? canvasRef.current.markGeneratingFailed(childTaskId) : documentCards.fail(childTaskId)),
    }),
    [documentCards],
  )
  const addCard = useCallback(
    (placeholder: NewPlaceholder) => {
      if (canvasRef.current) canvasRef.current.addGeneratingPlaceholder(placeholder)
      else documentCards.add(placeholder)
    },
    [documentCards],
  )

  const { track } = usePlaceholderTracker({ productId, operations: cardOperations, onFinished: () => refreshProfile() })

  // Opening a product: the record, then its stored document through the
  // product's saver, which takes that text as the one its saves replace.
  useEffect(() => {
    let active = true
    setPhase({ kind: 'loading' })
    setDocumentLoadedFor(null)
    setPanMode(false)
    setBrushMode(false)
    modes.current = { pan: false, brush: false }
    setDialogs(closedFeatureDialogs())
    setInspirationOpen(false)
    hold(null)
    const saver = createSnapshotSaver({
      productId,
      coalesceMs: WORKSPACE_TIMINGS.snapshotSaveCoalesceMs,
      onMerged: (merged) => {
        if (!active) return
        hold(merged.text)
        // A task another page started for this product is followed here too,
        // and a card this page had already replaced, back in the merged
        // document, is replaced again.
        track(followedCards(merged.text, merged.addedPlaceholders))
      },
    })
    saverRef.current = saver
    void (async () => {
      let product: LibraryProduct | null
      try {
        product = await getLibraryProduct(productId)
      } catch {
        if (!active) return
        toast.error(translate('productWorkspace.page.loadProductFailed'))
        setPhase({ kind: 'missing' })
        return
      }
      if (!active) return
      if (!product) {
        setPhase({ kind: 'missing' })
        return
      }
      // A failed read opens like a product without a document.
      const text = await saver.read().catch(() => null)
      if (!active) return
      hold(text)
      setPhase({ kind: 'open', product })
      setDocumentLoadedFor(productId)
    })()
    return () => {
      active = false
      // What is pending goes out now, to this product.
      if (saverRef.current === saver) saverRef.current = null
      void saver.close()
    }
  }, [productId, hold, track])

  const onSnapshotChange = useCallback((text: string, change: SnapshotChange) => {
    if (change.loadedFrom !== heldText.current) return
    canvasText.current = text
    canvasEmissions.current += 1
    saverRef.current?.emit(text)
  }, [])

  // The stored document read again: what is pending is stored first, so the
  // read never overtakes a save still on its way.
  const reread = useCallback(async () => {
    const saver = saverRef.current
    if (!saver) return
    const emissions = canvasEmissions.current
    await saver.flush()
    if (saverRef.current !== saver) return
    let text: string | null
    try {
      text = await saver.peek()
    } catch {
      return
    }
    if (saverRef.current !== saver) return
    // The canvas's own document coming back changes nothing on it; loading
    // it again would only drop the selection and whatever is in hand. A
    // change the canvas made while the read was on its way is newer than
    // what was read: its save brings in what is stored, by the merge.
    if (text !== null && text === canvasText.current) return
    if (canvasEmissions.current !== emissions) return
    saver.adoptStored(text ?? '')
    hold(text)
    if (text !== null) track(followedCards(text, []))
  }, [hold, track])

  const product = phase.kind === 'open' ? phase.product : null
  useRestorePlaceholders({
    productId,
    productDirPath: product?.productDirPath ?? '',
    loaded: documentLoadedFor === productId && product !== null,
    current: () => ({ documentText: heldText.current ?? '', canvasGenerating: canvasRef.current?.getGeneratingItems() }),
    add: addCard,
    track,
    reread,
  })

  const { definitions, pointsRules, reload: reloadCatalog } = catalog

  const onTasksCreated = useCallback(
    ({ rootTaskId, children, placeholderFrame }: WorkspaceTasksCreated) => {
      const frame = frameOf(placeholderFrame)
      const entries: TrackedTask[] = []
      for (const { taskId, typeLabel } of children) {
        if (typeof taskId !== 'string' || taskId.trim() === '') continue
        addCard({ parentTaskId: rootTaskId, childTaskId: taskId, typeLabel, frame })
        entries.push({ childTaskId: taskId, typeLabel })
      }
      track(entries)
      refreshProfile()
      setDialogs(closedFeatureDialogs())
      setInspirationOpen(false)
    },
    [addCard, track, refreshProfile],
  )

  const onGeneratingTaskRetried = useCallback(
    (entry: TrackedTask) => {
      track([entry])
      refreshProfile()
    },
    [track, refreshProfile],
  )

  const openFeature = useCallback(
    (dialog: FeatureDialog, preset: FeaturePreset | null = null) => {
      setDialogs((current) => openFeatureDialog(current, dialog, preset))
      if (anyDefinitionMissing(definitions, FEATURE_DIALOG_PRODUCT_TYPES[dialog])) reloadCatalog()
    },
    [definitions, reloadCatalog],
  )
  const closeDialog = useCallback((dialog: FeatureDialog) => setDialogs((current) => closeFeatureDialog(current, dialog)), [])

  const featureRequests = useMemo(() => {
    const requests: Partial<Record<CanvasFeatureRequest, (path: string) => void>> = {}
    for (const request of Object.keys(CANVAS_REQUEST_DIALOGS) as CanvasFeatureRequest[]) {
      const { dialog, itemKind } = CANVAS_REQUEST_DIALOGS[request]
      requests[request] = (path) => openFeature(dialog, presetOfItem(itemKind, path))
    }
    return requests
  }, [openFeature])

  const findInspiration = useCallback(() => {
    setInspirationOpen(true)
    if (anyDefinitionMissing(definitions, SAME_STYLE_TYPES)) reloadCatalog()
  }, [definitions, reloadCatalog])

  const getPlaceholderFrame = useCallback(() => canvasRef.current?.getPlaceholderFrameForGenerating() ?? null, [])

  const setPreciseBusy = useCallback(
    (busy: boolean) => setVideoFlowsBusy((current) => (current.preciseReplace === busy ? current : { ...current, preciseReplace: busy })),
    [],
  )

  // A precise task made for this product from its finished pre-analysis.
  const showPreciseTask = useCallback(
    ({ preciseTaskId }: PreciseTaskResult) => {
      const typeLabel = translate('productWorkspace.features.videoProductPreciseReplace')
      addCard({ parentTaskId: preciseTaskId, childTaskId: preciseTaskId, typeLabel, frame: frameOf(getPlaceholderFrame()) })
      track([{ childTaskId: preciseTaskId, typeLabel }])
      refreshProfile()
      toast.success(translate('productWorkspace.page.preciseReplaceStarted'))
    },
    [addCard, track, refreshProfile, getPlaceholderFrame],
  )

  // Once per product opened, a watcher pass over its folder completes a
  // precise replace that was cut off, with its card here. It waits while
  // this page runs a precise replace of its own, and stops when the product
  // is left: the watcher beside every page takes over from there.
  const pipelinePassFor = useRef<string | null>(null)
  const pipelinePass = useRef<AbortController | null>(null)
  const pipelineToken = (session.accessToken ?? '').trim()
  const pipelineFolder = product?.id === productId ? product.productDirPath.trim() : ''
  // The page's own precise run and a watcher pass each hold their flag, so
  // a pass ending while the run goes on does not clear the run's.
  const [preciseRunBusy, setPreciseRunBusy] = useState(false)
  const preciseBusy = videoFlowsBusy.preciseReplace || preciseRunBusy
  const precisePipeline = usePrecisePipelineRun({
    accessToken: session.accessToken,
    product,
    busy: preciseBusy,
    onBusyChange: setPreciseRunBusy,
    onPreciseTaskCreated: showPreciseTask,
  })
  const viralFlow = useViralReplicaFlow({ accessToken: session.accessToken, product, getPlaceholderFrame, onTasksCreated })
  const flowsBusy = useMemo(
    () => ({ preciseReplace: preciseBusy, viralReplica: videoFlowsBusy.viralReplica || viralFlow.busy }),
    [preciseBusy, videoFlowsBusy.viralReplica, viralFlow.busy],
  )
  useEffect(() => {
    if (pipelineToken === '' || pipelineFolder === '' || preciseBusy || pipelinePassFor.current === productId) return
    pipelinePassFor.current = productId
    const pass = new AbortController()
    pipelinePass.current = pass
    void runPipelineWatcher({
      accessToken: pipelineToken,
      productDirPath: pipelineFolder,
      signal: pass.signal,
      onFlowBusyChange: setPreciseBusy,
      onPreciseTaskCreated: (result) => {
        if (!pass.signal.aborted) showPreciseTask(result)
      },
    })
  }, [productId, pipelineToken, pipelineFolder, preciseBusy, setPreciseBusy, showPreciseTask])
  useEffect(
    () => () => {
      pipelinePass.current?.abort()
      pipelinePass.current = null
      // A page mounted again (as development mode does) passes again.
      pipelinePassFor.current = null
    },
    [productId],
  )

  const workspaceContext: SameStyleWorkspaceContext | null = useMemo(
    () =>
      product && {
        productImagePath: product.baseImagePath.trim(),
        outputDir: product.productDirPath.trim(),
        getPlaceholderFrame,
        onTasksCreated,
      },
    [product, getPlaceholderFrame, onTasksCreated],
  )

  // Pan and brush exclude each other: the one turned on turns the other off.
  const onPanModeChange = useCallback((on: boolean) => {
    modes.current.pan = on
    setPanMode(on)
    if (on && modes.current.brush) canvasRef.current?.toggleBrushMode()
  }, [])
  const onBrushModeChange = useCallback((on: boolean) => {
    modes.current.brush = on
    setBrushMode(on)
    if (on && modes.current.pan) canvasRef.current?.togglePanMode()
  }, [])

  const back = useCallback(() => {
    const returnTo = returnToOf(location.state)
    if (returnTo) {
      navigate({ pathname: returnTo.pathname, search: returnTo.search, hash: returnTo.hash }, { state: returnTo.state })
    } else if (location.key !== 'default') {
      navigate(-1)
    } else {
      navigate('/', { state: { activeView: 'product_library' } })
    }
  }, [location, navigate])

  const setProduct = useCallback((product: LibraryProduct) => setPhase({ kind: 'open', product }), [])

  const setBaseImage = useCallback(
    async (path: string) => {
      if (phase.kind !== 'open') return
      if (path.trim() === '') {
        toast.error(translate('productWorkspace.canvas.selectedImageNotFound'))
        return
      }
      try {
        // The rewrite must not race a canvas save still on its way.
        await saverRef.current?.flush()
        const answer = await setLibraryProductBaseImage(phase.product.id, path)
        const text = answer.snapshotJson ?? ''
        saverRef.current?.adoptStored(text)
        setProduct(answer.product)
        hold(text)
        toast.success(translate('productWorkspace.page.baseImageSet'))
      } catch (failure) {
        toast.error(mapNativeError(failure, translate('productWorkspace.canvas.setBaseImageFailed')))
      }
    },
    [phase, hold, setProduct],
  )

  const importFiles = useCallback(async () => {
    let chosen: string | string[] | null
    try {
      chosen = await openDialog({ multiple: true, filters: IMPORT_FILTERS })
    } catch (failure) {
      const message = messageOf(failure)
      toast.error(message ? translate('productWorkspace.page.importError', { message }) : translate('productWorkspace.page.importErrorGeneric'))
      return
    }
    const paths = (chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]).filter((path) => path.trim() !== '')
    if (paths.length === 0) return
    let imported = 0
    let firstFailure: string | null = null
    for (const path of paths) {
      const canvas = canvasRef.current
      const result = canvas ? await canvas.importAsset(path) : { ok: false as const, reason: translate('productWorkspace.page.canvasNotReady') }
      if (result.ok) imported += 1
      else firstFailure ??= `${path}：${result.reason}`
    }
    const failed = paths.length - imported
    if (imported === 0) {
      toast.error(
        firstFailure ? translate('productWorkspace.page.importFailed', { reason: firstFailure }) : translate('productWorkspace.page.importNone'),
      )
    } else if (failed === 0) {
      toast.success(translate('productWorkspace.page.importSuccess', { count: imported }))
    } else {
      toast.warning(translate('productWorkspace.page.importPartial', { success: imported, failed }))
    }
  }, [])

  if (phase.kind === 'loading') {
    return (
      <main className="flex h-screen flex-col items-center justify-center gap-3 bg-[var(--bg)] text-[var(--text)]">
        <Loader2 className="animate-spin" size={24} aria-hidden="true" />
        <p role="status">{t('productWorkspace.page.loadingProduct')}</p>
      </main>
    )
  }

  if (phase.kind === 'missing') {
    return (
      <main className="flex h-screen flex-col items-center justify-center gap-4 bg-[var(--bg)] text-[var(--text)]">
        <p role="status" className="text-lg">
          {t('productWorkspace.page.productNotFound')}
        </p>
        <button
          type="button"
          onClick={() => navigate('/', { state: { activeView: 'product_library' } })}
          className={`rounded-lg bg-[var(--accent)] px-5 py-2 text-sm font-medium text-white hover:brightness-110 ${FOCUS}`}
        >
          {t('productWorkspace.backHome')}
        </button>
      </main>
    )
  }

  const open = phase.product
  const dialogOpen = { preciseReplace: dialogs.videoProductPreciseReplace.open, viralReplica: dialogs.viralVideoReplica.open }
  return (
    <main className="flex h-screen flex-col bg-[var(--bg)] text-[var(--text)]">
      <WorkspaceHeader
        product={open}
        onBack={back}
        onProductChange={setProduct}
        onFindInspiration={findInspiration}
      />
      <div className="relative min-h-0 flex-1">
        <WorkspaceCanvas
          ref={canvasRef}
          product={open}
          session={session}
          definitions={definitions}
          pointsRules={pointsRules}
          snapshotJson={snapshotText}
          onSnapshotChange={onSnapshotChange}
          onTasksCreated={onTasksCreated}
          onGeneratingTaskRetried={onGeneratingTaskRetried}
          onPanModeChange={onPanModeChange}
          onBrushModeChange={onBrushModeChange}
          onRequestSetBaseImage={(path) => void setBaseImage(path)}
          featureRequests={featureRequests}
        />
        <ProgressPills busy={flowsBusy} dialogOpen={dialogOpen} />
      </div>
      <WorkspaceToolbar
        panMode={panMode}
        brushMode={brushMode}
        pointsBalance={session.pointsBalance}
        onZoomIn={() => canvasRef.current?.zoomIn()}
        onZoomOut={() => canvasRef.current?.zoomOut()}
        onResetView={() => canvasRef.current?.resetView()}
        onImport={() => void importFiles()}
        onTogglePan={() => canvasRef.current?.togglePanMode()}
        onToggleBrush={() => canvasRef.current?.toggleBrushMode()}
        onOpenDialog={(dialog) => openFeature(dialog)}
        onDelete={() => canvasRef.current?.requestDeleteSelected()}
      />
      <PrecisePipelineContext.Provider value={precisePipeline}>
        <ViralReplicaFlowContext.Provider value={viralFlow}>
          <FeatureDialogHost
            state={dialogs}
            onClose={closeDialog}
            product={open}
            session={session}
            definitions={definitions}
            pointsRules={pointsRules}
            onTasksCreated={onTasksCreated}
            getPlaceholderFrame={getPlaceholderFrame}
          />
        </ViralReplicaFlowContext.Provider>
      </PrecisePipelineContext.Provider>
      {workspaceContext && (
        <InspirationDialog
          open={inspirationOpen}
          onOpenChange={setInspirationOpen}
          session={session}
          imageSameStyleDefinition={definitions['cloud.image_same_style']}
          videoSameStyleDefinition={definitions['cloud.video_same_style']}
          pointsRules={pointsRules}
          workspaceContext={workspaceContext}
        />
      )}
    </main>
  )
}
