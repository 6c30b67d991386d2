import { describe, expect, it } from 'vitest'
import type { Rect, Size } from '../canvas/scene/geometry'
import {
  BAR_GAP,
  BAR_SIDES,
  CANVAS_MARGIN,
  FREE_EDIT_PANEL_SIZE,
  PANEL_GAP,
  PANEL_SIDES,
  TEXT_EDIT_PANEL_SIZE,
  boxAt,
  placeBarAndPanel,
  placeTool,
} from './toolPlacement'

// The canvas area of a 1440 × 900 window: below the header, above the toolbar.
const CANVAS: Rect = { x: 0, y: 56, width: 1440, height: 796 }
const BAR: Size = { width: 700, height: 44 }

const bar = (anchor: Rect, canvas = CANVAS) => placeTool({ canvas, anchor, size: BAR, sides: BAR_SIDES, gap: BAR_GAP })
const panel = (anchor: Rect, size: Size, open: Rect[] = [], canvas = CANVAS) =>
  placeTool({ canvas, anchor, size, open, sides: PANEL_SIDES, gap: PANEL_GAP })

describe('where a bar stands', () => {
  it.each([
    ['centred 36 px above a picture with room', { x: 400, y: 300, width: 300, height: 200 }, { x: 200, y: 220 }],
    ['shifted left at the right edge', { x: 1300, y: 300, width: 300, height: 200 }, { x: 728, y: 220 }],
    ['shifted right at the left edge', { x: -80, y: 300, width: 300, height: 200 }, { x: 12, y: 220 }],
    ['below the picture at the top edge', { x: 500, y: 40, width: 300, height: 200 }, { x: 300, y: 276 }],
    ['below and shifted at the top-left corner', { x: -50, y: 30, width: 300, height: 200 }, { x: 12, y: 266 }],
    ['below and shifted at the top-right corner', { x: 1250, y: 20, width: 300, height: 200 }, { x: 728, y: 256 }],
    ['above and shifted at the bottom-right corner', { x: 1250, y: 700, width: 300, height: 200 }, { x: 728, y: 620 }],
    ['at the top over a picture that fills the view', { x: -100, y: -100, width: 1700, height: 1100 }, { x: 400, y: 68 }],
  ])('%s', (_case, anchor, expected) => {
    expect(bar(anchor)).toEqual(expected)
  })
})

describe('where a panel stands', () => {
  it.each([
    ['right of the picture, top-aligned', { x: 400, y: 200, width: 300, height: 200 }, FREE_EDIT_PANEL_SIZE, [], { x: 712, y: 200 }],
    ['left of a picture at the right edge', { x: 1100, y: 200, width: 300, height: 200 }, FREE_EDIT_PANEL_SIZE, [], { x: 728, y: 200 }],
    ['below the canvas top for a picture at the top edge', { x: 100, y: 20, width: 300, height: 200 }, TEXT_EDIT_PANEL_SIZE, [], { x: 412, y: 68 }],
    ['above the canvas bottom at the bottom-right corner', { x: 1200, y: 650, width: 300, height: 250 }, TEXT_EDIT_PANEL_SIZE, [], { x: 876, y: 340 }],
    [
      'past the bar beside it at the top-right corner',
      { x: 1100, y: 40, width: 300, height: 300 },
      FREE_EDIT_PANEL_SIZE,
      [{ x: 728, y: 376, width: 700, height: 44 }],
      { x: 360, y: 68 },
    ],
    [
      'under the bar below a picture at the top-left corner',
      { x: 0, y: 60, width: 200, height: 150 },
      FREE_EDIT_PANEL_SIZE,
      [{ x: 12, y: 246, width: 700, height: 44 }],
      { x: 212, y: 298 },
    ],
    [
      'over a picture that fills the view, apart from the bar',
      { x: -100, y: -100, width: 1700, height: 1100 },
      FREE_EDIT_PANEL_SIZE,
      [{ x: 400, y: 68, width: 700, height: 44 }],
      { x: 1068, y: 120 },
    ],
  ])('%s', (_case, anchor, size, open, expected) => {
    expect(panel(anchor, size, open)).toEqual(expected)
  })

  it('keeps its start in a canvas too small for it', () => {
    const small: Rect = { x: 200, y: 56, width: 300, height: 300 }
    expect(panel({ x: 250, y: 100, width: 100, height: 100 }, FREE_EDIT_PANEL_SIZE, [], small)).toEqual({ x: 212, y: 68 })
    expect(bar({ x: 250, y: 100, width: 100, height: 100 }, small)).toEqual({ x: 212, y: 68 })
  })
})

describe('a picture anywhere in the view', () => {
  const inside = (box: Rect) =>
    box.x >= CANVAS.x + CANVAS_MARGIN &&
    box.y >= CANVAS.y + CANVAS_MARGIN &&
    box.x + box.width <= CANVAS.x + CANVAS.width - CANVAS_MARGIN &&
    box.y + box.height <= CANVAS.y + CANVAS.height - CANVAS_MARGIN
  const apart = (a: Rect, b: Rect) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y
  const picture = { width: 360, height: 280 }
  // Each edge and corner, the picture standing a little past it.
  const xs = [-60, (CANVAS.width - picture.width) / 2, CANVAS.width - picture.width + 60]
  const ys = [CANVAS.y - 60, CANVAS.y + (CANVAS.height - picture.height) / 2, CANVAS.y + CANVAS.height - picture.height + 60]
  const spots = xs.flatMap((x) => ys.map((y) => ({ x, y, ...picture })))

  const bars = [BAR, { width: 850, height: 48 }]
  it.each(spots.flatMap((anchor) => bars.flatMap((barSize) => [TEXT_EDIT_PANEL_SIZE, FREE_EDIT_PANEL_SIZE].map((size) => [anchor, barSize, size] as const))))(
    'at %o a bar of %o and a panel of %o stay inside the canvas and apart',
    (anchor, barSize, size) => {
      const placed = placeBarAndPanel(CANVAS, anchor, barSize, size)
      const barBox = boxAt(placed.bar, barSize)
      const panelBox = boxAt(placed.panel ?? { x: 0, y: 0 }, size)
      expect(inside(barBox), JSON.stringify(barBox)).toBe(true)
      expect(inside(panelBox), JSON.stringify(panelBox)).toBe(true)
      expect(apart(barBox, panelBox), JSON.stringify([barBox, panelBox])).toBe(true)
    },
  )
})

describe('the bar and a panel placed together', () => {
  const wide = { width: 850, height: 48 }
  it('keep the bar where it stands alone when the panel finds room beside it', () => {
    const anchor = { x: 1100, y: 300, width: 300, height: 200 }
    expect(placeBarAndPanel(CANVAS, anchor, BAR, FREE_EDIT_PANEL_SIZE)).toEqual({ bar: bar(anchor), panel: { x: 728, y: 300 } })
  })

  it('move a wide bar across the middle aside for the panel beside a picture at the top edge', () => {
    const anchor = { x: 540, y: -4, width: 360, height: 280 }
    const alone = bar(anchor)
    const placed = placeBarAndPanel(CANVAS, anchor, wide, TEXT_EDIT_PANEL_SIZE)
    expect(placed.panel).toEqual({ x: 912, y: 68 })
    expect(placed.bar).toEqual({ x: 54, y: alone.y })
  })

  it('leave the bar alone without a panel', () => {
    const anchor = { x: 400, y: 300, width: 300, height: 200 }
    expect(placeBarAndPanel(CANVAS, anchor, BAR, null)).toEqual({ bar: bar(anchor), panel: null })
  })
})
