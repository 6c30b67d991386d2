// The changes a scene goes through: items added and placed, their pictures
// in, moved, resized, removed, a task's card and its result. Each returns a
// new scene; none touches the one it was given.

import {
  isVideoPath,
  placeholderPath,
  snapshotFileName,
  type GeneratingRecord,
} from '../../../shared/workspaceSnapshot/document'
import {
  cornerResize,
  fitIntoRect,
  fitView,
  freeSlot,
  marqueeHits,
  naturalSizeScale,
  PLACEHOLDER_CARD_SIDE,
  placeholderPlacement,
  placeholderScale,
  rescaleAboutCentre,
  type Corner,
  type CornerResizeStart,
  type Point,
  type Rect,
  type Size,
  type View,
} from './geometry'
import {
  itemById,
  itemFrame,
  primaryItem,
  toScreen,
  UNLOADED_SIDE,
  updateItem,
  type PlaceRule,
  type Scene,
  type SceneChange,
  type SceneItem,
} from './scene'

export interface NewItem {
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
}

function placeRule(options: NewItem): PlaceRule {
  if (options.center) return { kind: 'centre' }
  if (options.x !== undefined || options.y !== undefined) return { kind: 'fixed', at: { x: options.x ?? 0, y: options.y ?? 0 } }
  return { kind: 'free' }
}

// Where an item goes by its rule, with its picture's real size once known
// and a stand-in square before.
function placed(scene: Scene, item: SceneItem, element: Size): Point {
  const size = item.loaded ? { width: item.width, height: item.height } : null
  const rule = item.place
  if (rule.kind === 'centre') {
    const width = size?.width ?? UNLOADED_SIDE
    const height = size?.height ?? UNLOADED_SIDE
    return { x: Math.max(0, (element.width - width) / 2), y: Math.max(0, (element.height - height) / 2) }
  }
  if (rule.kind === 'fixed') return rule.at
  const others = scene.items.filter((other) => other.id !== item.id).map(itemFrame)
  const scaled = size ? { width: size.width * item.scaleX, height: size.height * item.scaleY } : null
  return freeSlot(others, scaled, scene.view, element)
}

// A new item at the end of the paint order (or at `index`), placed by its
// rule; a picture stays hidden until it has loaded, a card shows at once.
export function addItem(scene: Scene, options: NewItem, element: Size, index = scene.items.length): { scene: Scene; item: SceneItem } {
  const generating = options.generating ?? null
  const side = generating ? PLACEHOLDER_CARD_SIDE : UNLOADED_SIDE
  const draft: SceneItem = {
    id: scene.nextId,
    assetPath: options.sourcePath,
    assetName: options.assetName || (generating?.typeLabel ?? '') || snapshotFileName(options.sourcePath),
    mediaType: options.mediaType ?? (isVideoPath(options.sourcePath) ? 'video' : 'image'),
    coverDataUrl: options.coverDataUrl ?? '',
    cropDataUrl: options.cropDataUrl ?? '',
    generating,
    x: 0,
    y: 0,
    scaleX: options.scaleX ?? 1,
    scaleY: options.scaleY ?? 1,
    width: side,
    height: side,
    loaded: false,
    shown: !!generating,
    natural: null,
    place: placeRule(options),
  }
  const item = { ...draft, ...placed(scene, draft, element) }
  const items = [...scene.items]
  items.splice(index, 0, item)
  return { scene: { ...scene, items, nextId: scene.nextId + 1 }, item }
}

// The drawn picture is the file itself (not a card, a stored crop or a
// video's cover): its size is the file's.
export const drawsFile = (item: SceneItem) =>
  !item.generating && !item.cropDataUrl && !(item.mediaType === 'video' && item.coverDataUrl)

// The file's size has to be measured apart from what is drawn.
export const needsMeasuring = (item: SceneItem) => !item.generating && !(drawsFile(item) && item.mediaType === 'image')

// An item's picture is in at its natural size: the item takes that size
// and finds its place again by its rule.
export function pictureLoaded(scene: Scene, id: number, picture: Size, element: Size): Scene {
  const item = itemById(scene, id)
  if (!item) return scene
  const sized: SceneItem = {
    ...item,
    width: picture.width || UNLOADED_SIDE,
    height: picture.height || UNLOADED_SIDE,
    loaded: true,
    natural: drawsFile(item) && item.mediaType === 'image' ? { width: picture.width, height: picture.height } : item.natural,
  }
  return updateItem(scene, id, () => ({ ...sized, ...placed(scene, sized, element), shown: true }))
}

export const pictureFailed = (scene: Scene, id: number): Scene => updateItem(scene, id, (item) => ({ ...item, shown: true }))

export const naturalMeasured = (scene: Scene, id: number, natural: Size | null): Scene =>
  updateItem(scene, id, (item) => ({ ...item, natural }))

// --- the view ---

export const setView = (scene: Scene, view: View): Scene => ({ ...scene, view })

export const fitToItems = (scene: Scene, element: Size): Scene => setView(scene, fitView(scene.items.map(itemFrame), element))

// A running task's card measures the same on screen at every zoom: each
// card is scaled about its own centre for the view's zoom.
export function rescaleCards(scene: Scene): Scene {
  if (!scene.items.some((item) => item.generating)) return scene
  const cardScale = placeholderScale(scene.view.zoom)
  let moved = false
  const items = scene.items.map((item) => {
    if (!item.generating) return item
    const next = rescaleAboutCentre({ x: item.x, y: item.y, scale: item.scaleX }, cardScale)
    if (next.x === item.x && next.y === item.y && next.scale === item.scaleX && next.scale === item.scaleY) return item
    moved = true
    return { ...item, x: next.x, y: next.y, scaleX: next.scale, scaleY: next.scale }
  })
  return moved ? { ...scene, items } : scene
}

// --- selection ---

export const select = (scene: Scene, ids: readonly number[]): Scene => ({ ...scene, selection: ids })

// The selection a marquee on screen makes: what it touches, in paint order,
// after what was kept from before the press.
export function marqueeSelection(scene: Scene, marquee: Rect, keep: readonly number[]): number[] {
  const hits = marqueeHits(marquee, scene.items.map((item) => toScreen(scene.view, itemFrame(item)))).map(
    (index) => scene.items[index].id,
  )
  return [...keep.filter((id) => !hits.includes(id)), ...hits]
}

// --- moving and sizing ---

export const moveItem = (scene: Scene, id: number, at: Point): Scene => updateItem(scene, id, (item) => ({ ...item, x: at.x, y: at.y }))

// The selection dragged together: each item from where it was at the press
// (`starts`, in selection order), by a travel in screen pixels.
export function moveSelection(scene: Scene, starts: readonly Point[], travel: Point): Scene {
  const dx = travel.x / scene.view.zoom
  const dy = travel.y / scene.view.zoom
  let next = scene
  scene.selection.forEach((id, index) => {
    const start = starts[index]
    if (start) next = moveItem(next, id, { x: start.x + dx, y: start.y + dy })
  })
  return next
}

export function resizeStart(item: SceneItem, corner: Corner): CornerResizeStart {
  return {
    corner,
    frame: itemFrame(item),
    scaleX: item.scaleX,
    scaleY: item.scaleY,
    picture: { width: item.width, height: item.height },
  }
}

export function resizeItem(scene: Scene, id: number, start: CornerResizeStart, travel: Point): Scene {
  const next = cornerResize(start, travel)
  return updateItem(scene, id, (item) => ({ ...item, ...next }))
}

// The primary item shown at its file's pixel size at this zoom; null when
// it has no known size (or is a task's card).
export function restoreOriginalSize(scene: Scene): SceneChange | null {
  const item = primaryItem(scene)
  if (!item || item.generating || !item.natural) return null
  const scale = naturalSizeScale(item.natural, { width: item.width, height: item.height }, scene.view.zoom)
  return { scene: updateItem(scene, item.id, (current) => ({ ...current, ...scale })), save: 'interaction' }
}

// --- removing ---

export function removeItems(scene: Scene, ids: readonly number[]): Scene {
  const gone = new Set(ids)
  return { ...scene, items: scene.items.filter((item) => !gone.has(item.id)), selection: [] }
}

// Every item gone; the view and the ids go on.
export const clearScene = (scene: Scene): Scene => ({ ...scene, items: [], selection: [] })

// --- running tasks' cards ---

export interface NewCard {
  typeLabel: string
  parentTaskId: string
  childTaskId: string
  frame?: Rect | null
}

export const findCard = (scene: Scene, childTaskId: string): SceneItem | undefined =>
  scene.items.find((item) => item.assetPath === placeholderPath(childTaskId) || item.generating?.childTaskId === childTaskId)

// A task's card, centred over the frame it started from or on the grid
// after the cards already there; null when the task has its card.
export function addCard(scene: Scene, card: NewCard, element: Size): SceneChange | null {
  if (findCard(scene, card.childTaskId)) return null
  const cards = scene.items.filter((item) => item.generating).length
  const place = placeholderPlacement(card.frame, cards, scene.view.zoom)
  const { parentTaskId, childTaskId, typeLabel } = card
  const added = addItem(
    scene,
    {
      sourcePath: placeholderPath(childTaskId),
      assetName: typeLabel,
      generating: { parentTaskId, childTaskId, typeLabel, status: 'pending' },
      x: place.x,
      y: place.y,
      scaleX: place.scale,
      scaleY: place.scale,
    },
    element,
  )
  return { scene: added.scene, save: 'import' }
}

export function markCardFailed(scene: Scene, childTaskId: string): SceneChange | null {
  const card = findCard(scene, childTaskId)
  if (!card?.generating || card.generating.status === 'failed') return null
  const generating: GeneratingRecord = { ...card.generating, status: 'failed' }
  return { scene: updateItem(scene, card.id, (item) => ({ ...item, generating })), save: 'import' }
}

// A failed card whose task was queued again: pending under the label the
// task runs with.
export function requeueCard(scene: Scene, id: number, pending: { parentTaskId: string; childTaskId: string; typeLabel: string }): SceneChange {
  return {
    scene: updateItem(scene, id, (item) => ({ ...item, generating: { ...pending, status: 'pending' }, assetName: pending.typeLabel })),
    save: 'import',
  }
}

export interface CardResult {
  path: string
  cover: string | null
}

// A task's output in its card's place in the paint order, at the card's
// top left until its picture is in; `frame` is the card's rectangle that
// the picture is then fitted into.
export function replaceCard(scene: Scene, cardId: number, result: CardResult, element: Size): { scene: Scene; item: SceneItem; frame: Rect } | null {
  const card = itemById(scene, cardId)
  if (!card) return null
  const frame = itemFrame(card)
  const index = scene.items.indexOf(card)
  const without: Scene = {
    ...scene,
    items: scene.items.filter((item) => item !== card),
    selection: scene.selection.filter((id) => id !== cardId),
  }
  const video = isVideoPath(result.path)
  const added = addItem(
    without,
    { sourcePath: result.path, mediaType: video ? 'video' : 'image', coverDataUrl: result.cover ?? '', x: frame.x, y: frame.y },
    element,
    index,
  )
  return { ...added, frame }
}

// The result's picture is in: fitted into its card's rectangle and centred.
export function fitIntoCard(scene: Scene, id: number, frame: Rect): SceneChange {
  const item = itemById(scene, id)
  if (!item) return { scene, save: null }
  const fitted = fitIntoRect(frame, { width: item.width, height: item.height })
  return {
    scene: updateItem(scene, id, (current) => ({ ...current, x: fitted.x, y: fitted.y, scaleX: fitted.scale, scaleY: fitted.scale })),
    save: 'import',
  }
}
