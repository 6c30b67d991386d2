// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  applyCropRatio,
  cornerResize,
  cropFromSizeInputs,
  cropPlan,
  cropSourceSize,
  dragCropCornerFree,
  dragCropCornerWithRatio,
  fitIntoRect,
  fitView,
  followImageFrame,
  freeSlot,
  initialCropFrame,
  marqueeHits,
  marqueeRect,
  naturalSizeScale,
  parseCropRatio,
  placeholderPlacement,
  placeholderScale,
  rescaleAboutCentre,
  SLOT_MAX_ROWS,
  topItemAt,
  wheelPan,
  wheelZoom,
  zoomIn,
  zoomOut,
  type Rect,
  type View,
} from './geometry'

const rect = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height })
const canvasPointUnder = (view: View, pointer: { x: number; y: number }) => ({
  x: (pointer.x - view.x) / view.zoom,
  y: (pointer.y - view.y) / view.zoom,
})

describe('zoom and pan', () => {
  it('zooms by 1.02 per Ctrl-wheel event, never past 8, keeping the pointed canvas point under the pointer', () => {
    const pointer = { x: 613, y: 287 }
    const start: View = { x: -150, y: 90, zoom: 1 }
    expect(wheelZoom(start, pointer, -3).zoom).toBeCloseTo(1.02, 12)
    expect(wheelZoom(start, pointer, 3).zoom).toBeCloseTo(1 / 1.02, 12)
    expect(wheelZoom(start, pointer, 0).zoom).toBeCloseTo(1 / 1.02, 12)

    const pointed = canvasPointUnder(start, pointer)
    let view = start
    let highest = 0
    for (let event = 0; event < 300; event += 1) {
      view = wheelZoom(view, pointer, -100)
      highest = Math.max(highest, view.zoom)
      const under = canvasPointUnder(view, pointer)
      expect(under.x).toBeCloseTo(pointed.x, 6)
      expect(under.y).toBeCloseTo(pointed.y, 6)
    }
    expect(highest).toBe(8)
    expect(view.zoom).toBe(8)
  })

  it('zooms out no lower than 0.01', () => {
    let view: View = { x: 0, y: 0, zoom: 0.011 }
    for (let event = 0; event < 20; event += 1) view = wheelZoom(view, { x: 10, y: 10 }, 1)
    expect(view.zoom).toBe(0.01)
  })

  it.each([
    ['in from 7.5', zoomIn, 7.5, 8],
    ['in from 1', zoomIn, 1, 1.1],
    ['out from 0.0105', zoomOut, 0.0105, 0.01],
    ['out from 1.1', zoomOut, 1.1, 1],
  ])('the toolbar zooms %s to %s and keeps the root', (_, zoom, from, to) => {
    const view = zoom({ x: 33, y: -7, zoom: from })
    expect(view.zoom).toBeCloseTo(to, 12)
    expect(view).toMatchObject({ x: 33, y: -7 })
  })

  it('pans by the wheel deltas', () => {
    expect(wheelPan({ x: 10, y: 20, zoom: 2 }, 5, -40)).toEqual({ x: 5, y: 60, zoom: 2 })
  })
})

describe('fit', () => {
  it('centres the bounding box with 40 px to spare on the tighter side', () => {
    const view = fitView([rect(100, 100, 400, 200), rect(700, 300, 300, 100)], { width: 1000, height: 600 })
    // Box 100..1000 × 100..400: 900 × 300; zoom = min(920/900, 520/300).
    expect(view.zoom).toBeCloseTo(920 / 900, 12)
    expect(view.x + 100 * view.zoom).toBeCloseTo(40, 9)
    expect(view.y + 100 * view.zoom + (300 * view.zoom) / 2).toBeCloseTo(300, 9)
  })

  it.each([
    ['an empty canvas', [], { x: 0, y: 0, zoom: 1 }],
    ['one tiny item', [rect(0, 0, 1, 1)], { zoom: 8 }],
    ['one vast item', [rect(0, 0, 1e7, 1e7)], { zoom: 0.01 }],
  ])('clamps %s', (_, items, expected) => {
    expect(fitView(items, { width: 800, height: 600 })).toMatchObject(expected)
  })
})

describe('free slot', () => {
  const element = { width: 1000, height: 700 }
  const atOrigin: View = { x: 0, y: 0, zoom: 1 }

  it('takes the visible top left plus the margin on an empty canvas, in canvas units', () => {
    expect(freeSlot([], { width: 200, height: 100 }, atOrigin, element)).toEqual({ x: 24, y: 24 })
    expect(freeSlot([], null, { x: -200, y: 100, zoom: 2 }, element)).toEqual({ x: 100 + 12, y: -50 + 12 })
  })

  it('steps right by the gap past items in the row, keeping a gap to each', () => {
    const others = [rect(24, 24, 200, 200)]
    // Past the item's right edge (224) plus the gap, on the 16-unit grid from 24.
    expect(freeSlot(others, { width: 100, height: 100 }, atOrigin, element)).toEqual({ x: 248, y: 24 })
  })

  it('counts the new item as at least 80 × 80', () => {
    // A 5 × 5 item would fit between these two; an 80-unit one does not.
    const others = [rect(24, 24, 10, 10), rect(140, 24, 10, 10)]
    expect(freeSlot(others, { width: 5, height: 5 }, atOrigin, element)).toEqual({ x: 24 + 16 * 9, y: 24 })
  })

  it('starts the next row below the lowest item of the full row, and at least one item height lower', () => {
    const others = [rect(24, 24, 900, 150), rect(300, 100, 50, 300)]
    expect(freeSlot(others, { width: 100, height: 100 }, atOrigin, element)).toEqual({ x: 24, y: 400 + 16 })
    const short = [rect(24, 24, 940, 20)]
    expect(freeSlot(short, { width: 100, height: 100 }, atOrigin, element)).toEqual({ x: 24, y: 24 + 100 + 16 })
  })

  it('gives up after 400 rows at the left edge of the last row', () => {
    const wall = Array.from({ length: SLOT_MAX_ROWS + 10 }, (_, row) => rect(0, 24 + row * 116, 2000, 100))
    const slot = freeSlot(wall, { width: 100, height: 100 }, atOrigin, element)
    expect(slot.x).toBe(24)
    expect(slot.y).toBeCloseTo(24 + (SLOT_MAX_ROWS - 1) * 116, 6)
  })

  it('places an item wider than the visible area at the left edge of the first free row', () => {
    expect(freeSlot([], { width: 5000, height: 100 }, atOrigin, element)).toEqual({ x: 24, y: 24 })
  })
})

describe('marquee and hit test', () => {
  const items = [rect(0, 0, 100, 100), rect(50, 50, 100, 100), rect(300, 300, 10, 10)]

  it.each([
    ['a drag up and left over both overlapping items', { x: 120, y: 120 }, { x: 60, y: 60 }, [0, 1]],
    ['a marquee whose edge touches an item', { x: 150, y: 40 }, { x: 200, y: 60 }, [1]],
    ['a marquee touching a corner', { x: 310, y: 310 }, { x: 400, y: 400 }, [2]],
    ['a marquee in empty space', { x: 200, y: 0 }, { x: 290, y: 40 }, []],
  ])('selects %s', (_, from, to, hits) => {
    expect(marqueeHits(marqueeRect(from, to), items)).toEqual(hits)
  })

  it.each([
    [{ x: 75, y: 75 }, 1],
    [{ x: 10, y: 10 }, 0],
    [{ x: 150, y: 150 }, 1],
    [{ x: 200, y: 10 }, -1],
  ])('finds the top item at %j: %s', (point, index) => {
    expect(topItemAt(point, items)).toBe(index)
  })
})

describe('corner resize', () => {
  const start = { frame: rect(100, 100, 400, 200), scaleX: 0.5, scaleY: 0.5, picture: { width: 800, height: 400 } }

  it.each([
    ['bottom-right pulled out', 'bottom-right', { x: 50, y: 50 }, 1 + 160 / 800, { x: 100, y: 100 }],
    ['top-left pulled out', 'top-left', { x: -50, y: -50 }, 1 + 160 / 800, { anchorRight: 500, anchorBottom: 300 }],
    ['top-right pushed in', 'top-right', { x: -100, y: 100 }, 1 - 320 / 800, { x: 100, anchorBottom: 300 }],
    ['bottom-left crushed', 'bottom-left', { x: 5000, y: -5000 }, 0.1, { anchorRight: 500, y: 100 }],
    ['bottom-right stretched far', 'bottom-right', { x: 1e6, y: 0 }, 8, { x: 100, y: 100 }],
  ] as const)('scales evenly for %s, the opposite corner fixed', (_, corner, travel, factor, anchor) => {
    const result = cornerResize({ ...start, corner }, travel)
    expect(result.scaleX).toBeCloseTo(0.5 * factor, 12)
    expect(result.scaleY).toBeCloseTo(0.5 * factor, 12)
    const width = 400 * factor
    const height = 200 * factor
    if ('x' in anchor) expect(result.x).toBeCloseTo(anchor.x, 9)
    if ('y' in anchor) expect(result.y).toBeCloseTo(anchor.y, 9)
    if ('anchorRight' in anchor) expect(result.x + width).toBeCloseTo(anchor.anchorRight, 9)
    if ('anchorBottom' in anchor) expect(result.y + height).toBeCloseTo(anchor.anchorBottom, 9)
  })

  it('restores the natural size at the current zoom', () => {
    expect(naturalSizeScale({ width: 1600, height: 900 }, { width: 800, height: 450 }, 0.5)).toEqual({ scaleX: 4, scaleY: 4 })
  })
})

describe('placeholder sizing', () => {
  it('puts a card without a frame on the grid after the cards already there', () => {
    expect(placeholderPlacement(null, 2, 1)).toEqual({ x: 40, y: 736, scale: 250 / 640 })
  })

  it('centres the card over a 1280 × 640 frame at (100, 100) at scale 1, its left edge at 420', () => {
    const placed = placeholderPlacement(rect(100, 100, 1280, 640), 0, 1)
    expect(placed).toEqual({ x: 420, y: 100, scale: 1 })
    // The refresh then makes it 250 px on screen about the same centre.
    const refreshed = rescaleAboutCentre(placed, placeholderScale(1))
    expect(refreshed.x + (640 * refreshed.scale) / 2).toBeCloseTo(740, 9)
    expect(refreshed.y + (640 * refreshed.scale) / 2).toBeCloseTo(420, 9)
    expect(640 * refreshed.scale * 1).toBeCloseTo(250, 9)
  })

  it('keeps a card of a tiny frame at scale 0.05 at least, and ignores a frame of no size', () => {
    expect(placeholderPlacement(rect(0, 0, 10, 10), 0, 1).scale).toBe(0.05)
    expect(placeholderPlacement(rect(0, 0, 0, 300), 1, 1)).toEqual({ x: 736, y: 40, scale: 250 / 640 })
  })

  it.each([
    [1, 250 / 640],
    [0.001, 128],
    [100, 0.02],
  ])('shows a card 250 px wide at zoom %s, within 0.02..128: scale %s', (zoom, scale) => {
    expect(placeholderScale(zoom)).toBeCloseTo(scale, 12)
  })

  it('fits an output into its card’s rectangle, centred', () => {
    expect(fitIntoRect(rect(100, 100, 250, 250), { width: 1000, height: 500 })).toEqual({ x: 100, y: 162.5, scale: 0.25 })
  })
})

describe('the crop frame', () => {
  it('starts 12 % in from a 100 × 50 frame: 76 × 38 at inset 12 × 6', () => {
    expect(initialCropFrame(rect(10, 20, 100, 50))).toEqual(rect(22, 26, 76, 38))
  })

  it('starts 24 px in from a large frame', () => {
    expect(initialCropFrame(rect(0, 0, 1000, 800))).toEqual(rect(24, 24, 952, 752))
  })

  it.each([
    ['16:9', 16 / 9],
    ['4:3', 4 / 3],
    ['1.5:1', 1.5],
    ['free', null],
    ['0:1', null],
    ['1:0', null],
    ['-4:3', null],
    ['a:b', null],
  ])('reads the ratio %s as %s', (text, ratio) => {
    expect(parseCropRatio(text)).toBe(ratio)
  })

  it('shrinks a 200 × 200 crop to 16:9 as 200 × 112.5, centred in the 300 × 300 image', () => {
    expect(applyCropRatio(rect(5, 5, 200, 200), rect(0, 0, 300, 300), 16 / 9)).toEqual(rect(50, 93.75, 200, 112.5))
  })

  it.each([
    ['a wide crop to 4:1', rect(0, 0, 280, 90), rect(0, 0, 300, 100), 4, rect(10, 15, 280, 70)],
    ['a crop of an image narrower than the minimum', rect(0, 0, 20, 60), rect(0, 0, 20, 100), 1, rect(0, 40, 20, 20)],
    ['a crop below the minimum', rect(0, 0, 100, 20), rect(0, 0, 100, 30), 1, rect(38, 3, 24, 24)],
  ])('applies a ratio to %s', (_, crop, image, ratio, expected) => {
    expect(applyCropRatio(crop, image, ratio)).toEqual(expected)
  })

  it('follows the image frame when it moves and doubles in size', () => {
    expect(followImageFrame(rect(110, 120, 50, 40), rect(100, 100, 200, 100), rect(0, 0, 400, 200))).toEqual(rect(20, 40, 100, 80))
  })

  it.each([
    ['bottom-right to the pointer', 'bottom-right', { x: 150, y: 170 }, rect(20, 20, 130, 150)],
    ['bottom-right past the image edge', 'bottom-right', { x: 999, y: 999 }, rect(20, 20, 180, 180)],
    ['top-left over the opposite corner', 'top-left', { x: 500, y: 500 }, rect(56, 56, 24, 24)],
    ['top-right', 'top-right', { x: 120, y: -50 }, rect(20, 0, 100, 80)],
  ] as const)('drags a free corner: %s', (_, corner, pointer, expected) => {
    expect(dragCropCornerFree(rect(20, 20, 60, 60), corner, pointer, rect(0, 0, 200, 200))).toEqual(expected)
  })

  it.each([
    ['bottom-right out along x', 'bottom-right', { x: 40, y: 10 }, rect(20, 20, 100, 50)],
    ['top-left out along y, capped by the room to the edge', 'top-left', { x: 0, y: -500 }, rect(0, 10, 80, 40)],
    ['bottom-right in past the minimum', 'bottom-right', { x: -500, y: 0 }, rect(20, 20, 24, 24)],
  ] as const)('drags a corner with a 2:1 ratio: %s', (_, corner, travel, expected) => {
    expect(dragCropCornerWithRatio(rect(20, 20, 60, 30), corner, travel, rect(0, 0, 300, 300), 2)).toEqual(expected)
  })

  it('sets the height to 600 for a typed width of 800 at 4:3', () => {
    const result = cropFromSizeInputs('width', '800', '17', 4 / 3, rect(0, 0, 500, 400), { width: 1000, height: 800 })
    expect(result).toEqual({ ok: true, width: 800, height: 600, crop: rect(50, 50, 400, 300) })
  })

  it('derives the width from a typed height, and keeps the screen size within the image and above 24', () => {
    const result = cropFromSizeInputs('height', '1', '3', 16 / 9, rect(0, 0, 500, 400), { width: 1000, height: 800 })
    expect(result).toEqual({ ok: true, width: 5, height: 3, crop: rect(238, 188, 24, 24) })
  })

  it.each([['abc'], ['0'], ['-5'], ['']])('refuses a width of %j', (width) => {
    expect(cropFromSizeInputs('width', width, '100', null, rect(0, 0, 500, 400), { width: 1000, height: 800 })).toEqual({ ok: false })
  })

  it('plans the whole 1000 × 800 image as 0, 0, 1000, 800', () => {
    const image = rect(37, 12, 500, 400)
    expect(cropPlan('/p/a.png', image, image, { width: 1000, height: 800 })).toEqual({ sourcePath: '/p/a.png', x: 0, y: 0, width: 1000, height: 800 })
  })

  it.each([
    ['a crop reaching past the image', rect(-50, 300, 1000, 1000), { x: 0, y: 600, width: 1000, height: 200 }],
    ['a sliver at the far edge', rect(499.9, 399.9, 0.2, 0.2), { x: 999, y: 799, width: 1, height: 1 }],
  ])('keeps %s inside the source', (_, crop, expected) => {
    expect(cropPlan('/p/a.png', crop, rect(0, 0, 500, 400), { width: 1000, height: 800 })).toMatchObject(expected)
  })

  it.each([
    ['an unknown natural size', rect(10, 10, 100, 100), null],
    ['a crop of no width', rect(10, 10, 0, 100), { width: 1000, height: 800 }],
    ['a crop of no height', rect(10, 10, 100, 0), { width: 1000, height: 800 }],
    ['an image frame of no size', rect(10, 10, 100, 100), { width: 1000, height: 800 }, rect(0, 0, 0, 0)],
  ])('has no plan for %s', (_, crop, natural, image = rect(0, 0, 500, 400)) => {
    expect(cropPlan('/p/a.png', crop, image, natural)).toBeNull()
  })

  it('shows the crop in source pixels, or in frame pixels while the natural size is unknown', () => {
    expect(cropSourceSize(rect(0, 0, 250, 100), rect(0, 0, 500, 400), { width: 1000, height: 800 })).toEqual({ width: 500, height: 200 })
    expect(cropSourceSize(rect(0, 0, 250, 100), rect(0, 0, 500, 400), null)).toEqual({ width: 250, height: 100 })
  })
})
