import { useEffect, useRef, useState, type PointerEvent } from 'react'
import * as Slider from '@radix-ui/react-slider'
import { ImagePlus } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { openDialog } from '../../shared/commands/shell'
import { validateTaskFiles } from '../../shared/commands/tasks'
import type { FormValue, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { chosenPaths, imageExtensionsOf, imageSizeLimitOf, pageErrorMessage } from './fileRules'
import { drawStrokes, exportMask, type MaskPoint, type MaskStroke } from './maskExport'
import { parseBrushMaskValue } from './schema'
import { buttonClass, focusRing, hintClass } from './styles'

interface Props {
  field: TaskFormField
  value: FormValue | undefined
  onChange: (value: FormValue) => void
  labelId?: string
}

export const VIEWPORT_WIDTH = 320
export const VIEWPORT_HEIGHT = 240
const MIN_BRUSH = 4
const MAX_BRUSH = 120
const DEFAULT_BRUSH = 28
const DEFAULT_BRUSH_COLOR = '#713cdd'
const DEFAULT_OPACITY = 0.45

export function brushSettingsOf(field: TaskFormField) {
  const color = typeof field.brushColor === 'string' && field.brushColor.trim() !== '' ? field.brushColor.trim() : DEFAULT_BRUSH_COLOR
  const opacity =
    typeof field.brushOpacity === 'number' && Number.isFinite(field.brushOpacity)
      ? Math.min(0.9, Math.max(0.15, field.brushOpacity))
      : DEFAULT_OPACITY
  const size =
    typeof field.defaultBrushSize === 'number' && field.defaultBrushSize >= 1 ? Math.floor(field.defaultBrushSize) : DEFAULT_BRUSH
  return { color, opacity, size }
}

function maskValue(sourceImage: string, maskImage: string): string {
  return JSON.stringify({ sourceImage, maskImage })
}

export function BrushMaskCanvasField({ field, value, onChange, labelId }: Props) {
  const { t } = useTranslation()
  const settings = brushSettingsOf(field)
  const [brushSize, setBrushSize] = useState(settings.size)
  const [strokes, setStrokes] = useState<MaskStroke[]>([])
  const [drawing, setDrawing] = useState<MaskStroke | null>(null)
  const [exporting, setExporting] = useState(false)
  const [cursor, setCursor] = useState<{ x: number; y: number } | null>(null)
  const canvasRef = useRef<HTMLCanvasElement>(null)
  // The stroke in progress, read synchronously: pointer up and leave may
  // both arrive before the next render.
  const drawingRef = useRef<MaskStroke | null>(null)
  const draw = (stroke: MaskStroke | null) => {
    drawingRef.current = stroke
    setDrawing(stroke)
  }
  const mask = parseBrushMaskValue(value)
  const sourceImage = mask?.sourceImage ?? ''

  useEffect(() => {
    const canvas = canvasRef.current
    const context = canvas?.getContext('2d')
    if (!canvas || !context) return
    context.clearRect(0, 0, VIEWPORT_WIDTH, VIEWPORT_HEIGHT)
    context.strokeStyle = settings.color
    drawStrokes(context, drawing ? [...strokes, drawing] : strokes, VIEWPORT_WIDTH, VIEWPORT_HEIGHT)
  }, [strokes, drawing, settings.color])

  const importImage = async () => {
    try {
      const extensions = imageExtensionsOf(field)
      const chosen = chosenPaths(
        await openDialog({ multiple: false, filters: [{ name: translate('task.brushMask.imagesFilter'), extensions }] }),
      )
      if (chosen.length === 0) return
      const accepted = await validateTaskFiles(chosen, extensions, imageSizeLimitOf(field))
      if (accepted.length === 0) {
        toast.warning(translate('task.brushMask.noMatchingImages'))
        return
      }
      setStrokes([])
      onChange(maskValue(accepted[0].path, ''))
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.brushMask.importFailed')))
    }
  }

  const pointOf = (event: PointerEvent<HTMLElement>): MaskPoint => {
    const box = event.currentTarget.getBoundingClientRect()
    const width = box.width || VIEWPORT_WIDTH
    const height = box.height || VIEWPORT_HEIGHT
    return {
      x: Math.min(1, Math.max(0, (event.clientX - box.left) / width)),
      y: Math.min(1, Math.max(0, (event.clientY - box.top) / height)),
    }
  }

  const finish = async () => {
    const stroke = drawingRef.current
    draw(null)
    if (!stroke || stroke.points.length < 2 || sourceImage === '') return
    const all = [...strokes, stroke]
    setStrokes(all)
    setExporting(true)
    try {
      const written = await exportMask(sourceImage, all)
      if (written) onChange(maskValue(sourceImage, written))
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.brushMask.exportMaskFailed')))
    } finally {
      setExporting(false)
    }
  }

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (sourceImage === '') return
    event.currentTarget.setPointerCapture?.(event.pointerId)
    draw({ points: [pointOf(event)], size: brushSize / VIEWPORT_HEIGHT })
  }

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect()
    setCursor({ x: event.clientX - box.left, y: event.clientY - box.top })
    const current = drawingRef.current
    if (!current) return
    const point = pointOf(event)
    const last = current.points[current.points.length - 1]
    if (last && last.x === point.x && last.y === point.y) return
    draw({ ...current, points: [...current.points, point] })
  }

  const clearStrokes = () => {
    setStrokes([])
    draw(null)
    if (sourceImage !== '') onChange(maskValue(sourceImage, ''))
  }

  const hint = exporting
    ? t('task.brushMask.exportingMask')
    : mask && mask.maskImage !== ''
      ? t('task.brushMask.maskReady')
      : t('task.brushMask.paintHint')
  const cursorRadius = Math.max(2, Math.round(brushSize / 2))

  return (
    <div className="flex flex-col gap-2">
      <div
        className="relative overflow-hidden rounded-lg border border-[var(--line)] bg-[var(--bg)]"
        style={{ width: VIEWPORT_WIDTH, height: VIEWPORT_HEIGHT }}
      >
        {sourceImage === '' ? (
          <button
            type="button"
            className={`flex size-full flex-col items-center justify-center gap-2 text-sm text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
            onClick={() => void importImage()}
          >
            <ImagePlus size={24} aria-hidden />
            {t('task.brushMask.importModelImage')}
          </button>
        ) : (
          <div
            className="absolute inset-0 touch-none"
            style={{ cursor: 'none' }}
            data-testid="brush-mask-surface"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={() => void finish()}
            onPointerCancel={() => void finish()}
            onPointerLeave={() => {
              setCursor(null)
              void finish()
            }}
          >
            <img src={fileAddress(sourceImage)} alt={sourceImage} draggable={false} className="absolute inset-0 size-full object-fill select-none" />
            <canvas
              ref={canvasRef}
              width={VIEWPORT_WIDTH}
              height={VIEWPORT_HEIGHT}
              className="pointer-events-none absolute inset-0"
              style={{ opacity: settings.opacity }}
              aria-hidden
            />
            {cursor ? (
              <span
                className="pointer-events-none absolute rounded-full border-2 border-white"
                style={{
                  left: cursor.x - cursorRadius,
                  top: cursor.y - cursorRadius,
                  width: cursorRadius * 2,
                  height: cursorRadius * 2,
                  backgroundColor: settings.color,
                  opacity: Math.max(0.2, settings.opacity),
                }}
              />
            ) : null}
          </div>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className={buttonClass} onClick={() => void importImage()}>
          {sourceImage === '' ? t('task.brushMask.importImage') : t('task.brushMask.replaceImage')}
        </button>
        <button type="button" className={buttonClass} disabled={strokes.length === 0} onClick={clearStrokes}>
          {t('task.brushMask.clearStrokes')}
        </button>
        <div className="flex items-center gap-2 text-sm">
          <span>{t('task.brushMask.brushSize')}</span>
          <Slider.Root
            className="relative flex h-5 w-36 touch-none items-center select-none"
            min={MIN_BRUSH}
            max={MAX_BRUSH}
            step={1}
            value={[brushSize]}
            onValueChange={(next) => setBrushSize(next[0] ?? brushSize)}
            aria-labelledby={labelId}
          >
            <Slider.Track className="relative h-1 grow rounded-full bg-[var(--line)]">
              <Slider.Range className="absolute h-full rounded-full bg-[var(--accent)]" />
            </Slider.Track>
            <Slider.Thumb aria-label={t('task.brushMask.brushSize')} className={`block size-4 rounded-full bg-[var(--accent)] ${focusRing}`} />
          </Slider.Root>
          <span className="w-12 tabular-nums">{brushSize}px</span>
        </div>
      </div>
      <p className={hintClass}>{hint}</p>
    </div>
  )
}
