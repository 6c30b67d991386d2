// Where a tool panel stands in the window: beside the selected image, on its
// left when the right side has no room, never under the page header and
// never past the window's edges.

import type { Rect, Size } from '../canvas/geometry'

export const TEXT_EDIT_PANEL_SIZE: Size = { width: 312, height: 500 }
export const FREE_EDIT_PANEL_SIZE: Size = { width: 360, height: 420 }

const GAP = 12
const BELOW_HEADER = 8
const BOTTOM_MARGIN = 16
// Where the header would end when the page has none.
const DEFAULT_HEADER_BOTTOM = 56

export interface PanelAnchor {
  // The canvas area's left edge in the window.
  canvasLeft: number
  // The image's frame in screen pixels of the canvas area.
  frame: Rect
  window: Size
  headerBottom?: number | null
}

export function panelPosition(anchor: PanelAnchor, panel: Size): { left: number; top: number } {
  const { canvasLeft, frame, window } = anchor
  let left = canvasLeft + frame.x + frame.width + GAP
  if (left + panel.width > window.width - GAP) left = canvasLeft + frame.x - panel.width - GAP
  left = Math.min(Math.max(left, GAP), window.width - panel.width - GAP)
  const highest = (anchor.headerBottom ?? DEFAULT_HEADER_BOTTOM) + BELOW_HEADER
  const lowest = window.height - panel.height - BOTTOM_MARGIN
  const top = Math.min(Math.max(frame.y, highest), lowest)
  return { left, top }
}
