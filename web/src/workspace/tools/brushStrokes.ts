// The brush's strokes and the rules that turn pointer positions into them.
// Points are fractions of the image's frame on screen, so a stroke stays on
// the same spot of the picture while the image is moved or zoomed.

import type { Point, Rect, Size } from '../canvas/scene/geometry'

export interface BrushStroke {
  points: { x: number; y: number }[]
  // Brush diameter over the shorter side of the frame it was drawn on.
  size: number
  color: string
  opacity: number
}

export interface BrushStrokeStore {
  strokes(path: string): readonly BrushStroke[]
  set(path: string, strokes: readonly BrushStroke[]): void
  subscribe(listener: () => void): () => void
}

const NO_STROKES: readonly BrushStroke[] = []

// Strokes by source image path, kept while the page is open.
export function createBrushStrokeStore(): BrushStrokeStore {
  const byPath = new Map<string, readonly BrushStroke[]>()
  const listeners = new Set<() => void>()
  return {
    strokes: (path) => byPath.get(path) ?? NO_STROKES,
    set(path, strokes) {
      byPath.set(path, strokes)
      for (const listener of [...listeners]) listener()
    },
    subscribe(listener) {
      listeners.add(listener)
      return () => {
        listeners.delete(listener)
      }
    },
  }
}

export const BRUSH_SIZE_RANGE = { min: 4, max: 120, initial: 28 } as const
export const BRUSH_OPACITY_RANGE = { min: 15, max: 100, initial: 45 } as const
export const DEFAULT_BRUSH_COLOR = '#7c3aed'
const FALLBACK_RGB = '124,58,237'
const CURSOR_OUTLINE = '#111827'
const MIN_DRAWN_WIDTH = 2

export interface BrushSettings {
  sizePx: number
  color: string
  // Percent, as the slider shows it.
  opacityPercent: number
}

export const INITIAL_BRUSH_SETTINGS: BrushSettings = {
  sizePx: BRUSH_SIZE_RANGE.initial,
  color: DEFAULT_BRUSH_COLOR,
  opacityPercent: BRUSH_OPACITY_RANGE.initial,
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value))
const shorterSide = (frame: Rect) => Math.min(frame.width, frame.height)

export function insideFrame(frame: Rect, point: Point): boolean {
  return point.x >= frame.x && point.x <= frame.x + frame.width && point.y >= frame.y && point.y <= frame.y + frame.height
}

// A screen position (px in the canvas area) as a fraction of the frame.
export function relativePoint(frame: Rect, point: Point): Point {
  return {
    x: frame.width > 0 ? clamp01((point.x - frame.x) / frame.width) : 0,
    y: frame.height > 0 ? clamp01((point.y - frame.y) / frame.height) : 0,
  }
}

// A stroke begun by a press; none when the press misses the image.
export function beginStroke(frame: Rect, point: Point, settings: BrushSettings): BrushStroke | null {
  if (!insideFrame(frame, point) || shorterSide(frame) <= 0) return null
  return {
    points: [relativePoint(frame, point)],
    size: settings.sizePx / shorterSide(frame),
    color: settings.color,
    opacity: settings.opacityPercent / 100,
  }
}

export function extendStroke(stroke: BrushStroke, frame: Rect, point: Point): BrushStroke {
  return { ...stroke, points: [...stroke.points, relativePoint(frame, point)] }
}

// A single point marks nothing: it is kept but neither drawn nor exported.
export const paintsSomething = (stroke: BrushStroke) => stroke.points.length >= 2

// A stored size above 1 is taken as pixels.
export function strokeFraction(size: number, frame: Rect): number {
  if (size > 1) return shorterSide(frame) > 0 ? size / shorterSide(frame) : 0
  return size
}

export function drawnWidth(stroke: BrushStroke, frame: Rect): number {
  const pixels = stroke.size > 1 ? stroke.size : stroke.size * shorterSide(frame)
  return Math.max(MIN_DRAWN_WIDTH, Number.isFinite(pixels) ? pixels : 0)
}

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i

// The colour a stroke is drawn in and the alpha to draw it with.
export function strokePaint(stroke: Pick<BrushStroke, 'color' | 'opacity'>): { style: string; alpha: number } {
  const opacity = Number.isFinite(stroke.opacity) ? Math.min(1, Math.max(0, stroke.opacity)) : BRUSH_OPACITY_RANGE.initial / 100
  const color = stroke.color.trim()
  return HEX_COLOR.test(color) ? { style: color, alpha: opacity } : { style: `rgba(${FALLBACK_RGB},${opacity})`, alpha: 1 }
}

// Round polylines at their on-screen positions.
export function paintStrokes(context: CanvasRenderingContext2D, strokes: readonly BrushStroke[], frame: Rect) {
  context.lineCap = 'round'
  context.lineJoin = 'round'
  for (const stroke of strokes) {
    if (!paintsSomething(stroke)) continue
    const paint = strokePaint(stroke)
    context.globalAlpha = paint.alpha
    context.strokeStyle = paint.style
    context.lineWidth = drawnWidth(stroke, frame)
    context.beginPath()
    stroke.points.forEach((point, index) => {
      const x = frame.x + point.x * frame.width
      const y = frame.y + point.y * frame.height
      if (index === 0) context.moveTo(x, y)
      else context.lineTo(x, y)
    })
    context.stroke()
  }
  context.globalAlpha = 1
}

// The box around all strokes' points, in fractions of the frame.
export function strokesBounds(strokes: readonly BrushStroke[]): { left: number; top: number; right: number; bottom: number } | null {
  const points = strokes.flatMap((stroke) => stroke.points)
  if (points.length === 0) return null
  const xs = points.map((point) => point.x)
  const ys = points.map((point) => point.y)
  return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) }
}

export const ACTION_BAR_OFFSET_PX = 36
const ACTION_BAR_MARGIN_PX = 8

// Where the action bar stands: centred, its bottom 36 px above the centre
// of the strokes on screen, and never closer than 8 px to the canvas
// area's top or left edge.
export function actionBarPlacement(strokes: readonly BrushStroke[], frame: Rect, bar: Size): { left: number; top: number } | null {
  const box = strokesBounds(strokes)
  if (!box) return null
  const centreX = frame.x + ((box.left + box.right) / 2) * frame.width
  const centreY = frame.y + ((box.top + box.bottom) / 2) * frame.height
  // Whole pixels keep the bar's text sharp.
  return {
    left: Math.round(Math.max(ACTION_BAR_MARGIN_PX, centreX - bar.width / 2)),
    top: Math.round(Math.max(ACTION_BAR_MARGIN_PX, centreY - ACTION_BAR_OFFSET_PX - bar.height)),
  }
}

// A circle of the brush's size and colour with a dark rim, its hot spot in
// the middle; a crosshair where an image cursor is not shown.
export function brushCursor(settings: BrushSettings): string {
  const radius = Math.max(2, Math.round(settings.sizePx / 2))
  const side = radius * 2 + 2
  const opacity = Math.max(0.2, settings.opacityPercent / 100)
  const fill = HEX_COLOR.test(settings.color.trim()) ? settings.color.trim() : `rgb(${FALLBACK_RGB})`
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}" viewBox="0 0 ${side} ${side}">` +
    `<circle cx="${radius + 1}" cy="${radius + 1}" r="${radius}" fill="${fill}" fill-opacity="${opacity}" stroke="${CURSOR_OUTLINE}" stroke-width="1"/></svg>`
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") ${radius + 1} ${radius + 1}, crosshair`
}
