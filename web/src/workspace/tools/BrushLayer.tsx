import { useEffect, useRef, useState, type PointerEvent } from 'react'
import type { Point, Rect } from '../canvas/scene/geometry'
import { beginStroke, brushCursor, extendStroke, paintStrokes, type BrushSettings, type BrushStroke } from './brushStrokes'

export interface BrushLayerProps {
  // The image's frame in px of the canvas area.
  frame: Rect
  strokes: readonly BrushStroke[]
  settings: BrushSettings
  // A finished stroke, of one point or more.
  onStroke: (stroke: BrushStroke) => void
  label: string
}

// The drawing surface over the whole canvas area: presses on the image
// paint, presses elsewhere do nothing (the canvas below is not reached
// while the brush is in use).
export function BrushLayer({ frame, strokes, settings, onStroke, label }: BrushLayerProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null)
  // Read synchronously: release and cancel may both come before a render.
  const draftRef = useRef<BrushStroke | null>(null)
  const [draft, setDraft] = useState<BrushStroke | null>(null)
  const [area, setArea] = useState({ width: 0, height: 0 })
  const setDraftStroke = (stroke: BrushStroke | null) => {
    draftRef.current = stroke
    setDraft(stroke)
  }

  useEffect(() => {
    const canvas = canvasRef.current
    if (!canvas) return
    const measure = () => setArea({ width: canvas.clientWidth, height: canvas.clientHeight })
    measure()
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(measure)
    observer.observe(canvas)
    return () => observer.disconnect()
  }, [])

  useEffect(() => {
    const canvas = canvasRef.current
    if (!canvas) return
    const ratio = window.devicePixelRatio || 1
    canvas.width = Math.max(1, Math.round(area.width * ratio))
    canvas.height = Math.max(1, Math.round(area.height * ratio))
    const context = canvas.getContext('2d')
    if (!context) return
    context.setTransform(ratio, 0, 0, ratio, 0, 0)
    context.clearRect(0, 0, area.width, area.height)
    paintStrokes(context, draft ? [...strokes, draft] : strokes, frame)
  }, [area, strokes, draft, frame])

  const positionOf = (event: PointerEvent<HTMLCanvasElement>): Point => {
    const box = event.currentTarget.getBoundingClientRect()
    return { x: event.clientX - box.left, y: event.clientY - box.top }
  }

  const onPointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    event.stopPropagation()
    if (event.button !== 0) return
    const stroke = beginStroke(frame, positionOf(event), settings)
    if (!stroke) return
    event.currentTarget.setPointerCapture?.(event.pointerId)
    setDraftStroke(stroke)
  }

  const onPointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const current = draftRef.current
    if (current) setDraftStroke(extendStroke(current, frame, positionOf(event)))
  }

  const finish = (event: PointerEvent<HTMLCanvasElement>) => {
    const current = draftRef.current
    if (!current) return
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId)
    setDraftStroke(null)
    onStroke(current)
  }

  return (
    <canvas
      ref={canvasRef}
      aria-label={label}
      data-testid="brush-layer"
      className="absolute inset-0 z-20 size-full touch-none"
      style={{ cursor: brushCursor(settings) }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerCancel={finish}
    />
  )
}
