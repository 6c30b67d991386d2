// The canvas's arithmetic, kept apart from the engine that draws it: the
// view, placement of new items, hit tests, resizing and the crop frame.
// Screen values are pixels inside the canvas area; canvas values are the
// units of the root group, which the view maps to the screen as
// screen = root + canvas × zoom.

import { clampZoom, MAX_ZOOM, MIN_ZOOM } from '../../../shared/workspaceSnapshot/document'
import { snapshotGridPosition } from '../../../shared/workspaceSnapshot/helpers'

export { clampZoom, MAX_ZOOM, MIN_ZOOM }

export interface Point {
  x: number
  y: number
}

export interface Size {
  width: number
  height: number
}

export interface Rect extends Point, Size {}

// The root group's position on screen and its scale.
export interface View {
  x: number
  y: number
  zoom: number
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

export const WHEEL_ZOOM_STEP = 1.02
export const TOOLBAR_ZOOM_STEP = 1.1

// A new zoom, keeping the canvas point under the pointer where it is.
export function zoomAboutPoint(view: View, pointer: Point, zoom: number): View {
  const next = clampZoom(zoom)
  return {
    x: pointer.x - ((pointer.x - view.x) / view.zoom) * next,
    y: pointer.y - ((pointer.y - view.y) / view.zoom) * next,
    zoom: next,
  }
}

// Ctrl-wheel: one step in for a wheel turned away from the user (negative
// deltaY), one out otherwise.
export function wheelZoom(view: View, pointer: Point, deltaY: number): View {
  return zoomAboutPoint(view, pointer, deltaY < 0 ? view.zoom * WHEEL_ZOOM_STEP : view.zoom / WHEEL_ZOOM_STEP)
}

export function wheelPan(view: View, deltaX: number, deltaY: number): View {
  return { ...view, x: view.x - deltaX, y: view.y - deltaY }
}

// The toolbar's buttons keep the root where it is: the view scales about
// the screen position of canvas point 0,0.
export function zoomIn(view: View): View {
  return { ...view, zoom: clampZoom(view.zoom * TOOLBAR_ZOOM_STEP) }
}

export function zoomOut(view: View): View {
  return { ...view, zoom: clampZoom(view.zoom / TOOLBAR_ZOOM_STEP) }
}

export function boundingBox(rects: readonly Rect[]): Rect | null {
  if (rects.length === 0) return null
  let left = Infinity
  let top = Infinity
  let right = -Infinity
  let bottom = -Infinity
  for (const rect of rects) {
    left = Math.min(left, rect.x)
    top = Math.min(top, rect.y)
    right = Math.max(right, rect.x + rect.width)
    bottom = Math.max(bottom, rect.y + rect.height)
  }
  return { x: left, y: top, width: right - left, height: bottom - top }
}

const FIT_PADDING = 80

// Every item in view with 40 px to spare on each side, centred.
export function fitView(items: readonly Rect[], element: Size): View {
  const box = boundingBox(items)
  if (box === null) return { x: 0, y: 0, zoom: 1 }
  const zoom = clampZoom(Math.min((element.width - FIT_PADDING) / box.width, (element.height - FIT_PADDING) / box.height))
  return {
    x: (element.width - box.width * zoom) / 2 - box.x * zoom,
    y: (element.height - box.height * zoom) / 2 - box.y * zoom,
    zoom,
  }
}

const SLOT_MARGIN = 24
const SLOT_GAP = 16
const SLOT_MIN_SIDE = 80
export const SLOT_MAX_ROWS = 400

const overlaps = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

// Where an item added without a position goes: the first place, row by row
// from the visible top left, where it keeps a gap to every other item.
// `size` is its drawn size times its scale, null while its picture has not
// loaded; everything is in canvas units.
export function freeSlot(others: readonly Rect[], size: Size | null, view: View, element: Size): Point {
  const gap = SLOT_GAP / view.zoom
  const margin = SLOT_MARGIN / view.zoom
  const width = Math.max(SLOT_MIN_SIDE, size?.width ?? 0)
  const height = Math.max(SLOT_MIN_SIDE, size?.height ?? 0)
  const left = -view.x / view.zoom + margin
  const right = (element.width - view.x) / view.zoom - margin
  let y = -view.y / view.zoom + margin
  for (let row = 0; row < SLOT_MAX_ROWS; row += 1) {
    const band = others.filter((other) => other.y < y + height + gap && y - gap < other.y + other.height)
    // Always one try at the left edge, even when the item is wider than the area.
    for (let x = left; x === left || x + width <= right; ) {
      const grown = { x: x - gap, y: y - gap, width: width + 2 * gap, height: height + 2 * gap }
      const blocker = band.find((other) => overlaps(grown, other))
      if (blocker === undefined) return { x, y }
      // Every step up to the blocker's far side would hit it again: go to the
      // first step past it.
      const steps = Math.max(1, Math.ceil((blocker.x + blocker.width + gap - left) / gap - 1e-9))
      const next = left + steps * gap
      if (next <= x) break
      x = next
    }
    if (row === SLOT_MAX_ROWS - 1) return { x: left, y }
    const inBand = others.filter((other) => other.y < y + height && y < other.y + other.height)
    const lowest = inBand.reduce((bottom, other) => Math.max(bottom, other.y + other.height + gap), -Infinity)
    y = Math.max(lowest, y + height + gap)
  }
  return { x: left, y }
}

// The rectangle two pointer positions span.
export function marqueeRect(from: Point, to: Point): Rect {
  return {
    x: Math.min(from.x, to.x),
    y: Math.min(from.y, to.y),
    width: Math.abs(to.x - from.x),
    height: Math.abs(to.y - from.y),
  }
}

// Touching edges count as meeting.
export const rectsTouch = (a: Rect, b: Rect) =>
  a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height

// Indices of the items the marquee touches, in paint order: the last is the
// primary selection.
export function marqueeHits(marquee: Rect, items: readonly Rect[]): number[] {
  const hits: number[] = []
  items.forEach((item, index) => {
    if (rectsTouch(marquee, item)) hits.push(index)
  })
  return hits
}

// The item drawn on top at a point (later items paint over earlier ones),
// or -1.
export function topItemAt(point: Point, items: readonly Rect[]): number {
  for (let index = items.length - 1; index >= 0; index -= 1) {
    const item = items[index]
    if (point.x >= item.x && point.x <= item.x + item.width && point.y >= item.y && point.y <= item.y + item.height) {
      return index
    }
  }
  return -1
}

export type Corner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right'

const isLeft = (corner: Corner) => corner === 'top-left' || corner === 'bottom-left'
const isTop = (corner: Corner) => corner === 'top-left' || corner === 'top-right'

export interface CornerResizeStart {
  corner: Corner
  // The item's frame in canvas units and its scales when the press began.
  frame: Rect
  scaleX: number
  scaleY: number
  // The picture's drawn width and height at scale 1.
  picture: Size
}

export const RESIZE_GAIN = 1.6
export const RESIZE_MIN_FACTOR = 0.1
export const RESIZE_MAX_FACTOR = 8

// Dragging a corner by (dx, dy) screen pixels scales the item evenly; the
// opposite corner stays put.
export function cornerResize(start: CornerResizeStart, travel: Point): { x: number; y: number; scaleX: number; scaleY: number } {
  const signX = isLeft(start.corner) ? -1 : 1
  const signY = isTop(start.corner) ? -1 : 1
  const base = Math.max(start.picture.width, start.picture.height, 1)
  const pull = (signX * travel.x + signY * travel.y) * RESIZE_GAIN
  const factor = clamp(1 + pull / base, RESIZE_MIN_FACTOR, RESIZE_MAX_FACTOR)
  const width = start.frame.width * factor
  const height = start.frame.height * factor
  return {
    x: isLeft(start.corner) ? start.frame.x + start.frame.width - width : start.frame.x,
    y: isTop(start.corner) ? start.frame.y + start.frame.height - height : start.frame.y,
    scaleX: start.scaleX * factor,
    scaleY: start.scaleY * factor,
  }
}

// The scale that shows a picture at its natural pixel size at this zoom.
export function naturalSizeScale(natural: Size, picture: Size, zoom: number): { scaleX: number; scaleY: number } {
  return { scaleX: natural.width / (picture.width * zoom), scaleY: natural.height / (picture.height * zoom) }
}

export const PLACEHOLDER_CARD_SIDE = 640
export const PLACEHOLDER_SCREEN_SIDE = 250

// A running task's card measures the same on screen at every zoom.
export function placeholderScale(zoom: number): number {
  return clamp(PLACEHOLDER_SCREEN_SIDE / (PLACEHOLDER_CARD_SIDE * zoom), 0.02, 128)
}

export interface Placement {
  x: number
  y: number
  scale: number
}

// Rescales a card about its own centre.
export function rescaleAboutCentre(placement: Placement, scale: number, side = PLACEHOLDER_CARD_SIDE): Placement {
  const centreX = placement.x + (side * placement.scale) / 2
  const centreY = placement.y + (side * placement.scale) / 2
  return { x: centreX - (side * scale) / 2, y: centreY - (side * scale) / 2, scale }
}

// Where a new task's card goes: centred over the item the task started
// from, else on the two-column grid after the cards already there.
export function placeholderPlacement(frame: Rect | null | undefined, placeholdersOnCanvas: number, zoom: number): Placement {
  if (frame && frame.width > 0 && frame.height > 0) {
    const scale = Math.max(0.05, Math.min(frame.width / PLACEHOLDER_CARD_SIDE, frame.height / PLACEHOLDER_CARD_SIDE))
    return {
      x: frame.x + (frame.width - PLACEHOLDER_CARD_SIDE * scale) / 2,
      y: frame.y + (frame.height - PLACEHOLDER_CARD_SIDE * scale) / 2,
      scale,
    }
  }
  return { ...snapshotGridPosition(placeholdersOnCanvas), scale: placeholderScale(zoom) }
}

// A task's output takes its card's place: fitted into the card's rectangle
// and centred there.
export function fitIntoRect(rect: Rect, picture: Size): Placement {
  const scale = Math.max(0.05, Math.min(rect.width / picture.width, rect.height / picture.height))
  return {
    x: rect.x + (rect.width - picture.width * scale) / 2,
    y: rect.y + (rect.height - picture.height * scale) / 2,
    scale,
  }
}

// The crop frame lives in screen pixels over the image's frame.

export const CROP_MIN_SIDE = 24
const CROP_INSET = 24
const CROP_INSET_SHARE = 0.12

export const CROP_RATIOS = ['free', '1:1', '4:3', '3:4', '16:9', '9:16'] as const

// "a:b" with positive numbers is a / b; "free" or anything else is no ratio.
export function parseCropRatio(text: string): number | null {
  const match = /^\s*(\d+(?:\.\d+)?|\.\d+)\s*:\s*(\d+(?:\.\d+)?|\.\d+)\s*$/.exec(text)
  if (!match) return null
  const ratio = Number(match[1]) / Number(match[2])
  return Number.isFinite(ratio) && ratio > 0 ? ratio : null
}

export function initialCropFrame(image: Rect): Rect {
  const insetX = Math.min(CROP_INSET, CROP_INSET_SHARE * image.width)
  const insetY = Math.min(CROP_INSET, CROP_INSET_SHARE * image.height)
  return {
    x: image.x + insetX,
    y: image.y + insetY,
    width: Math.max(CROP_MIN_SIDE, image.width - 2 * insetX),
    height: Math.max(CROP_MIN_SIDE, image.height - 2 * insetY),
  }
}

// Inside the image frame, at least the minimum on each side.
export function keepCropInside(crop: Rect, image: Rect): Rect {
  const width = Math.max(CROP_MIN_SIDE, Math.min(crop.width, image.width))
  const height = Math.max(CROP_MIN_SIDE, Math.min(crop.height, image.height))
  return {
    x: Math.max(image.x, Math.min(crop.x, image.x + image.width - width)),
    y: Math.max(image.y, Math.min(crop.y, image.y + image.height - height)),
    width,
    height,
  }
}

// The image moved or was resized (pan, zoom, corner): the crop keeps its
// place and size relative to it.
export function followImageFrame(crop: Rect, from: Rect, to: Rect): Rect {
  const scaleX = to.width / from.width
  const scaleY = to.height / from.height
  return keepCropInside(
    {
      x: to.x + (crop.x - from.x) * scaleX,
      y: to.y + (crop.y - from.y) * scaleY,
      width: crop.width * scaleX,
      height: crop.height * scaleY,
    },
    to,
  )
}

export const centredIn = (image: Rect, size: Size): Rect => ({
  x: image.x + (image.width - size.width) / 2,
  y: image.y + (image.height - size.height) / 2,
  width: size.width,
  height: size.height,
})

// Choosing a ratio shrinks the crop to it, fits it into the image and
// centres it there.
export function applyCropRatio(crop: Rect, image: Rect, ratio: number): Rect {
  let width = crop.width
  let height = crop.height
  if (width / height > ratio) width = height * ratio
  else height = width / ratio
  width = Math.max(CROP_MIN_SIDE, width)
  height = Math.max(CROP_MIN_SIDE, height)
  if (width > image.width) {
    width = image.width
    height = width / ratio
  }
  if (height > image.height) {
    height = image.height
    width = height * ratio
  }
  return centredIn(image, { width, height })
}

// A corner dragged to `pointer` with no ratio: the opposite corner stays.
export function dragCropCornerFree(crop: Rect, corner: Corner, pointer: Point, image: Rect): Rect {
  const right = crop.x + crop.width
  const bottom = crop.y + crop.height
  const [x0, x1] = isLeft(corner)
    ? [clamp(pointer.x, image.x, right - CROP_MIN_SIDE), right]
    : [crop.x, clamp(pointer.x, crop.x + CROP_MIN_SIDE, image.x + image.width)]
  const [y0, y1] = isTop(corner)
    ? [clamp(pointer.y, image.y, bottom - CROP_MIN_SIDE), bottom]
    : [crop.y, clamp(pointer.y, crop.y + CROP_MIN_SIDE, image.y + image.height)]
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 }
}

// A corner dragged by `travel` with a ratio: the larger of the two
// movements, counted outwards, grows or shrinks the width; the height
// follows; the crop never leaves the image nor the room on the dragged side.
export function dragCropCornerWithRatio(start: Rect, corner: Corner, travel: Point, image: Rect, ratio: number): Rect {
  const left = isLeft(corner)
  const top = isTop(corner)
  const anchorX = left ? start.x + start.width : start.x
  const anchorY = top ? start.y + start.height : start.y
  const outwardX = left ? -travel.x : travel.x
  const outwardY = top ? -travel.y : travel.y
  const change = Math.abs(travel.x) >= Math.abs(travel.y) ? outwardX : outwardY
  let width = Math.max(CROP_MIN_SIDE, start.width + change)
  let height = Math.max(CROP_MIN_SIDE, width / ratio)
  const roomX = left ? anchorX - image.x : image.x + image.width - anchorX
  const roomY = top ? anchorY - image.y : image.y + image.height - anchorY
  const maxWidth = Math.min(image.width, roomX)
  const maxHeight = Math.min(image.height, roomY)
  if (width > maxWidth) {
    width = maxWidth
    height = width / ratio
  }
  if (height > maxHeight) {
    height = maxHeight
    width = height * ratio
  }
  width = Math.max(CROP_MIN_SIDE, width)
  height = Math.max(CROP_MIN_SIDE, height)
  return { x: left ? anchorX - width : anchorX, y: top ? anchorY - height : anchorY, width, height }
}

export interface CropPlan {
  sourcePath: string
  x: number
  y: number
  width: number
  height: number
}

// The crop in the source's pixels. Without the source's natural size the
// frame's rectangle is not the image's, so there is no plan; nor for a crop
// of no width or height.
export function cropPlan(sourcePath: string, crop: Rect, image: Rect, natural: Size | null): CropPlan | null {
  if (natural === null || !(natural.width >= 1) || !(natural.height >= 1)) return null
  const share = (value: number) => (Number.isFinite(value) ? clamp(value, 0, 1) : 0)
  const rx = share((crop.x - image.x) / image.width)
  const ry = share((crop.y - image.y) / image.height)
  const rw = share(crop.width / image.width)
  const rh = share(crop.height / image.height)
  if (rw === 0 || rh === 0) return null
  const { width: naturalWidth, height: naturalHeight } = natural
  const x = clamp(Math.round(rx * naturalWidth), 0, naturalWidth - 1)
  const y = clamp(Math.round(ry * naturalHeight), 0, naturalHeight - 1)
  return {
    sourcePath,
    x,
    y,
    width: clamp(Math.round(rw * naturalWidth), 1, naturalWidth - x),
    height: clamp(Math.round(rh * naturalHeight), 1, naturalHeight - y),
  }
}

// The crop's size in source pixels, as the size inputs show it; the frame's
// size stands in while the natural size is unknown.
export function cropSourceSize(crop: Rect, image: Rect, natural: Size | null): Size | null {
  const plan = cropPlan('', crop, image, natural ?? { width: Math.round(image.width), height: Math.round(image.height) })
  return plan && { width: plan.width, height: plan.height }
}

const positiveNumber = (text: string): number | null => {
  const value = text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(value) && value > 0 ? value : null
}

export type CropInputResult =
  | { ok: true; width: number; height: number; crop: Rect }
  | { ok: false }

// Leaving a size input: both must be positive numbers; with a ratio the
// other is derived from the edited one. The crop takes that size on screen,
// centred in the image.
export function cropFromSizeInputs(
  edited: 'width' | 'height',
  widthText: string,
  heightText: string,
  ratio: number | null,
  image: Rect,
  natural: Size | null,
): CropInputResult {
  let width = positiveNumber(widthText)
  let height = positiveNumber(heightText)
  if (width === null || height === null) return { ok: false }
  if (ratio !== null) {
    if (edited === 'height') width = Math.max(1, Math.round(height * ratio))
    else height = Math.max(1, Math.round(width / ratio))
  }
  const source = natural ?? { width: image.width, height: image.height }
  const screen = {
    width: clamp((width / source.width) * image.width, CROP_MIN_SIDE, image.width),
    height: clamp((height / source.height) * image.height, CROP_MIN_SIDE, image.height),
  }
  return { ok: true, width, height, crop: centredIn(image, screen) }
}
