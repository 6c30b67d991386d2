// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import {
  INITIAL_BRUSH_SETTINGS,
  actionBarPlacement,
  beginStroke,
  brushCursor,
  createBrushStrokeStore,
  drawnWidth,
  extendStroke,
  strokePaint,
  type BrushStroke,
} from './brushStrokes'

const FRAME = { x: 100, y: 50, width: 400, height: 200 }
const stroke = (points: [number, number][], size = 0.1, color = '#7c3aed', opacity = 0.45): BrushStroke => ({
  points: points.map(([x, y]) => ({ x, y })),
  size,
  color,
  opacity,
})

describe('a brush stroke', () => {
  it.each([
    ['left of the frame', { x: 99, y: 100 }],
    ['below the frame', { x: 300, y: 251 }],
  ])('is not started by a press %s', (_case, point) => {
    expect(beginStroke(FRAME, point, INITIAL_BRUSH_SETTINGS)).toBeNull()
  })

  it('keeps its points relative to the frame, clamped to it, and its size over the shorter side', () => {
    const started = beginStroke(FRAME, { x: 200, y: 100 }, { sizePx: 40, color: '#112233', opacityPercent: 60 })!
    expect(started).toEqual({ points: [{ x: 0.25, y: 0.25 }], size: 0.2, color: '#112233', opacity: 0.6 })
    const moved = extendStroke(extendStroke(started, FRAME, { x: 700, y: 0 }), FRAME, { x: 300, y: 150 })
    expect(moved.points).toEqual([{ x: 0.25, y: 0.25 }, { x: 1, y: 0 }, { x: 0.5, y: 0.5 }])
  })

  it.each([
    // A fraction follows the frame's shorter side as the image zooms.
    ['a fraction on the drawn frame', 0.2, FRAME, 40],
    ['a fraction on a zoomed-in frame', 0.2, { x: 0, y: 0, width: 800, height: 400 }, 80],
    ['an old size in pixels', 30, FRAME, 30],
    ['a hair-thin stroke', 0.001, FRAME, 2],
  ])('is drawn as wide as %s says', (_case, size, frame, width) => {
    expect(drawnWidth(stroke([[0, 0], [1, 1]], size), frame)).toBe(width)
  })

  it.each([
    ['#7c3aed', 0.45, { style: '#7c3aed', alpha: 0.45 }],
    ['#abc', 1, { style: '#abc', alpha: 1 }],
    ['not a colour', 0.3, { style: 'rgba(124,58,237,0.3)', alpha: 1 }],
  ])('in colour %s', (color, opacity, paint) => {
    expect(strokePaint({ color, opacity })).toEqual(paint)
  })
})

describe('the action bar position', () => {
  const bar = { width: 200, height: 40 }
  it('stands centred with its bottom 36 px above the centre of the strokes on screen', () => {
    const strokes = [stroke([[0.25, 0.5], [0.5, 0.5]]), stroke([[0.75, 1]])]
    // Box 0.25..0.75 × 0.5..1: centre (0.5, 0.75) → (300, 200) on screen.
    expect(actionBarPlacement(strokes, FRAME, bar)).toEqual({ left: 200, top: 124 })
  })

  it('keeps 8 px inside the canvas area and is absent without strokes', () => {
    expect(actionBarPlacement([stroke([[0, 0], [0, 0.1]])], { x: -200, y: 0, width: 100, height: 100 }, bar)).toEqual({ left: 8, top: 8 })
    expect(actionBarPlacement([], FRAME, bar)).toBeNull()
  })
})

describe('the stroke store', () => {
  it('keeps strokes per image and tells its listeners', () => {
    const store = createBrushStrokeStore()
    const listener = vi.fn()
    const stop = store.subscribe(listener)
    store.set('/a.png', [stroke([[0, 0]])])
    expect(store.strokes('/a.png')).toHaveLength(1)
    expect(store.strokes('/b.png')).toEqual([])
    // An unchanged answer for an image without strokes keeps React's snapshot stable.
    expect(store.strokes('/b.png')).toBe(store.strokes('/c.png'))
    stop()
    store.set('/a.png', [])
    expect(listener).toHaveBeenCalledTimes(1)
  })
})

describe('the brush cursor', () => {
  it('is a circle of half the brush size with its hot spot in the middle, a crosshair as fallback', () => {
    const cursor = brushCursor({ sizePx: 28, color: '#7c3aed', opacityPercent: 15 })
    const svg = decodeURIComponent(cursor)
    expect(svg).toContain('r="14"')
    expect(svg).toContain('fill-opacity="0.2"')
    expect(svg).toContain('stroke="#111827"')
    expect(cursor).toMatch(/\) 15 15, crosshair$/)
    expect(decodeURIComponent(brushCursor({ sizePx: 3, color: '#000000', opacityPercent: 100 }))).toContain('r="2"')
  })
})
