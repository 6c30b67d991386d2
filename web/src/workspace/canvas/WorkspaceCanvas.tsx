// The product's endless canvas: the shell that joins the page to the
// scene (scene/: the document, its rules and changes), the view that draws
// it (view/: Konva and the input on it), the tools over it and the command
// layer. The scene is the document; every change is reported whole to the
// page.

import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { freshFileAddress } from '../../shared/commands/bridge'
import { openDirectory, removeFileIfExists, revealPathInFileManager } from '../../shared/commands/files'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { isVideoPath, snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { loadableSnapshot } from '../../shared/workspaceSnapshot/helpers'
import { CropOverlay } from '../crop/CropOverlay'
import { MergeDialog, type MergeSource } from '../merge/MergeDialog'
import { regeneratePlaceholder } from '../placeholders/placeholderActions'
import { splitVideo } from '../split/splitVideo'
import { WORKSPACE_TIMINGS } from '../timings'
import { BrushMode } from '../tools/BrushMode'
import { createBrushStrokeStore } from '../tools/brushStrokes'
import { SelectionToolbar } from '../tools/SelectionToolbar'
import { CanvasContextMenu, type CanvasFeatureRequest, type CanvasMenuAction, type CanvasMenuTarget } from './ContextMenu'
import { DeleteConfirmDialog, type DeleteRequest } from './DeleteConfirmDialog'
import { watchDrops } from './dropImport'
import { zoomIn as zoomInView, zoomOut as zoomOutView, type Corner, type Rect, type Size, type View } from './geometry'
import * as change from './scene/changes'
import { importKind } from './scene/media'
import { emptyScene, itemById, primaryItem, selectedItems, type SaveKind, type Scene, type SceneChange } from './scene/scene'
import { deletePlan, frameForNewCards, hasCardFor, runningCards, selectionSummary, singleImage } from './scene/selection'
import { exportSnapshot as snapshotText, importSnapshot } from './scene/snapshot'
import { EMPTY_OVERLAY, overlayOf, type Overlay } from './view/overlay'
import { OverlayControls } from './view/OverlayControls'
import { SceneView } from './view/SceneView'
import { VideoPlayerOverlay } from './VideoPlayerOverlay'
import { makeVideoCover } from './videoCover'

export type SnapshotChangeKind = SaveKind

export interface SnapshotChange {
  kind: SnapshotChangeKind
  // The text the canvas's scene was last loaded from: the page stores an
  // emission only while this is the text it holds, so a document the canvas
  // has not shown yet is never overwritten by one it has.
  loadedFrom: string | null
}

export type GeneratingPlaceholderRequest = change.NewCard

export interface GeneratingItem {
  childTaskId: string
  typeLabel: string
  parentTaskId: string
}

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

// An item waiting for its picture: told when it is in, or when the item is
// removed before it answered.
interface PictureWaiter {
  ready?: () => void
  gone?: () => void
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

export const WorkspaceCanvas = forwardRef<WorkspaceCanvasHandle, WorkspaceCanvasProps>(function WorkspaceCanvas(
  props,
  ref,
) {
  const { product, session, snapshotJson, definitions, pointsRules } = props
  const { t } = useTranslation()
  const containerRef = useRef<HTMLDivElement | null>(null)
  const hostRef = useRef<HTMLDivElement | null>(null)
  const viewRef = useRef<SceneView | null>(null)
  const sceneRef = useRef<Scene>(emptyScene())
  const waiters = useRef(new Map<number, PictureWaiter>())
  // Cards a task's output is taking the place of.
  const replacing = useRef(new Set<number>())
  const loadedRef = useRef(false)
  const loadedFromRef = useRef<string | null>(null)
  const panModeRef = useRef(false)
  const pendingOps = useRef<Array<() => void>>([])
  const loadTimers = useRef<ReturnType<typeof setTimeout>[]>([])
  const refreshFrames = useRef(0)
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

  // Callbacks are read when used, so the view's handlers never go stale.
  const propsRef = useRef(props)
  propsRef.current = props

  // --- the scene and its drawing ---

  const elementSize = useCallback((): Size => viewRef.current?.size() ?? { width: 0, height: 0 }, [])

  // A new scene, drawn; the controls over it follow at the next refresh.
  const commit = useCallback((next: Scene) => {
    sceneRef.current = next
    viewRef.current?.draw(next)
  }, [])

  const refresh = useCallback(() => {
    const view = viewRef.current
    const container = containerRef.current
    if (!view || !container) return
    commit(change.rescaleCards(sceneRef.current))
    const bounds = container.getBoundingClientRect()
    setOverlay(overlayOf(sceneRef.current, { x: bounds.left, y: bounds.top, width: bounds.width, height: bounds.height }))
    view.batchDraw()
  }, [commit])

  const refreshForFrames = useCallback(() => {
    const running = refreshFrames.current > 0
    refreshFrames.current = WORKSPACE_TIMINGS.selectionRefreshFrames
    if (running) return
    const step = () => {
      refresh()
      refreshFrames.current -= 1
      if (refreshFrames.current > 0) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
    refresh()
  }, [refresh])

  const setView = useCallback(
    (next: View) => {
      if (!viewRef.current) return
      commit(change.setView(sceneRef.current, next))
      refresh()
    },
    [commit, refresh],
  )

  const exportSnapshot = useCallback((): string => snapshotText(sceneRef.current), [])

  const emit = useCallback(
    (kind: SnapshotChangeKind) => {
      // Until the product's document is in, the canvas is empty or half
      // built: a pointer release must not store that over the real one.
      if (kind === 'interaction' && !loadedRef.current) return
      propsRef.current.onSnapshotChange(exportSnapshot(), { kind, loadedFrom: loadedFromRef.current })
    },
    [exportSnapshot],
  )

  // A change as the scene's rules made it: drawn, shown and, when it says
  // so, stored.
  const apply = useCallback(
    ({ scene, save }: SceneChange) => {
      commit(scene)
      refresh()
      if (save) emit(save)
    },
    [commit, emit, refresh],
  )

  // --- selection and modes ---

  const setBrush = useCallback((on: boolean) => {
    if (brushModeRef.current === on) return
    brushModeRef.current = on
    setBrushMode(on)
    propsRef.current.onBrushModeChange?.(on)
  }, [])

  const select = useCallback(
    (ids: readonly number[]) => {
      commit(change.select(sceneRef.current, ids))
      // The brush paints on one picture; any other selection ends it.
      if (brushModeRef.current && !singleImage(sceneRef.current)) setBrush(false)
      refreshForFrames()
    },
    [commit, refreshForFrames, setBrush],
  )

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
    if (!singleImage(sceneRef.current)) {
      toast.error(translate('productWorkspace.canvas.selectImageForBrush'))
      return false
    }
    setPan(false)
    // The bar goes back to its default row: no crop, no tool open.
    setCropFor(null)
    setBrush(true)
    return true
  }, [setBrush, setPan])

  // --- adding items ---

  const addItem = useCallback(
    (options: change.NewItem, { select: selectIt = true, waiter }: { select?: boolean; waiter?: PictureWaiter } = {}) => {
      const added = change.addItem(sceneRef.current, options, elementSize())
      if (waiter) waiters.current.set(added.item.id, waiter)
      commit(added.scene)
      if (selectIt) select([added.item.id])
      return added.item.id
    },
    [commit, elementSize, select],
  )

  // --- operations that wait for the view ---

  const whenReady = useCallback((op: () => void) => {
    if (viewRef.current) op()
    else pendingOps.current.push(op)
  }, [])

  // Loading the product's document: whenever the product, its base image or
  // the text the page holds changes.
  const baseImagePath = product.baseImagePath
  useEffect(() => {
    loadedRef.current = false
    for (const timer of loadTimers.current) clearTimeout(timer)
    loadTimers.current = []
    let frame = 0
    const text = snapshotJson ?? ''
    whenReady(() => {
      loadedFromRef.current = text
      commit(change.clearScene(sceneRef.current))
      refresh()
      const document = loadableSnapshot(text)
      if (document) {
        const imported = importSnapshot(sceneRef.current, document, elementSize())
        // The view first, then the items, drawn as their pictures come in.
        setView(imported.view)
        commit(imported)
        frame = requestAnimationFrame(() => {
          loadedRef.current = true
        })
        return
      }
      if (baseImagePath.trim() === '') return
      setView({ x: 0, y: 0, zoom: 1 })
      // The view is fitted to the base image once its picture is in, never
      // to the stand-in size of a picture still loading (a slow machine
      // would zoom far into an 80 px square), and only then may interaction
      // changes be stored.
      let pictureIn = false
      let fitDue = false
      const fitWhenBoth = () => {
        if (!pictureIn || !fitDue) return
        commit(change.fitToItems(sceneRef.current, elementSize()))
        refresh()
        loadTimers.current.push(
          setTimeout(() => {
            loadedRef.current = true
          }, WORKSPACE_TIMINGS.baseImageLoadedDelayMs - WORKSPACE_TIMINGS.baseImageFitDelayMs),
        )
      }
      addItem(
        { sourcePath: baseImagePath, center: true },
        {
          select: false,
          waiter: {
            ready: () => {
              pictureIn = true
              fitWhenBoth()
            },
          },
        },
      )
      loadTimers.current.push(
        setTimeout(() => {
          fitDue = true
          fitWhenBoth()
        }, WORKSPACE_TIMINGS.baseImageFitDelayMs),
      )
    })
    return () => {
      cancelAnimationFrame(frame)
    }
  }, [product.id, baseImagePath, snapshotJson, whenReady, commit, refresh, addItem, setView, elementSize])

  // --- deletion ---

  const requestDeleteSelected = useCallback(() => {
    const plan = deletePlan(sceneRef.current)
    if (plan.kind === 'nothing-selected') {
      toast.error(translate('productWorkspace.canvas.selectToDelete'))
      return
    }
    if (plan.kind === 'running-task') {
      toast.warning(translate('productWorkspace.canvas.elementNotDeletable'))
      return
    }
    setDeleteRequest({ count: plan.ids.length, files: plan.files, nodes: plan.ids })
  }, [])

  const confirmDelete = useCallback(
    async (request: DeleteRequest, withFiles: boolean) => {
      commit(change.removeItems(sceneRef.current, request.nodes as number[]))
      select([])
      let failures = 0
      if (withFiles) {
        const results = await Promise.allSettled(request.files.map((path) => removeFileIfExists(path)))
        failures = results.filter((result) => result.status === 'rejected').length
      }
      emit('interaction')
      if (failures > 0) toast.warning(translate('productWorkspace.canvas.removedFromCanvas'))
      else toast.success(translate('productWorkspace.canvas.deletedSelected'))
    },
    [commit, emit, select],
  )

  // --- the view's lifetime ---

  useLayoutEffect(() => {
    const host = hostRef.current
    const container = containerRef.current
    if (!host || !container) return
    const view = new SceneView(host, container, {
      scene: () => sceneRef.current,
      change: (next) => {
        commit(next)
        refresh()
      },
      select,
      refresh,
      save: () => emit('interaction'),
      panMode: () => panModeRef.current,
      requestDelete: () => requestDeleteSelected(),
      pictureLoaded: (id, picture) => {
        commit(change.pictureLoaded(sceneRef.current, id, picture, view.size()))
        const waiter = waiters.current.get(id)
        waiters.current.delete(id)
        waiter?.ready?.()
        refresh()
      },
      pictureFailed: (id) => {
        commit(change.pictureFailed(sceneRef.current, id))
        const waiter = waiters.current.get(id)
        waiters.current.delete(id)
        waiter?.ready?.()
        refresh()
      },
      naturalMeasured: (id, natural) => {
        commit(change.naturalMeasured(sceneRef.current, id, natural))
        refresh()
      },
      itemGone: (id) => {
        setPlaying((current) => (current === id ? null : current))
        replacing.current.delete(id)
        const waiter = waiters.current.get(id)
        waiters.current.delete(id)
        waiter?.gone?.()
      },
    })
    viewRef.current = view
    const queued = pendingOps.current
    pendingOps.current = []
    for (const op of queued) op()
    return () => {
      for (const timer of loadTimers.current) clearTimeout(timer)
      sceneRef.current = change.clearScene(sceneRef.current)
      view.destroy()
      viewRef.current = null
    }
    // The view lives as long as the element; its handlers read refs and
    // callbacks that never change identity.
  }, [commit, emit, refresh, requestDeleteSelected, select])

  // --- the item menu ---

  const menuTarget = useCallback(
    (): CanvasMenuTarget => ({ ...selectionSummary(sceneRef.current), splitting: splittingRef.current }),
    [],
  )

  const restoreSelectedOriginalSize = useCallback(() => {
    const restored = change.restoreOriginalSize(sceneRef.current)
    if (!restored) {
      toast.error(translate('productWorkspace.canvas.cannotRestoreSize'))
      return
    }
    apply(restored)
    toast.success(translate('productWorkspace.canvas.restoredOriginalSize'))
  }, [apply])

  const openFolder = useCallback(async (path: string) => {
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
  }, [])

  // --- the page's operations ---

  // A file added at a free place, selected, and the document saved once its
  // picture has its real size, so that the next file's free-slot search
  // sees this one.
  const placeFile = useCallback(
    (path: string, mediaType: 'image' | 'video', coverDataUrl = '') =>
      new Promise<void>((placed) => {
        whenReady(() => {
          addItem(
            { sourcePath: path, assetName: snapshotFileName(path), mediaType, coverDataUrl },
            {
              waiter: {
                ready: () => {
                  emit('import')
                  placed()
                },
                gone: placed,
              },
            },
          )
        })
      }),
    [addItem, emit, whenReady],
  )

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
            await placeFile(path, kind, cover ?? '')
            resolve({ ok: true })
          } catch (failure) {
            resolve({ ok: false, reason: messageOf(failure) || translate('productWorkspace.canvas.importFailed') })
          }
        })()
      }),
    [placeFile],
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

  // --- the item menu's actions ---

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
    async (cardId: number) => {
      const card = itemById(sceneRef.current, cardId)
      const record = card?.generating
      if (!card || !record || record.status !== 'failed') return
      await regeneratePlaceholder(
        { parentTaskId: record.parentTaskId, childTaskId: record.childTaskId, typeLabel: record.typeLabel || card.assetName },
        {
          requeue: (pending) => {
            if (!itemById(sceneRef.current, cardId)) return
            apply(change.requeueCard(sceneRef.current, cardId, pending))
          },
          onRetried: (entry) => propsRef.current.onGeneratingTaskRetried?.(entry),
        },
      )
    },
    [apply],
  )

  const onMenuAction = useCallback(
    (action: CanvasMenuAction) => {
      const scene = sceneRef.current
      const primary = primaryItem(scene)
      const path = primary?.assetPath ?? ''
      if (action === 'originalSize') restoreSelectedOriginalSize()
      else if (action === 'openDirectory') void openFolder(path)
      else if (action === 'setBaseImage') propsRef.current.onRequestSetBaseImage?.(path)
      else if (action === 'delete') requestDeleteSelected()
      else if (action === 'split15s') void runSplit(path)
      else if (action === 'regenerate') {
        if (primary) void regenerate(primary.id)
      } else if (action === 'mergeImages') {
        setMergeItems(selectedItems(scene).map((item) => ({ path: item.assetPath, assetName: item.assetName })))
      } else propsRef.current.featureRequests?.[action]?.(path)
    },
    [openFolder, regenerate, requestDeleteSelected, restoreSelectedOriginalSize, runSplit],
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

  // A task's output takes its card's place. The card keeps its place until
  // the output can take it, so a document saved meanwhile still holds the
  // task; replacing twice leaves the same result.
  const replaceCard = (childTaskId: string, outputPath: string) => {
    const card = change.findCard(sceneRef.current, childTaskId)
    if (!card || replacing.current.has(card.id)) return
    replacing.current.add(card.id)
    const present = () => !!itemById(sceneRef.current, card.id)
    void (async () => {
      let cover: string | null = null
      if (isVideoPath(outputPath)) {
        try {
          cover = await makeVideoCover(freshFileAddress(outputPath), () => !present())
        } catch {
          cover = null
        }
      }
      if (!present()) return
      const replaced = change.replaceCard(sceneRef.current, card.id, { path: outputPath, cover }, elementSize())
      if (!replaced) return
      const { item, frame } = replaced
      waiters.current.set(item.id, { ready: () => apply(change.fitIntoCard(sceneRef.current, item.id, frame)) })
      commit(replaced.scene)
      refresh()
    })()
  }

  const changeViewAndStore = (next: View) => {
    setView(next)
    emit('interaction')
  }

  useImperativeHandle(
    ref,
    (): WorkspaceCanvasHandle => ({
      importAsset,
      // The button's own release came before the new view, so the view is
      // stored here; otherwise leaving right after a zoom would lose it.
      zoomIn: () => whenReady(() => changeViewAndStore(zoomInView(sceneRef.current.view))),
      zoomOut: () => whenReady(() => changeViewAndStore(zoomOutView(sceneRef.current.view))),
      resetView: () =>
        whenReady(() => changeViewAndStore(change.fitToItems(sceneRef.current, elementSize()).view)),
      requestDeleteSelected,
      addGeneratingPlaceholder: (request) =>
        whenReady(() => {
          const added = change.addCard(sceneRef.current, request, elementSize())
          if (!added) return
          commit(added.scene)
          if (added.save) emit(added.save)
        }),
      replaceGeneratingItem: (childTaskId, outputPath) => whenReady(() => replaceCard(childTaskId, outputPath)),
      markGeneratingFailed: (childTaskId) =>
        whenReady(() => {
          const failed = change.markCardFailed(sceneRef.current, childTaskId)
          if (failed) apply(failed)
        }),
      getGeneratingItems: () => runningCards(sceneRef.current),
      hasGeneratingTask: (childTaskId) => hasCardFor(sceneRef.current, childTaskId),
      getPlaceholderFrameForGenerating: () => frameForNewCards(sceneRef.current),
      togglePanMode,
      toggleBrushMode,
      exportSnapshot,
    }),
    [apply, commit, elementSize, emit, exportSnapshot, importAsset, requestDeleteSelected, setView, toggleBrushMode, togglePanMode, whenReady],
  )

  // A right click on a video's play button or its player is a right click on
  // the video: the item menu opens for it, as it does on the canvas.
  const selectForMenu = (event: React.PointerEvent, id: number) => {
    if (event.button !== 2) return
    const selection = sceneRef.current.selection
    if (!itemById(sceneRef.current, id)) return
    if (!(selection.length > 1 && selection.includes(id))) select([id])
  }

  const beginCornerResize = (corner: Corner, event: React.PointerEvent) => {
    if (!viewRef.current?.beginCornerResize(corner, { x: event.clientX, y: event.clientY })) return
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
              onCropped={(path) => placeFile(path, 'image')}
              onExit={() => setCropFor(null)}
            />
          )}
        </div>
      </CanvasContextMenu>
      <DeleteConfirmDialog request={deleteRequest} onClose={() => setDeleteRequest(null)} onConfirm={confirmDelete} />
      <MergeDialog
        items={mergeItems}
        productDir={product.productDirPath}
        onMerged={(path) => placeFile(path, 'image')}
        onClose={() => setMergeItems(null)}
      />
    </>
  )
})
