// The product's endless canvas: every picture and video of its workspace
// document as a movable, scalable node of one retained scene. The scene is
// a Stage with one Layer, one root Group whose position and scale are the
// view, and one Image node per item; the document is what these nodes say,
// and every change is reported whole to the page.

import Konva from 'konva'
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { freshFileAddress } from '../../shared/commands/bridge'
import { openDirectory, removeFileIfExists, revealPathInFileManager } from '../../shared/commands/files'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import {
  isPlaceholderPath,
  isVideoPath,
  placeholderPath,
  readSnapshotItem,
  readSnapshotView,
  snapshotFileName,
  type GeneratingRecord,
  type WorkspaceItem,
  type WorkspaceSnapshot,
} from '../../shared/workspaceSnapshot/document'
import { loadableSnapshot } from '../../shared/workspaceSnapshot/helpers'
import { CropOverlay } from '../crop/CropOverlay'
import { MergeDialog, type MergeSource } from '../merge/MergeDialog'
import { openFailureHelp, regeneratePlaceholder } from '../placeholders/placeholderActions'
import { splitVideo } from '../split/splitVideo'
import { WORKSPACE_TIMINGS } from '../timings'
import { BrushMode } from '../tools/BrushMode'
import { createBrushStrokeStore } from '../tools/brushStrokes'
import { SelectionToolbar, type SelectedItem } from '../tools/SelectionToolbar'
import { CanvasContextMenu, type CanvasMenuAction, type CanvasMenuTarget } from './ContextMenu'
import { DeleteConfirmDialog, type DeleteRequest } from './DeleteConfirmDialog'
import { displayAddress } from './displayAddress'
import { watchDrops } from './dropImport'
import {
  boundingBox,
  cornerResize,
  fitIntoRect,
  fitView,
  freeSlot,
  marqueeHits,
  marqueeRect,
  naturalSizeScale,
  placeholderPlacement,
  placeholderScale,
  PLACEHOLDER_SCREEN_SIDE,
  rescaleAboutCentre,
  wheelPan,
  wheelZoom,
  zoomIn as zoomInView,
  zoomOut as zoomOutView,
  type Corner,
  type CornerResizeStart,
  type Point,
  type Rect,
  type Size,
  type View,
} from './geometry'
import { measureNaturalSize } from './naturalSize'
import { PLACEHOLDER_CARD_SIZE } from './placeholderCard'
import { VideoPlayerOverlay } from './VideoPlayerOverlay'
import { makeVideoCover } from './videoCover'

export type SnapshotChangeKind = 'import' | 'interaction'

export interface SnapshotChange {
  kind: SnapshotChangeKind
  // The text the canvas's nodes were last loaded from: the page stores an
  // emission only while this is the text it holds, so a document the canvas
  // has not shown yet is never overwritten by one it has.
  loadedFrom: string | null
}

export interface GeneratingPlaceholderRequest {
  typeLabel: string
  parentTaskId: string
  childTaskId: string
  frame?: Rect | null
}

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

// The feature dialogs the item menu opens with the item's path; the page
// owns the dialogs.
export const CANVAS_FEATURE_REQUESTS = [
  'onRequestGenerateMainImage',
  'onRequestGenerateSellingPointConversionImage',
  'onRequestGenerateDetailImage',
  'onRequestGenerateAmazonAPlusImage',
  'onRequestGenerateModelDisplayImage',
  'onRequestGenerateSceneImage',
  'onRequestGenerateMainProductVideo',
  'onRequestSpokenCommerceVideo',
  'onRequestViralVideoReplica',
  'onRequestViralVideoReplicaFromVideo',
  'onRequestVideoProductReplaceFromImage',
  'onRequestVideoProductReplaceFromVideo',
  'onRequestVideoProductPreciseReplaceFromImage',
  'onRequestVideoProductPreciseReplaceFromVideo',
] as const
export type CanvasFeatureRequest = (typeof CANVAS_FEATURE_REQUESTS)[number]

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

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'avif'] as const
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm', 'm4v'] as const

export function importKind(path: string): 'image' | 'video' | null {
  const name = snapshotFileName(path)
  const dot = name.lastIndexOf('.')
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  if ((IMAGE_EXTENSIONS as readonly string[]).includes(extension)) return 'image'
  if ((VIDEO_EXTENSIONS as readonly string[]).includes(extension)) return 'video'
  return null
}

const SELECTED_STROKE = '#7c3aed'
const SELECTED_STROKE_WIDTH = 3
const UNLOADED_SIDE = 80
const HIT_ANCESTOR_LEVELS = 12
const CORNERS: Corner[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right']

interface CanvasNode {
  // Stable for the node's life: keys its play button, its player and the
  // tools shown for it.
  id: number
  image: Konva.Image
  // Pictures still loading for this node; emptied when it is removed.
  pictures: Set<HTMLImageElement>
  // A task's output is taking this card's place.
  replacing: boolean
  // Told when the node is removed before its picture answered.
  onGone?: () => void
  assetPath: string
  assetName: string
  mediaType: 'image' | 'video'
  coverDataUrl: string
  cropDataUrl: string
  generating: GeneratingRecord | null
  natural: Size | null
  loaded: boolean
  disposed: boolean
}

interface AddOptions {
  sourcePath: string
  assetName?: string
  mediaType?: 'image' | 'video'
  coverDataUrl?: string
  cropDataUrl?: string
  generating?: GeneratingRecord | null
  center?: boolean
  x?: number
  y?: number
  scaleX?: number
  scaleY?: number
  autoSelect?: boolean
}

interface VideoFrame {
  id: number
  path: string
  frame: Rect
}

interface PlaceholderFrame {
  id: number
  frame: Rect
  failed: boolean
}

// A selected node as the tools over the canvas see it.
interface SelectedEntry extends SelectedItem {
  id: number
  natural: Size | null
}

interface Overlay {
  selection: Rect | null
  primaryNatural: Size | null
  single: boolean
  selected: SelectedEntry[]
  videos: VideoFrame[]
  placeholders: PlaceholderFrame[]
  // The canvas area's box in the window, for the tool panels.
  canvasBox: Rect
}

const EMPTY_OVERLAY: Overlay = {
  selection: null,
  primaryNatural: null,
  single: false,
  selected: [],
  videos: [],
  placeholders: [],
  canvasBox: { x: 0, y: 0, width: 0, height: 0 },
}
const PLAY_BUTTON_SIDE = 44

// The place of a square control over the middle of an item on screen.
const squareCentredOn = (frame: Rect, side: number) => ({
  width: side,
  height: side,
  left: frame.x + frame.width / 2 - side / 2,
  top: frame.y + frame.height / 2 - side / 2,
})
let nextNodeId = 1

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

// The one picture the brush and the crop work on: exactly one selected
// node that is a file's picture, not a task's card.
function singleImage(nodes: readonly CanvasNode[]): CanvasNode | null {
  if (nodes.length !== 1) return null
  const [node] = nodes
  return node.mediaType === 'image' && !node.generating && node.assetPath.trim() !== '' ? node : null
}

const isLocalFile = (path: string) => {
  const trimmed = path.trim()
  return trimmed !== '' && !isPlaceholderPath(trimmed) && !/^https?:\/\//i.test(trimmed) && !/^data:/i.test(trimmed)
}

// A picture being loaded for a node, known to it until it has answered so a
// removed node can stop it.
function trackPicture(node: CanvasNode): HTMLImageElement {
  const picture = new window.Image()
  node.pictures.add(picture)
  return picture
}

function settlePicture(node: CanvasNode, picture: HTMLImageElement) {
  picture.onload = null
  picture.onerror = null
  node.pictures.delete(picture)
}

// An empty address, not a removed attribute: Chromium keeps an image whose
// src attribute was removed alive for as long as the page (it registers a
// viewport listener for it that is never dropped), so every deleted item
// would stay in memory.
const emptyPicture = (picture: CanvasImageSource | undefined) => {
  if (!(picture instanceof HTMLImageElement)) return
  picture.onload = null
  picture.onerror = null
  picture.src = ''
}

// A node draws one picture at a time; the one it drew before lets go of
// its data.
function drawPicture(node: CanvasNode, picture: HTMLImageElement) {
  const before = node.image.image()
  node.image.image(picture)
  if (before !== picture) emptyPicture(before)
}

// A removed node: its late loads and measurements are ignored, its
// pictures emptied, its engine listeners and shape gone.
function releaseNode(node: CanvasNode) {
  node.disposed = true
  for (const picture of node.pictures) emptyPicture(picture)
  node.pictures.clear()
  emptyPicture(node.image.image())
  node.onGone?.()
  node.onGone = undefined
  node.image.off()
  node.image.destroy()
}

export const WorkspaceCanvas = forwardRef<WorkspaceCanvasHandle, WorkspaceCanvasProps>(function WorkspaceCanvas(
  props,
  ref,
) {
  const { product, session, snapshotJson, definitions, pointsRules } = props
  const { t } = useTranslation()
  const containerRef = useRef<HTMLDivElement | null>(null)
  const hostRef = useRef<HTMLDivElement | null>(null)
  const stageRef = useRef<Konva.Stage | null>(null)
  const rootRef = useRef<Konva.Group | null>(null)
  const marqueeRef = useRef<Konva.Rect | null>(null)
  const nodesRef = useRef<CanvasNode[]>([])
  const selectionRef = useRef<CanvasNode[]>([])
  const loadedRef = useRef(false)
  const loadedFromRef = useRef<string | null>(null)
  const panModeRef = useRef(false)
  const pendingOps = useRef<Array<() => void>>([])
  const loadTimers = useRef<ReturnType<typeof setTimeout>[]>([])
  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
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

  // Callbacks are read when used, so the engine's handlers never go stale.
  const propsRef = useRef(props)
  propsRef.current = props

  // --- the view and the nodes' frames ---

  const view = useCallback((): View => {
    const root = rootRef.current
    return root ? { x: root.x(), y: root.y(), zoom: root.scaleX() } : { x: 0, y: 0, zoom: 1 }
  }, [])

  const elementSize = useCallback((): Size => {
    const stage = stageRef.current
    return stage ? { width: stage.width(), height: stage.height() } : { width: 0, height: 0 }
  }, [])

  const canvasFrame = (node: CanvasNode): Rect => ({
    x: node.image.x(),
    y: node.image.y(),
    width: node.image.width() * node.image.scaleX(),
    height: node.image.height() * node.image.scaleY(),
  })

  const toScreen = useCallback(
    (rect: Rect): Rect => {
      const { x, y, zoom } = view()
      return { x: x + rect.x * zoom, y: y + rect.y * zoom, width: rect.width * zoom, height: rect.height * zoom }
    },
    [view],
  )

  const refresh = useCallback(() => {
    const root = rootRef.current
    const container = containerRef.current
    if (!root || !container) return
    const { x, y, zoom } = view()
    container.style.setProperty('--workspace-grid-minor-size', `${20 * zoom}px`)
    container.style.setProperty('--workspace-grid-offset-x', `${x}px`)
    container.style.setProperty('--workspace-grid-offset-y', `${y}px`)
    // A running task's card measures the same on screen at every zoom.
    const cardScale = placeholderScale(zoom)
    for (const node of nodesRef.current) {
      if (!node.generating) continue
      const placed = rescaleAboutCentre({ x: node.image.x(), y: node.image.y(), scale: node.image.scaleX() }, cardScale)
      node.image.position({ x: placed.x, y: placed.y })
      node.image.scale({ x: placed.scale, y: placed.scale })
    }
    const selected = selectionRef.current
    const box = boundingBox(selected.map(canvasFrame))
    const primary = selected.at(-1)
    const bounds = container.getBoundingClientRect()
    setOverlay({
      selection: box ? toScreen(box) : null,
      primaryNatural: selected.length === 1 && primary ? primary.natural : null,
      single: selected.length === 1,
      selected: selected.map((node) => {
        const frame = canvasFrame(node)
        return {
          id: node.id,
          path: node.assetPath,
          kind: node.mediaType,
          placeholder: !!node.generating,
          frame,
          screenFrame: toScreen(frame),
          natural: node.natural,
        }
      }),
      videos: nodesRef.current
        .filter((node) => node.mediaType === 'video' && !node.generating && node.image.visible())
        .map((node) => ({ id: node.id, path: node.assetPath, frame: toScreen(canvasFrame(node)) })),
      placeholders: nodesRef.current
        .filter((node) => node.generating)
        .map((node) => ({ id: node.id, frame: toScreen(canvasFrame(node)), failed: node.generating?.status === 'failed' })),
      canvasBox: { x: bounds.left, y: bounds.top, width: bounds.width, height: bounds.height },
    })
    root.getLayer()?.batchDraw()
  }, [toScreen, view])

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
      const root = rootRef.current
      if (!root) return
      root.position({ x: next.x, y: next.y })
      root.scale({ x: next.zoom, y: next.zoom })
      refresh()
    },
    [refresh],
  )

  // --- the document ---

  const exportSnapshot = useCallback((): string => {
    const { x, y, zoom } = view()
    const items: WorkspaceItem[] = nodesRef.current
      .filter((node) => node.assetPath.trim() !== '')
      .map((node) => {
        const item: WorkspaceItem = {
          assetPath: node.assetPath,
          assetName: node.assetName,
          mediaType: node.mediaType,
          x: node.image.x(),
          y: node.image.y(),
          scaleX: node.image.scaleX(),
          scaleY: node.image.scaleY(),
        }
        if (node.coverDataUrl) item.coverDataUrl = node.coverDataUrl
        if (node.cropDataUrl) item.cropDataUrl = node.cropDataUrl
        if (node.generating) item.generating = { ...node.generating }
        return item
      })
    const document: WorkspaceSnapshot = { zoomScale: zoom, viewOffsetX: x, viewOffsetY: y, items }
    return JSON.stringify(document)
  }, [view])

  const emit = useCallback(
    (kind: SnapshotChangeKind) => {
      // Until the product's document is in, the canvas is empty or half
      // built: a pointer release must not store that over the real one.
      if (kind === 'interaction' && !loadedRef.current) return
      propsRef.current.onSnapshotChange(exportSnapshot(), { kind, loadedFrom: loadedFromRef.current })
    },
    [exportSnapshot],
  )

  // --- selection ---

  const paintSelection = () => {
    const selected = new Set(selectionRef.current)
    for (const node of nodesRef.current) {
      const on = selected.has(node)
      node.image.stroke(on ? SELECTED_STROKE : undefined)
      node.image.strokeWidth(on ? SELECTED_STROKE_WIDTH : 0)
      node.image.strokeEnabled(on)
    }
  }

  const setBrush = useCallback((on: boolean) => {
    if (brushModeRef.current === on) return
    brushModeRef.current = on
    setBrushMode(on)
    propsRef.current.onBrushModeChange?.(on)
  }, [])

  const select = useCallback(
    (nodes: CanvasNode[]) => {
      selectionRef.current = nodes
      paintSelection()
      // The brush paints on one picture; any other selection ends it.
      if (brushModeRef.current && !singleImage(nodes)) setBrush(false)
      refreshForFrames()
    },
    [refreshForFrames, setBrush],
  )

  // --- adding and removing nodes ---

  const placeNode = useCallback(
    (node: CanvasNode, options: AddOptions) => {
      const size = node.loaded ? { width: node.image.width(), height: node.image.height() } : null
      if (options.center) {
        const element = elementSize()
        const width = size?.width ?? UNLOADED_SIDE
        const height = size?.height ?? UNLOADED_SIDE
        node.image.position({ x: Math.max(0, (element.width - width) / 2), y: Math.max(0, (element.height - height) / 2) })
        return
      }
      if (options.x !== undefined || options.y !== undefined) {
        node.image.position({ x: options.x ?? 0, y: options.y ?? 0 })
        return
      }
      const others = nodesRef.current.filter((other) => other !== node && !other.disposed).map(canvasFrame)
      const scaled = size ? { width: size.width * node.image.scaleX(), height: size.height * node.image.scaleY() } : null
      node.image.position(freeSlot(others, scaled, view(), elementSize()))
    },
    [elementSize, view],
  )

  const loadPicture = useCallback(
    (node: CanvasNode, options: AddOptions, onReady?: () => void) => {
      const address = displayAddress(node)
      const picture = trackPicture(node)
      const drawsFile = !node.generating && !node.cropDataUrl && !(node.mediaType === 'video' && node.coverDataUrl)
      picture.onload = () => {
        settlePicture(node, picture)
        if (node.disposed) return
        drawPicture(node, picture)
        node.image.width(picture.naturalWidth || UNLOADED_SIDE)
        node.image.height(picture.naturalHeight || UNLOADED_SIDE)
        node.loaded = true
        if (drawsFile && node.mediaType === 'image') node.natural = { width: picture.naturalWidth, height: picture.naturalHeight }
        placeNode(node, options)
        node.image.visible(true)
        onReady?.()
        refresh()
      }
      picture.onerror = () => {
        settlePicture(node, picture)
        if (node.disposed) return
        node.image.visible(true)
        onReady?.()
        refresh()
      }
      picture.src = address
      if (!node.generating && !(drawsFile && node.mediaType === 'image')) {
        void measureNaturalSize(freshFileAddress(node.assetPath), node.assetPath).then((size) => {
          if (node.disposed) return
          node.natural = size
          refresh()
        })
      }
    },
    [placeNode, refresh],
  )

  // A task's card drawn again for its record's status.
  const redrawCard = useCallback(
    (card: CanvasNode) => {
      const picture = trackPicture(card)
      picture.onload = () => {
        settlePicture(card, picture)
        if (card.disposed) return
        drawPicture(card, picture)
        refresh()
      }
      picture.onerror = () => settlePicture(card, picture)
      picture.src = displayAddress(card)
    },
    [refresh],
  )

  const addImageAsset = useCallback(
    (options: AddOptions, onReady?: () => void): CanvasNode | null => {
      const root = rootRef.current
      if (!root) return null
      const generating = options.generating ?? null
      const node: CanvasNode = {
        id: nextNodeId++,
        image: new Konva.Image({ image: undefined, width: UNLOADED_SIDE, height: UNLOADED_SIDE, name: 'workspace-item' }),
        pictures: new Set(),
        replacing: false,
        assetPath: options.sourcePath,
        assetName: options.assetName || (generating?.typeLabel ?? '') || snapshotFileName(options.sourcePath),
        mediaType: options.mediaType ?? (isVideoPath(options.sourcePath) ? 'video' : 'image'),
        coverDataUrl: options.coverDataUrl ?? '',
        cropDataUrl: options.cropDataUrl ?? '',
        generating,
        natural: null,
        loaded: false,
        disposed: false,
      }
      node.image.strokeScaleEnabled(false)
      node.image.scale({ x: options.scaleX ?? 1, y: options.scaleY ?? 1 })
      // A card shows at once; a picture only once it has loaded, so it never
      // jumps from a guessed place to its real one.
      node.image.visible(!!generating)
      if (generating) {
        node.image.width(PLACEHOLDER_CARD_SIZE)
        node.image.height(PLACEHOLDER_CARD_SIZE)
      }
      placeNode(node, options)
      nodesRef.current.push(node)
      root.add(node.image)
      node.image.on('dragmove', refresh)
      loadPicture(node, options, onReady)
      if (options.autoSelect !== false) select([node])
      return node
    },
    [loadPicture, placeNode, refresh, select],
  )

  const disposeNode = (node: CanvasNode) => {
    setPlaying((current) => (current === node.id ? null : current))
    releaseNode(node)
  }

  const clearCanvas = useCallback(() => {
    for (const node of nodesRef.current) disposeNode(node)
    nodesRef.current = []
    selectionRef.current = []
    refresh()
  }, [refresh])

  const removeNodes = useCallback(
    (doomed: readonly CanvasNode[]) => {
      const gone = new Set(doomed)
      for (const node of doomed) disposeNode(node)
      nodesRef.current = nodesRef.current.filter((node) => !gone.has(node))
      select([])
    },
    [select],
  )

  // --- operations that wait for the engine ---

  const whenReady = useCallback((op: () => void) => {
    if (rootRef.current) op()
    else pendingOps.current.push(op)
  }, [])

  const importSnapshot = useCallback(
    (document: WorkspaceSnapshot) => {
      const { zoom, offsetX, offsetY } = readSnapshotView(document)
      setView({ x: offsetX, y: offsetY, zoom })
      for (const raw of document.items) {
        const item = readSnapshotItem(raw)
        if (item.assetPath.trim() === '') continue
        const generating = isPlaceholderPath(item.assetPath) ? item.generating : null
        addImageAsset({
          sourcePath: item.assetPath,
          assetName: item.assetName,
          mediaType: item.mediaType,
          coverDataUrl: item.coverDataUrl,
          cropDataUrl: item.cropDataUrl,
          generating,
          center: item.centered,
          x: item.centered ? undefined : item.x,
          y: item.centered ? undefined : item.y,
          scaleX: item.scaleX,
          scaleY: item.scaleY,
          autoSelect: false,
        })
      }
    },
    [addImageAsset, setView],
  )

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
      clearCanvas()
      const document = loadableSnapshot(text)
      if (document) {
        importSnapshot(document)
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
        setView(fitView(nodesRef.current.map(canvasFrame), elementSize()))
        loadTimers.current.push(
          setTimeout(() => {
            loadedRef.current = true
          }, WORKSPACE_TIMINGS.baseImageLoadedDelayMs - WORKSPACE_TIMINGS.baseImageFitDelayMs),
        )
      }
      addImageAsset({ sourcePath: baseImagePath, center: true, autoSelect: false }, () => {
        pictureIn = true
        fitWhenBoth()
      })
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
  }, [product.id, baseImagePath, snapshotJson, whenReady, clearCanvas, importSnapshot, addImageAsset, setView, elementSize])

  // --- the engine's lifetime and pointer handling ---

  useLayoutEffect(() => {
    const host = hostRef.current
    const container = containerRef.current
    if (!host || !container) return
    const stage = new Konva.Stage({ container: host, width: container.clientWidth, height: container.clientHeight })
    const layer = new Konva.Layer()
    const root = new Konva.Group({ x: 0, y: 0, scaleX: 1, scaleY: 1 })
    const marquee = new Konva.Rect({ visible: false, stroke: SELECTED_STROKE, strokeWidth: 1, fill: 'rgba(124,58,237,0.12)', listening: false })
    layer.add(root)
    layer.add(marquee)
    stage.add(layer)
    stageRef.current = stage
    rootRef.current = root
    marqueeRef.current = marquee
    const queued = pendingOps.current
    pendingOps.current = []
    for (const op of queued) op()

    const resize = () => {
      stage.size({ width: container.clientWidth, height: container.clientHeight })
      refresh()
    }
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(resize)
    observer?.observe(container)

    type Press =
      | { kind: 'pan'; pointer: Point; root: Point }
      | { kind: 'marquee'; from: Point; keep: CanvasNode[] }
      | { kind: 'move'; pointer: Point; starts: Point[] }
      | { kind: 'drag'; node: CanvasNode }
    let press: Press | null = null

    const nodeOf = (target: Konva.Node | null): CanvasNode | null => {
      let current: Konva.Node | null = target
      for (let level = 0; current && level <= HIT_ANCESTOR_LEVELS; level += 1) {
        const found = nodesRef.current.find((node) => node.image === current)
        if (found) return found
        current = current.getParent()
      }
      return null
    }

    const pointer = (): Point => stage.getPointerPosition() ?? { x: 0, y: 0 }

    stage.on('pointerdown', (event) => {
      const native = event.evt as PointerEvent
      const hit = nodeOf(event.target === stage ? null : event.target)
      const additive = native.ctrlKey || native.metaKey
      if (native.button === 2) {
        press = null
        if (!hit) select([])
        else if (!(selectionRef.current.length > 1 && selectionRef.current.includes(hit))) select([hit])
        return
      }
      if (native.button !== 0) return
      if (panModeRef.current) {
        press = { kind: 'pan', pointer: pointer(), root: { x: root.x(), y: root.y() } }
        return
      }
      if (!hit) {
        const keep = additive ? [...selectionRef.current] : []
        if (!additive) select([])
        press = { kind: 'marquee', from: pointer(), keep }
        return
      }
      if (additive) {
        const selected = selectionRef.current
        select(selected.includes(hit) ? selected.filter((node) => node !== hit) : [...selected, hit])
        press = null
        return
      }
      if (selectionRef.current.length > 1 && selectionRef.current.includes(hit)) {
        press = { kind: 'move', pointer: pointer(), starts: selectionRef.current.map((node) => node.image.position()) }
        return
      }
      select([hit])
      // One node per press: the engine drags it only for this press.
      hit.image.draggable(true)
      hit.image.startDrag()
      press = { kind: 'drag', node: hit }
    })

    stage.on('pointermove', () => {
      if (!press) return
      const at = pointer()
      if (press.kind === 'pan') {
        root.position({ x: press.root.x + at.x - press.pointer.x, y: press.root.y + at.y - press.pointer.y })
        refresh()
      } else if (press.kind === 'marquee') {
        const rect = marqueeRect(press.from, at)
        marquee.setAttrs({ ...rect, visible: true })
        const frames = nodesRef.current.map((node) => toScreen(canvasFrame(node)))
        const hits = marqueeHits(rect, frames).map((index) => nodesRef.current[index])
        select([...press.keep.filter((node) => !hits.includes(node)), ...hits])
      } else if (press.kind === 'move') {
        const zoom = root.scaleX()
        const dx = (at.x - press.pointer.x) / zoom
        const dy = (at.y - press.pointer.y) / zoom
        selectionRef.current.forEach((node, index) => {
          const start = (press as { starts: Point[] }).starts[index]
          if (start) node.image.position({ x: start.x + dx, y: start.y + dy })
        })
        refresh()
      }
    })

    const release = () => {
      const ended = press
      press = null
      marquee.visible(false)
      if (ended?.kind === 'drag') ended.node.image.draggable(false)
      for (const node of nodesRef.current) if (node.image.draggable()) node.image.draggable(false)
      refresh()
      emit('interaction')
    }
    window.addEventListener('pointerup', release)

    const wheel = (event: WheelEvent) => {
      // The tool panels over the canvas scroll their own content.
      const region = event.target instanceof Element ? event.target.closest('[role="region"]') : null
      if (region && region !== container) return
      event.preventDefault()
      const bounds = container.getBoundingClientRect()
      const at = { x: event.clientX - bounds.left, y: event.clientY - bounds.top }
      const current = { x: root.x(), y: root.y(), zoom: root.scaleX() }
      const next = event.ctrlKey || event.metaKey ? wheelZoom(current, at, event.deltaY) : wheelPan(current, event.deltaX, event.deltaY)
      setView(next)
      if (wheelTimer.current !== null) clearTimeout(wheelTimer.current)
      wheelTimer.current = setTimeout(() => {
        wheelTimer.current = null
        emit('interaction')
      }, WORKSPACE_TIMINGS.wheelSaveDelayMs)
    }
    container.addEventListener('wheel', wheel, { passive: false })

    return () => {
      observer?.disconnect()
      window.removeEventListener('pointerup', release)
      container.removeEventListener('wheel', wheel)
      if (wheelTimer.current !== null) clearTimeout(wheelTimer.current)
      for (const timer of loadTimers.current) clearTimeout(timer)
      for (const node of nodesRef.current) releaseNode(node)
      nodesRef.current = []
      selectionRef.current = []
      stage.destroy()
      stageRef.current = null
      rootRef.current = null
      marqueeRef.current = null
    }
    // The engine lives as long as the element; its handlers read refs and
    // callbacks that never change identity.
  }, [emit, refresh, select, setView, toScreen])

  // --- corner resize ---

  const resizeRef = useRef<{ start: CornerResizeStart; pointer: Point; node: CanvasNode } | null>(null)

  const beginCornerResize = (corner: Corner, event: React.PointerEvent) => {
    const node = selectionRef.current.length === 1 ? selectionRef.current[0] : null
    if (!node) return
    event.preventDefault()
    event.stopPropagation()
    resizeRef.current = {
      node,
      pointer: { x: event.clientX, y: event.clientY },
      start: {
        corner,
        frame: canvasFrame(node),
        scaleX: node.image.scaleX(),
        scaleY: node.image.scaleY(),
        picture: { width: node.image.width(), height: node.image.height() },
      },
    }
    const move = (moved: PointerEvent) => {
      const resize = resizeRef.current
      if (!resize || resize.node.disposed) return
      const next = cornerResize(resize.start, { x: moved.clientX - resize.pointer.x, y: moved.clientY - resize.pointer.y })
      resize.node.image.position({ x: next.x, y: next.y })
      resize.node.image.scale({ x: next.scaleX, y: next.scaleY })
      refresh()
    }
    const end = () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', end)
      resizeRef.current = null
      emit('interaction')
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', end)
  }

  // --- deletion ---

  const requestDeleteSelected = useCallback(() => {
    const selected = selectionRef.current
    if (selected.length === 0) {
      toast.error(translate('productWorkspace.canvas.selectToDelete'))
      return
    }
    if (selected.some((node) => node.generating && node.generating.status !== 'failed')) {
      toast.warning(translate('productWorkspace.canvas.elementNotDeletable'))
      return
    }
    const files = [...new Set(selected.map((node) => node.assetPath.trim()).filter(isLocalFile))]
    setDeleteRequest({ count: selected.length, files, nodes: [...selected] })
  }, [])

  const confirmDelete = useCallback(
    async (request: DeleteRequest, withFiles: boolean) => {
      removeNodes(request.nodes as CanvasNode[])
      let failures = 0
      if (withFiles) {
        const results = await Promise.allSettled(request.files.map((path) => removeFileIfExists(path)))
        failures = results.filter((result) => result.status === 'rejected').length
      }
      emit('interaction')
      if (failures > 0) toast.warning(translate('productWorkspace.canvas.removedFromCanvas'))
      else toast.success(translate('productWorkspace.canvas.deletedSelected'))
    },
    [emit, removeNodes],
  )

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Delete' && event.key !== 'Backspace') return
      const focused = document.activeElement
      if (focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement) return
      if (focused instanceof HTMLElement && focused.isContentEditable) return
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return
      event.preventDefault()
      requestDeleteSelected()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [requestDeleteSelected])

  // --- the item menu ---

  const menuTarget = useCallback((): CanvasMenuTarget => {
    const selected = selectionRef.current
    const primary = selected.at(-1)
    if (!primary) return { count: 0, kind: 'image' }
    const kind = primary.generating ? (primary.generating.status === 'failed' ? 'failed' : 'pending') : primary.mediaType
    const allImages = selected.every((node) => node.mediaType === 'image' && !node.generating)
    return { count: selected.length, kind, allImages, splitting: splittingRef.current }
  }, [])

  const restoreSelectedOriginalSize = useCallback(() => {
    const node = selectionRef.current.at(-1)
    if (!node || node.generating || !node.natural) {
      toast.error(translate('productWorkspace.canvas.cannotRestoreSize'))
      return
    }
    const scale = naturalSizeScale(node.natural, { width: node.image.width(), height: node.image.height() }, view().zoom)
    node.image.scale({ x: scale.scaleX, y: scale.scaleY })
    refresh()
    emit('interaction')
    toast.success(translate('productWorkspace.canvas.restoredOriginalSize'))
  }, [emit, refresh, view])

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
          const node = addImageAsset({ sourcePath: path, assetName: snapshotFileName(path), mediaType, coverDataUrl }, () => {
            if (node) node.onGone = undefined
            emit('import')
            placed()
          })
          if (node) node.onGone = placed
          else placed()
        })
      }),
    [addImageAsset, emit, whenReady],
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
    if (!singleImage(selectionRef.current)) {
      toast.error(translate('productWorkspace.canvas.selectImageForBrush'))
      return false
    }
    setPan(false)
    // The bar goes back to its default row: no crop, no tool open.
    setCropFor(null)
    setBrush(true)
    return true
  }, [setBrush, setPan])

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
    async (card: CanvasNode) => {
      const record = card.generating
      if (!record || record.status !== 'failed') return
      await regeneratePlaceholder(
        { parentTaskId: record.parentTaskId, childTaskId: record.childTaskId, typeLabel: record.typeLabel || card.assetName },
        {
          requeue: (pending) => {
            if (card.disposed) return
            card.generating = { ...pending, status: 'pending' }
            card.assetName = pending.typeLabel
            redrawCard(card)
            refresh()
            emit('import')
          },
          onRetried: (entry) => propsRef.current.onGeneratingTaskRetried?.(entry),
        },
      )
    },
    [emit, redrawCard, refresh],
  )

  const onMenuAction = useCallback(
    (action: CanvasMenuAction) => {
      const selected = selectionRef.current
      const primary = selected.at(-1)
      const path = primary?.assetPath ?? ''
      if (action === 'originalSize') restoreSelectedOriginalSize()
      else if (action === 'openDirectory') void openFolder(path)
      else if (action === 'setBaseImage') propsRef.current.onRequestSetBaseImage?.(path)
      else if (action === 'delete') requestDeleteSelected()
      else if (action === 'split15s') void runSplit(path)
      else if (action === 'regenerate') {
        if (primary) void regenerate(primary)
      } else if (action === 'mergeImages') setMergeItems(selected.map((node) => ({ path: node.assetPath, assetName: node.assetName })))
      else propsRef.current.featureRequests?.[action]?.(path)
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

  const findGenerating = (childTaskId: string) =>
    nodesRef.current.find(
      (node) => node.assetPath === placeholderPath(childTaskId) || node.generating?.childTaskId === childTaskId,
    ) ?? null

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
      zoomIn: () => whenReady(() => changeViewAndStore(zoomInView(view()))),
      zoomOut: () => whenReady(() => changeViewAndStore(zoomOutView(view()))),
      resetView: () => whenReady(() => changeViewAndStore(fitView(nodesRef.current.map(canvasFrame), elementSize()))),
      requestDeleteSelected,
      addGeneratingPlaceholder: ({ typeLabel, parentTaskId, childTaskId, frame }) =>
        whenReady(() => {
          if (findGenerating(childTaskId)) return
          const cards = nodesRef.current.filter((node) => node.generating).length
          const placed = placeholderPlacement(frame, cards, view().zoom)
          addImageAsset({
            sourcePath: placeholderPath(childTaskId),
            assetName: typeLabel,
            generating: { parentTaskId, childTaskId, typeLabel, status: 'pending' },
            x: placed.x,
            y: placed.y,
            scaleX: placed.scale,
            scaleY: placed.scale,
            autoSelect: false,
          })
          emit('import')
        }),
      replaceGeneratingItem: (childTaskId, outputPath) =>
        whenReady(() => {
          const card = findGenerating(childTaskId)
          // Replacing twice leaves the same result.
          if (!card || card.replacing) return
          card.replacing = true
          const video = isVideoPath(outputPath)
          void (async () => {
            // The card keeps its place until the output can take it, so a
            // document saved meanwhile still holds the task.
            let cover: string | null = null
            if (video) {
              try {
                cover = await makeVideoCover(freshFileAddress(outputPath), () => card.disposed)
              } catch {
                cover = null
              }
            }
            if (card.disposed) return
            const rect = canvasFrame(card)
            const index = nodesRef.current.indexOf(card)
            disposeNode(card)
            nodesRef.current.splice(index, 1)
            selectionRef.current = selectionRef.current.filter((node) => node !== card)
            const node = addImageAsset(
              { sourcePath: outputPath, mediaType: video ? 'video' : 'image', coverDataUrl: cover ?? '', x: rect.x, y: rect.y, autoSelect: false },
              () => {
                if (!node || node.disposed) return
                const fitted = fitIntoRect(rect, { width: node.image.width(), height: node.image.height() })
                node.image.position({ x: fitted.x, y: fitted.y })
                node.image.scale({ x: fitted.scale, y: fitted.scale })
                refresh()
                emit('import')
              },
            )
            // Keep the card's place in the paint order.
            if (node) {
              nodesRef.current.splice(nodesRef.current.indexOf(node), 1)
              nodesRef.current.splice(index, 0, node)
              node.image.zIndex(Math.min(index, (node.image.getParent()?.children.length ?? 1) - 1))
            }
            paintSelection()
            refresh()
          })()
        }),
      markGeneratingFailed: (childTaskId) =>
        whenReady(() => {
          const card = findGenerating(childTaskId)
          if (!card?.generating || card.generating.status === 'failed') return
          card.generating = { ...card.generating, status: 'failed' }
          redrawCard(card)
          refresh()
          emit('import')
        }),
      getGeneratingItems: () =>
        nodesRef.current
          .filter((node) => node.generating && node.generating.status !== 'failed')
          .map((node) => ({
            childTaskId: node.generating!.childTaskId,
            typeLabel: node.generating!.typeLabel,
            parentTaskId: node.generating!.parentTaskId,
          })),
      hasGeneratingTask: (childTaskId) => nodesRef.current.some((node) => node.generating?.childTaskId === childTaskId),
      getPlaceholderFrameForGenerating: () => {
        const selected = selectionRef.current
        const primary = selected.at(-1)
        if (primary) return canvasFrame(primary)
        return boundingBox(selected.map(canvasFrame))
      },
      togglePanMode,
      toggleBrushMode,
      exportSnapshot,
    }),
    [
      addImageAsset,
      elementSize,
      emit,
      exportSnapshot,
      importAsset,
      redrawCard,
      refresh,
      requestDeleteSelected,
      setView,
      toggleBrushMode,
      togglePanMode,
      view,
      whenReady,
    ],
  )

  // A right click on a video's play button or its player is a right click on
  // the video: the item menu opens for it, as it does on the canvas.
  const selectForMenu = (event: React.PointerEvent, nodeId: number) => {
    if (event.button !== 2) return
    const node = nodesRef.current.find((candidate) => candidate.id === nodeId)
    if (!node) return
    if (!(selectionRef.current.length > 1 && selectionRef.current.includes(node))) select([node])
  }

  const { selection, primaryNatural, single, videos, selected, placeholders, canvasBox } = overlay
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
          {placeholders.map((card) => (
            <div
              key={card.id}
              className="pointer-events-none absolute flex items-end justify-center pb-8"
              style={squareCentredOn(card.frame, PLACEHOLDER_SCREEN_SIDE)}
            >
              {card.failed && (
                <button
                  type="button"
                  onClick={() => void openFailureHelp()}
                  className="pointer-events-auto rounded px-1 text-xs text-red-300 underline hover:text-red-200 focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
                >
                  {t('productWorkspace.canvas.viewFailureReason')}
                </button>
              )}
            </div>
          ))}
          {selection && single && (
            <>
              {!cropTarget && !brushTarget && CORNERS.map((corner) => (
                <div
                  key={corner}
                  aria-hidden="true"
                  data-corner={corner}
                  onPointerDown={(event) => beginCornerResize(corner, event)}
                  className="absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 cursor-nwse-resize rounded-full border-2 border-white bg-[#7c3aed]"
                  style={{
                    left: corner.endsWith('left') ? selection.x : selection.x + selection.width,
                    top: corner.startsWith('top') ? selection.y : selection.y + selection.height,
                  }}
                />
              ))}
              {primaryNatural && (
                <div
                  className="pointer-events-none absolute rounded bg-black/70 px-1.5 py-0.5 text-xs text-white"
                  style={{ left: selection.x, top: selection.y + selection.height + 8 }}
                >
                  {`${primaryNatural.width} x ${primaryNatural.height}`}
                </div>
              )}
            </>
          )}
          {videos.map((video) => (
            <button
              key={video.id}
              type="button"
              aria-label={t('productWorkspace.canvas.playVideo')}
              title={t('productWorkspace.canvas.playVideo')}
              onClick={() => setPlaying(video.id)}
              onPointerDown={(event) => selectForMenu(event, video.id)}
              className="absolute flex items-center justify-center rounded-full bg-black/60 text-white hover:bg-black/80 focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
              style={squareCentredOn(video.frame, PLAY_BUTTON_SIDE)}
            >
              ▶
            </button>
          ))}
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
