// Where a tool bar or a tool panel stands: on a side of the selected
// picture, kept inside the canvas area, never over a bar or panel already
// open. A side without room gives way to the next; when no side has room the
// box stands over the picture, still inside the canvas and apart from the
// open boxes. All boxes are in one coordinate system (the caller's).

import type { Point, Rect, Size } from '../canvas/scene/geometry'

export type Side = 'above' | 'below' | 'left' | 'right'

export interface ToolPlacement {
  canvas: Rect
  // The selected picture's frame.
  anchor: Rect
  size: Size
  // Bars and panels already open, which the box must not cover.
  open?: readonly Rect[]
  // The sides to try, in order of preference.
  sides: readonly Side[]
  // The distance between the box and the picture.
  gap: number
}

// What the box keeps from the canvas area's edges and from an open box.
export const CANVAS_MARGIN = 12
export const OPEN_BOX_GAP = 8

export const TEXT_EDIT_PANEL_SIZE: Size = { width: 312, height: 500 }
export const FREE_EDIT_PANEL_SIZE: Size = { width: 360, height: 420 }
export const PANEL_SIDES: readonly Side[] = ['right', 'left']
export const PANEL_GAP = 12

// The image tools bar stands centred this far above the picture, or below it.
export const BAR_SIDES: readonly Side[] = ['above', 'below']
export const BAR_GAP = 36

export function placeTool(placement: ToolPlacement): Point {
  const { canvas, size, sides } = placement
  const open = placement.open ?? []
  const area = inset(canvas, CANVAS_MARGIN)
  const kept = open.map((box) => inset(box, -OPEN_BOX_GAP))
  const apart = (spot: Point) => kept.every((box) => !overlaps({ ...spot, ...size }, box))
  for (const side of sides) {
    const spot = nearest(preferred(placement, side), candidates(placement, side, area), (candidate) => onSide(placement, side, candidate) && apart(candidate))
    if (spot) return spot
  }
  const first = preferred(placement, sides[0] ?? 'above')
  return nearest(first, candidates(placement, sides[0] ?? 'above', area), apart) ?? clampInto(area, size, first)
}

// The box's edges as a rectangle.
export const boxAt = (spot: Point, size: Size): Rect => ({ ...spot, ...size })

// A rectangle shrunk by `by` on every side (grown for a negative `by`).
function inset(rect: Rect, by: number): Rect {
  return { x: rect.x + by, y: rect.y + by, width: Math.max(0, rect.width - 2 * by), height: Math.max(0, rect.height - 2 * by) }
}

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

// Where the box stands on a side before anything moves it: centred above or
// below the picture, top-aligned beside it.
function preferred({ anchor, size, gap }: ToolPlacement, side: Side): Point {
  const centreX = anchor.x + anchor.width / 2 - size.width / 2
  if (side === 'above') return { x: centreX, y: anchor.y - gap - size.height }
  if (side === 'below') return { x: centreX, y: anchor.y + anchor.height + gap }
  if (side === 'left') return { x: anchor.x - gap - size.width, y: anchor.y }
  return { x: anchor.x + anchor.width + gap, y: anchor.y }
}

// Whether the box keeps off the picture on that side, at least `gap` away.
function onSide({ anchor, size, gap }: ToolPlacement, side: Side, spot: Point): boolean {
  if (side === 'above') return spot.y + size.height <= anchor.y - gap
  if (side === 'below') return spot.y >= anchor.y + anchor.height + gap
  if (side === 'left') return spot.x + size.width <= anchor.x - gap
  return spot.x >= anchor.x + anchor.width + gap
}

// The places worth trying: the preferred one, pushed against the canvas
// area's edges, and pushed past each open box; each inside the area.
function candidates(placement: ToolPlacement, side: Side, area: Rect): Point[] {
  const { size } = placement
  const open = placement.open ?? []
  const start = preferred(placement, side)
  const xs = [start.x, area.x, area.x + area.width - size.width]
  const ys = [start.y, area.y, area.y + area.height - size.height]
  for (const box of open) {
    xs.push(box.x - OPEN_BOX_GAP - size.width, box.x + box.width + OPEN_BOX_GAP)
    ys.push(box.y - OPEN_BOX_GAP - size.height, box.y + box.height + OPEN_BOX_GAP)
  }
  const inside = (x: number, y: number) =>
    x >= area.x && y >= area.y && x + size.width <= area.x + area.width && y + size.height <= area.y + area.height
  const spots: Point[] = []
  for (const y of ys) for (const x of xs) if (inside(x, y)) spots.push({ x, y })
  return spots
}

function nearest(target: Point, spots: readonly Point[], allowed: (spot: Point) => boolean): Point | null {
  let best: Point | null = null
  let bestDistance = Infinity
  for (const spot of spots) {
    if (!allowed(spot)) continue
    const distance = Math.abs(spot.x - target.x) + Math.abs(spot.y - target.y)
    if (distance < bestDistance) {
      best = spot
      bestDistance = distance
    }
  }
  return best
}

// Inside the area as far as it goes; a box larger than the area keeps its
// start (the heading, the first button) in view.
function clampInto(area: Rect, size: Size, spot: Point): Point {
  return {
    x: Math.max(area.x, Math.min(spot.x, area.x + area.width - size.width)),
    y: Math.max(area.y, Math.min(spot.y, area.y + area.height - size.height)),
  }
}

const apart = (a: Rect, b: Rect) => !overlaps(inset(a, -OPEN_BOX_GAP), b)

// The image tools bar and the panel opened from it, placed together: the
// bar where it stands alone and the panel kept off it; when that leaves the
// panel no room (a wide bar across the middle of the view), the panel stands
// beside the picture and the bar keeps off it instead.
export function placeBarAndPanel(canvas: Rect, anchor: Rect, bar: Size, panel: Size | null): { bar: Point; panel: Point | null } {
  const barAlone = placeTool({ canvas, anchor, size: bar, sides: BAR_SIDES, gap: BAR_GAP })
  if (!panel) return { bar: barAlone, panel: null }
  const panelAfter = placeTool({ canvas, anchor, size: panel, open: [boxAt(barAlone, bar)], sides: PANEL_SIDES, gap: PANEL_GAP })
  if (apart(boxAt(barAlone, bar), boxAt(panelAfter, panel))) return { bar: barAlone, panel: panelAfter }
  const panelFirst = placeTool({ canvas, anchor, size: panel, sides: PANEL_SIDES, gap: PANEL_GAP })
  return { bar: placeTool({ canvas, anchor, size: bar, open: [boxAt(panelFirst, panel)], sides: BAR_SIDES, gap: BAR_GAP }), panel: panelFirst }
}
