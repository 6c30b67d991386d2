// The product's endless canvas: the shell that joins the page's props and
// handle to the canvas's editor (editor.ts, holding the scene of scene/ and
// the Konva view of view/), the tools and dialogs over it and the command
// layer. The scene is the document; every change is reported whole to the
// page.

import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { freshFileAddress } from '../../shared/commands/bridge'
import { openDirectory, removeFileIfExists, revealPathInFileManager } from '../../shared/commands/files'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { CropOverlay } from '../crop/CropOverlay'
import { MergeDialog, type MergeSource } from '../merge/MergeDialog'
import { regeneratePlaceholder } from '../placeholders/placeholderActions'
import { splitVideo } from '../split/splitVideo'
import { BrushMode } from '../tools/BrushMode'
import { createBrushStrokeStore } from '../tools/brushStrokes'
import { SelectionToolbar } from '../tools/SelectionToolbar'
import { CanvasContextMenu, type CanvasFeatureRequest, type CanvasMenuAction, type CanvasMenuTarget } from './ContextMenu'
import { DeleteConfirmDialog, type DeleteRequest } from './DeleteConfirmDialog'
import { watchDrops } from './dropImport'
import { CanvasEditor, type SnapshotChange } from './editor'
import type { Corner, Rect } from './scene/geometry'
import * as change from './scene/changes'
import { importKind } from './scene/media'
import { itemById, selectedItems, type SceneItem } from './scene/scene'
import { deletePlan, frameForNewCards, hasCardFor, runningCards, selectionSummary, singleImage, type RunningCard } from './scene/selection'
import { EMPTY_OVERLAY, type Overlay } from './view/overlay'
import { OverlayControls } from './view/OverlayControls'
import { VideoPlayerOverlay } from './VideoPlayerOverlay'
import { makeVideoCover } from './videoCover'

export type { SnapshotChange, SnapshotChangeKind } from './editor'

export type GeneratingPlaceholderRequest = change.NewCard

export type GeneratingItem = RunningCard

export type ImportResult = { ok: true } | { ok: false; reason: string }

export interface WorkspaceCanvasHandle {
  importAsset(path: string): Promise<ImportResult>
  zoomIn(): void
  zoomOut(): void
  resetView(): void
  requestDeleteSelected(): void
  addGeneratingPlaceholder(request: GeneratingPlaceholderRequest): void
  replaceGeneratingItem(childTaskId: string, outputPath: string): void
  markGeneratingFailed(childTaskId: string): void
  getGeneratingItems(): GeneratingItem[]
  hasGeneratingTask(childTaskId: string): boolean
  getPlaceholderFrameForGenerating(): Rect | null
  togglePanMode(): boolean
  toggleBrushMode(): boolean
  exportSnapshot(): string
}

// A task the canvas's tools started: the page puts one card per child over
// the source and tracks it.
export interface TasksCreated {
  rootTaskId: string
  children: { taskId: string; typeLabel: string }[]
  placeholderFrame: Rect | null
}

export interface WorkspaceCanvasProps {
  product: LibraryProduct
  // The access token and the credits balance the tools check against.
  session: { accessToken?: string | null; pointsBalance?: number | null }
  snapshotJson: string | null
  // The catalog definitions by product type (the eight edit tools' among
  // them); a missing or null one is not loaded.
  definitions: Partial<Record<string, ProductDefinition | null>>
  pointsRules: unknown[]
  onSnapshotChange: (text: string, change: SnapshotChange) => void
  onTasksCreated?: (created: TasksCreated) => void
  onGeneratingTaskRetried?: (entry: { childTaskId: string; typeLabel: string }) => void
  onBrushModeChange?: (on: boolean) => void
  onPanModeChange?: (on: boolean) => void
  onRequestSetBaseImage?: (path: string) => void
  // One callback per feature dialog, keyed by its name; each takes the
  // item's path as the dialog's preset.
  featureRequests?: Partial<Record<CanvasFeatureRequest, (path: string) => void>>
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

async function openFolder(path: string) {
  try {
    await revealPathInFileManager(path)
    return
  } catch {
    // Some file managers cannot point at a file: open its folder instead.
  }
  const normalised = path.replace(/\\/g, '/')
  const folder = normalised.includes('/') ? normalised.slice(0, normalised.lastIndexOf('/')) : ''
  if (folder.trim() === '') {
    toast.error(translate('productWorkspace.canvas.assetDirNotFound'))
    return
  }
  try {
    await openDirectory(folder)
  } catch (failure) {
    toast.error(messageOf(failure) || translate('productWorkspace.canvas.openDirFailed'))
  }
}

export const WorkspaceCanvas = forwardRef<WorkspaceCanvasHandle, WorkspaceCanvasProps>(function WorkspaceCanvas(
  props,
  ref,
) {
  const { product, session, snapshotJson, definitions, pointsRules } = props
  const { t } = useTranslation()
  const containerRef = useRef<HTMLDivElement | null>(null)
  const hostRef = useRef<HTMLDivElement | null>(null)
  const panModeRef = useRef(false)
  const [overlay, setOverlay] = useState<Overlay>(EMPTY_OVERLAY)
  const [deleteRequest, setDeleteRequest] = useState<DeleteRequest | null>(null)
  const [panMode, setPanMode] = useState(false)
  const [playing, setPlaying] = useState<number | null>(null)
  const [dropHighlight, setDropHighlight] = useState(false)

  const [cropFor, setCropFor] = useState<number | null>(null)
  // Counts the times the selection bar was sent back to its default row.
  const [barResets, setBarResets] = useState(0)
  const [brushMode, setBrushMode] = useState(false)
  const brushModeRef = useRef(false)
  const [splitting, setSplitting] = useState(false)
  const splittingRef = useRef(false)
  const [mergeItems, setMergeItems] = useState<MergeSource[] | null>(null)
  // Every picture's strokes, kept while the page is open, across brush on and off.
  const [brushStore] = useState(createBrushStrokeStore)

  // Callbacks are read when used, so the editor's handlers never go stale.
  const propsRef = useRef(props)
  propsRef.current = props
  const requestDeleteRef = useRef(() => {})

  const setBrush = useCallback((on: boolean) => {
    if (brushModeRef.current === on) return
    brushModeRef.current = on
    setBrushMode(on)
    propsRef.current.onBrushModeChange?.(on)
  }, [])

  const [editor] = useState(
    () =>
      new CanvasEditor({
        snapshotChanged: (text, stored) => propsRef.current.onSnapshotChange(text, stored),
        overlayChanged: setOverlay,
        // The brush paints on one picture; any other selection ends it.
        selectionChanged: (scene) => {
          if (brushModeRef.current && !singleImage(scene)) setBrush(false)
        },
        itemGone: (id) => setPlaying((current) => (current === id ? null : current)),
        panMode: () => panModeRef.current,
        requestDelete: () => requestDeleteRef.current(),
      }),
  )

  // Loading the product's document: whenever the product, its base image or
  // the text the page holds changes.
  const baseImagePath = product.baseImagePath
  useEffect(() => editor.loadDocument(snapshotJson ?? '', baseImagePath), [editor, product.id, baseImagePath, snapshotJson])

  // The view lives as long as the element.
  useLayoutEffect(() => {
    const host = hostRef.current
    const container = containerRef.current
    if (!host || !container) return
    editor.attach(host, container)
    return () => editor.detach()
  }, [editor])

  // --- modes ---

  const setPan = useCallback((on: boolean) => {
    if (panModeRef.current === on) return
    panModeRef.current = on
    setPanMode(on)
    propsRef.current.onPanModeChange?.(on)
  }, [])

  const togglePanMode = useCallback(() => {
    const next = !panModeRef.current
    // Panning and painting exclude each other, and panning starts from the
    // bar's default row.
    if (next) {
      setBrush(false)
      setCropFor(null)
      setBarResets((count) => count + 1)
    }
    setPan(next)
    return next
  }, [setBrush, setPan])

  const toggleBrushMode = useCallback(() => {
    if (brushModeRef.current) {
      setBrush(false)
      return false
    }
    if (!singleImage(editor.scene)) {
      toast.error(translate('productWorkspace.canvas.selectImageForBrush'))
      return false
    }
    setPan(false)
    // The bar goes back to its default row: no crop, no tool open.
    setCropFor(null)
    setBrush(true)
    return true
  }, [editor, setBrush, setPan])

  // --- deletion ---

  const requestDeleteSelected = useCallback(() => {
    const plan = deletePlan(editor.scene)
    if (plan.kind === 'nothing-selected') {
      toast.error(translate('productWorkspace.canvas.selectToDelete'))
      return
    }
    if (plan.kind === 'running-task') {
      toast.warning(translate('productWorkspace.canvas.elementNotDeletable'))
      return
    }
    setDeleteRequest({ count: plan.ids.length, files: plan.files, nodes: plan.ids })
  }, [editor])
  requestDeleteRef.current = requestDeleteSelected

  const confirmDelete = useCallback(
    async (request: DeleteRequest, withFiles: boolean) => {
      editor.removeItems(request.nodes as number[])
      let failures = 0
      if (withFiles) {
        const results = await Promise.allSettled(request.files.map((path) => removeFileIfExists(path)))
        failures = results.filter((result) => result.status === 'rejected').length
      }
      editor.emit('interaction')
      if (failures > 0) toast.warning(translate('productWorkspace.canvas.removedFromCanvas'))
      else toast.success(translate('productWorkspace.canvas.deletedSelected'))
    },
    [editor],
  )

  // --- imports ---

  const importAsset = useCallback(
    (path: string): Promise<ImportResult> =>
      new Promise((resolve) => {
        const kind = importKind(path)
        if (!kind) {
          resolve({ ok: false, reason: translate('productWorkspace.canvas.importTypeUnsupported') })
          return
        }
        void (async () => {
          try {
            const cover = kind === 'video' ? await makeVideoCover(freshFileAddress(path)) : null
            await editor.placeFile(path, kind, cover ?? '')
            resolve({ ok: true })
          } catch (failure) {
            resolve({ ok: false, reason: messageOf(failure) || translate('productWorkspace.canvas.importFailed') })
          }
        })()
      }),
    [editor],
  )

  // Dropped files, one after another so each finds its free place after
  // the one before.
  const importDropped = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) {
        toast.error(translate('productWorkspace.canvas.importPathMissing'))
        return
      }
      let imported = 0
      let firstFailure: string | null = null
      for (const path of paths) {
        const result = await importAsset(path)
        if (result.ok) imported += 1
        else firstFailure ??= `${snapshotFileName(path)}: ${result.reason}`
      }
      if (imported === 1) toast.success(translate('productWorkspace.canvas.importedOne'))
      else if (imported > 1) toast.success(translate('productWorkspace.canvas.importedMany', { count: imported }))
      if (firstFailure) toast.error(firstFailure)
    },
    [importAsset],
  )

  useEffect(() => {
    const contains = (x: number, y: number) => {
      const bounds = containerRef.current?.getBoundingClientRect()
      return !!bounds && x >= bounds.left && x <= bounds.right && y >= bounds.top && y <= bounds.bottom
    }
    return watchDrops({ contains, setHighlight: setDropHighlight, importPaths: (paths) => void importDropped(paths) })
  }, [importDropped])

  // --- the item menu ---

  const menuTarget = useCallback(
    (): CanvasMenuTarget => ({ ...selectionSummary(editor.scene), splitting: splittingRef.current }),
    [editor],
  )

  const restoreSelectedOriginalSize = useCallback(() => {
    const restored = change.restoreOriginalSize(editor.scene)
    if (!restored) {
      toast.error(translate('productWorkspace.canvas.cannotRestoreSize'))
      return
    }
    editor.apply(restored)
    toast.success(translate('productWorkspace.canvas.restoredOriginalSize'))
  }, [editor])

  const runSplit = useCallback(
    async (path: string) => {
      if (splittingRef.current) return
      splittingRef.current = true
      setSplitting(true)
      try {
        await splitVideo({ sourcePath: path, productDir: propsRef.current.product.productDirPath, importAsset })
      } finally {
        splittingRef.current = false
        setSplitting(false)
      }
    },
    [importAsset],
  )

  // A failed card shows pending again once its task is queued anew.
  const regenerate = useCallback(
    async (card: SceneItem) => {
      const record = card.generating
      if (!record || record.status !== 'failed') return
      await regeneratePlaceholder(
        { parentTaskId: record.parentTaskId, childTaskId: record.childTaskId, typeLabel: record.typeLabel || card.assetName },
        {
          requeue: (pending) => editor.requeueCard(card.id, pending),
          onRetried: (entry) => propsRef.current.onGeneratingTaskRetried?.(entry),
        },
      )
    },
    [editor],
  )

  const onMenuAction = useCallback(
    (action: CanvasMenuAction) => {
      const selected = selectedItems(editor.scene)
      const primary = selected.at(-1)
      const path = primary?.assetPath ?? ''
      if (action === 'originalSize') restoreSelectedOriginalSize()
      else if (action === 'openDirectory') void openFolder(path)
      else if (action === 'setBaseImage') propsRef.current.onRequestSetBaseImage?.(path)
      else if (action === 'delete') requestDeleteSelected()
      else if (action === 'split15s') void runSplit(path)
      else if (action === 'regenerate') {
        if (primary) void regenerate(primary)
      } else if (action === 'mergeImages') setMergeItems(selected.map((item) => ({ path: item.assetPath, assetName: item.assetName })))
      else propsRef.current.featureRequests?.[action]?.(path)
    },
    [editor, regenerate, requestDeleteSelected, restoreSelectedOriginalSize, runSplit],
  )

  // A task the tools or the brush created: the page puts its cards up; the
  // brush has done its work.
  const tasksCreated = useCallback(
    (created: TasksCreated) => {
      setBrush(false)
      propsRef.current.onTasksCreated?.(created)
    },
    [setBrush],
  )

  useImperativeHandle(
    ref,
    (): WorkspaceCanvasHandle => ({
      importAsset,
      zoomIn: editor.zoomIn,
      zoomOut: editor.zoomOut,
      resetView: editor.resetView,
      requestDeleteSelected,
      addGeneratingPlaceholder: (request) => editor.addCard(request),
      replaceGeneratingItem: (childTaskId, outputPath) => editor.replaceCard(childTaskId, outputPath),
      markGeneratingFailed: (childTaskId) => editor.markCardFailed(childTaskId),
      getGeneratingItems: () => runningCards(editor.scene),
      hasGeneratingTask: (childTaskId) => hasCardFor(editor.scene, childTaskId),
      getPlaceholderFrameForGenerating: () => frameForNewCards(editor.scene),
      togglePanMode,
      toggleBrushMode,
      exportSnapshot: () => editor.exportSnapshot(),
    }),
    [editor, importAsset, requestDeleteSelected, toggleBrushMode, togglePanMode],
  )

  // A right click on a video's play button or its player is a right click on
  // the video: the item menu opens for it, as it does on the canvas.
  const selectForMenu = (event: React.PointerEvent, id: number) => {
    if (event.button !== 2) return
    const { selection } = editor.scene
    if (!itemById(editor.scene, id)) return
    if (!(selection.length > 1 && selection.includes(id))) editor.select([id])
  }

  const beginCornerResize = (corner: Corner, event: React.PointerEvent) => {
    if (!editor.beginCornerResize(corner, { x: event.clientX, y: event.clientY })) return
    event.preventDefault()
    event.stopPropagation()
  }

  const { single, videos, selected, canvasBox } = overlay
  const player = videos.find((video) => video.id === playing)
  const primary = selected.at(-1) ?? null
  // Crop mode belongs to one picture; another selection leaves it.
  const cropTarget = cropFor !== null && single && primary?.id === cropFor ? primary : null
  if (cropFor !== null && !cropTarget) setCropFor(null)
  const brushTarget = brushMode && single && primary && !primary.placeholder ? primary : null
  return (
    <>
      <CanvasContextMenu target={menuTarget} splitting={splitting} onAction={onMenuAction}>
        <div
          ref={containerRef}
          role="region"
          tabIndex={0}
          aria-label={t('workspaceAccess.canvasRegion')}
          className={`workspace-canvas relative h-full w-full overflow-hidden focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-[var(--accent)] ${panMode ? 'cursor-grab' : ''}`}
          style={{
            backgroundColor: '#0f1115',
            backgroundImage:
              'linear-gradient(to right, #94a3b814 1px, transparent 1px), linear-gradient(to bottom, #94a3b814 1px, transparent 1px)',
            backgroundSize: 'var(--workspace-grid-minor-size, 20px) var(--workspace-grid-minor-size, 20px)',
            backgroundPosition: 'var(--workspace-grid-offset-x, 0px) var(--workspace-grid-offset-y, 0px)',
          }}
        >
          <div ref={hostRef} className="absolute inset-0" />
          <OverlayControls
            overlay={overlay}
            corners={!cropTarget && !brushTarget}
            onCornerDown={beginCornerResize}
            onPlay={setPlaying}
            onVideoPointerDown={selectForMenu}
          />
          {dropHighlight && (
            <div className="pointer-events-none absolute inset-3 flex items-center justify-center rounded-xl border-2 border-dashed border-[#7c3aed] bg-[#7c3aed]/10 text-sm font-medium text-white">
              {t('productWorkspace.canvas.dropToImport')}
            </div>
          )}
          {player && (
            <div onPointerDown={(event) => selectForMenu(event, player.id)}>
              <VideoPlayerOverlay path={player.path} frame={player.frame} onClose={() => setPlaying(null)} />
            </div>
          )}
          {!cropTarget && (
            <SelectionToolbar
              key={`${primary?.id ?? 0}:${barResets}`}
              selection={selected}
              brushMode={brushMode}
              product={product}
              session={session}
              definitions={definitions}
              pointsRules={pointsRules}
              onTasksCreated={(rootTaskId, children, placeholderFrame) => tasksCreated({ rootTaskId, children, placeholderFrame })}
              onCrop={() => setCropFor(primary?.id ?? null)}
              canvas={canvasBox}
            />
          )}
          {brushTarget && (
            <div className="absolute inset-0 z-20">
              <BrushMode
                target={{ path: brushTarget.path, screenFrame: brushTarget.screenFrame, frame: brushTarget.frame }}
                store={brushStore}
                product={product}
                session={session}
                definitions={definitions}
                pointsRules={pointsRules}
                onTasksCreated={tasksCreated}
                onExit={() => setBrush(false)}
              />
            </div>
          )}
          {cropTarget && (
            <CropOverlay
              key={cropTarget.id}
              frame={cropTarget.screenFrame}
              source={{ path: cropTarget.path, croppable: cropTarget.kind === 'image' && !cropTarget.placeholder, natural: cropTarget.natural }}
              productDir={product.productDirPath}
              onCropped={(path) => editor.placeFile(path, 'image')}
              onExit={() => setCropFor(null)}
            />
          )}
        </div>
      </CanvasContextMenu>
      <DeleteConfirmDialog request={deleteRequest} onClose={() => setDeleteRequest(null)} onConfirm={confirmDelete} />
      <MergeDialog
        items={mergeItems}
        productDir={product.productDirPath}
        onMerged={(path) => editor.placeFile(path, 'image')}
        onClose={() => setMergeItems(null)}
      />
    </>
  )
})
