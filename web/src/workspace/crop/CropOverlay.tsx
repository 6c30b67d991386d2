// Crop mode over one selected picture: the outside darkened, a frame that
// can be dragged and sized by its corners, its size in the source's pixels,
// and the bar row with the ratio, the size inputs and Apply crop. The frame
// lives in screen pixels of the canvas area and follows the picture when it
// moves or is zoomed.

import { Loader2 } from 'lucide-react'
import { useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { cropImageFile, resolveIncrementalFilePath } from '../../shared/commands/files'
import { mapNativeError } from '../../shared/messages'
import { buttonClass, focusRing, primaryButtonClass } from '../../home/form/styles'
import { extensionOf, joinPath, stemOf } from '../../home/form/pathParts'
import {
  CROP_RATIOS,
  cropFromSizeInputs,
  cropPlan,
  cropSourceSize,
  dragCropCornerFree,
  dragCropCornerWithRatio,
  followImageFrame,
  initialCropFrame,
  keepCropInside,
  applyCropRatio,
  parseCropRatio,
  type Corner,
  type Point,
  type Rect,
  type Size,
} from '../canvas/scene/geometry'
import { SelectionBar } from '../tools/SelectionToolbar'

export interface CropSource {
  path: string
  // A single picture that is a file, not a task's card.
  croppable: boolean
  // The source's pixel size; unknown means the crop cannot be placed.
  natural: Size | null
}

export interface CropOverlayProps {
  // The picture's frame in screen pixels of the canvas area.
  frame: Rect
  source: CropSource | null
  productDir: string
  // Places the written file on the canvas and saves the document.
  onCropped: (outputPath: string) => void | Promise<void>
  onExit: () => void
}

const CORNERS: Corner[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right']
const CORNER_NAMES: Record<Corner, string> = {
  'top-left': 'workspaceAccess.cropCornerTopLeft',
  'top-right': 'workspaceAccess.cropCornerTopRight',
  'bottom-left': 'workspaceAccess.cropCornerBottomLeft',
  'bottom-right': 'workspaceAccess.cropCornerBottomRight',
}
const CORNER_CURSORS: Record<Corner, string> = {
  'top-left': 'cursor-nwse-resize',
  'bottom-right': 'cursor-nwse-resize',
  'top-right': 'cursor-nesw-resize',
  'bottom-left': 'cursor-nesw-resize',
}
// Arrow keys move the frame or a corner by a pixel, ten with Shift.
const KEY_STEP_PX = 1
const KEY_STEP_LARGE_PX = 10
const ARROWS: Record<string, Point> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
}
// The stem and extension an output takes when the source has none.
const STEM_FALLBACK = 'image'
const EXTENSION_FALLBACK = 'png'

const sameRect = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height

// Where a crop of `sourcePath` is asked to be written: beside the product's
// other files as "<stem>_crop.<ext>"; the native side then names it free.
export function cropOutputPath(productDir: string, sourcePath: string): string {
  const stem = stemOf(sourcePath.trim()).trim() || STEM_FALLBACK
  const extension = extensionOf(sourcePath.trim()) || EXTENSION_FALLBACK
  return joinPath(productDir.trim(), `${stem}_crop.${extension}`)
}

interface Editing {
  field: 'width' | 'height'
  text: string
  changed: boolean
}

export function CropOverlay({ frame, source, productDir, onCropped, onExit }: CropOverlayProps) {
  const { t } = useTranslation()
  const [crop, setCrop] = useState(() => initialCropFrame(frame))
  const [fittedTo, setFittedTo] = useState(frame)
  const [ratioText, setRatioText] = useState<string>('free')
  const [editing, setEditing] = useState<Editing | null>(null)
  const [applying, setApplying] = useState(false)
  const rootRef = useRef<HTMLDivElement | null>(null)
  const busy = useRef(false)

  // The picture moved or changed size: the crop keeps its place on it.
  let current = crop
  if (!sameRect(frame, fittedTo)) {
    current = followImageFrame(crop, fittedTo, frame)
    setFittedTo(frame)
    setCrop(current)
  }
  const frameRef = useRef(frame)
  frameRef.current = frame
  const ratio = parseCropRatio(ratioText)
  const natural = source?.natural ?? null
  const size = cropSourceSize(current, frame, natural)

  const shown = (field: 'width' | 'height') =>
    editing?.field === field ? editing.text : size ? String(size[field]) : ''

  // Leaving a size input that was changed: both values must be positive;
  // with a ratio the other one follows; the crop takes that size, centred.
  const commit = () => {
    if (!editing) return
    setEditing(null)
    if (!editing.changed) return
    const widthText = editing.field === 'width' ? editing.text : shown('width')
    const heightText = editing.field === 'height' ? editing.text : shown('height')
    const result = cropFromSizeInputs(editing.field, widthText, heightText, ratio, frame, natural)
    if (!result.ok) {
      toast.error(t('productWorkspace.canvas.cropSizeInvalid'))
      return
    }
    setCrop(result.crop)
  }

  const sizeInput = (field: 'width' | 'height', label: string) => (
    <input
      type="number"
      min={1}
      inputMode="numeric"
      aria-label={label}
      value={shown(field)}
      disabled={applying}
      onFocus={() => setEditing({ field, text: shown(field), changed: false })}
      onChange={(event) => setEditing({ field, text: event.target.value, changed: true })}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key !== 'Enter') return
        event.preventDefault()
        commit()
        // Still in the input: the next typing starts from the new value.
        setEditing({ field, text: shown(field), changed: false })
      }}
      className={`w-20 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-2 py-1 text-sm ${focusRing}`}
    />
  )

  const chooseRatio = (text: string) => {
    setRatioText(text)
    const chosen = parseCropRatio(text)
    if (chosen !== null) setCrop(applyCropRatio(current, frame, chosen))
  }

  // A press on the frame or a corner follows the pointer anywhere in the
  // window until it is released.
  const follow = (event: ReactPointerEvent, onMove: (travel: Point, at: Point) => void) => {
    event.preventDefault()
    event.stopPropagation()
    const from = { x: event.clientX, y: event.clientY }
    const move = (moved: PointerEvent) => {
      const bounds = rootRef.current?.getBoundingClientRect()
      const at = { x: moved.clientX - (bounds?.left ?? 0), y: moved.clientY - (bounds?.top ?? 0) }
      onMove({ x: moved.clientX - from.x, y: moved.clientY - from.y }, at)
    }
    const end = () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', end)
      window.removeEventListener('pointercancel', end)
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', end)
    window.addEventListener('pointercancel', end)
  }

  const moveFrame = (start: Rect, travel: Point) =>
    setCrop(keepCropInside({ ...start, x: start.x + travel.x, y: start.y + travel.y }, frameRef.current))

  const moveCorner = (start: Rect, corner: Corner, travel: Point, at: Point) =>
    setCrop(
      ratio !== null
        ? dragCropCornerWithRatio(start, corner, travel, frameRef.current, ratio)
        : dragCropCornerFree(start, corner, at, frameRef.current),
    )

  const cornerPoint = (rect: Rect, corner: Corner): Point => ({
    x: corner.endsWith('left') ? rect.x : rect.x + rect.width,
    y: corner.startsWith('top') ? rect.y : rect.y + rect.height,
  })

  const arrowTravel = (event: KeyboardEvent): Point | null => {
    const direction = ARROWS[event.key]
    if (!direction) return null
    event.preventDefault()
    event.stopPropagation()
    const step = event.shiftKey ? KEY_STEP_LARGE_PX : KEY_STEP_PX
    return { x: direction.x * step, y: direction.y * step }
  }

  const apply = async () => {
    if (busy.current) return
    if (!source || !source.croppable || source.path.trim() === '') {
      toast.error(t('productWorkspace.canvas.selectCropImage'))
      return
    }
    if (productDir.trim() === '') {
      toast.error(t('productWorkspace.shared.invalidProductDirSave', { feature: t('productWorkspace.canvas.crop') }))
      return
    }
    const plan = cropPlan(source.path, current, frame, source.natural)
    if (!plan) {
      toast.error(t('productWorkspace.canvas.cropParseFailed'))
      return
    }
    busy.current = true
    setApplying(true)
    try {
      // A free name, so an earlier crop of the same picture that is still
      // on the canvas keeps its file.
      const wanted = cropOutputPath(productDir, source.path)
      const output = (await resolveIncrementalFilePath(wanted)) || wanted
      await cropImageFile(plan.sourcePath, output, plan.x, plan.y, plan.width, plan.height)
      await onCropped(output)
      toast.success(t('productWorkspace.canvas.cropSaved'))
      onExit()
    } catch (failure) {
      toast.error(mapNativeError(failure, t('productWorkspace.canvas.cropSaveFailed')))
    } finally {
      busy.current = false
      setApplying(false)
    }
  }

  const right = current.x + current.width
  const bottom = current.y + current.height
  const shade = 'pointer-events-none absolute bg-black/55'
  return (
    <div ref={rootRef} className="pointer-events-none absolute inset-0 z-20">
      <div className={shade} style={{ left: frame.x, top: frame.y, width: frame.width, height: current.y - frame.y }} />
      <div className={shade} style={{ left: frame.x, top: bottom, width: frame.width, height: frame.y + frame.height - bottom }} />
      <div className={shade} style={{ left: frame.x, top: current.y, width: current.x - frame.x, height: current.height }} />
      <div className={shade} style={{ left: right, top: current.y, width: frame.x + frame.width - right, height: current.height }} />
      <div
        role="button"
        tabIndex={0}
        aria-label={t('workspaceAccess.cropFrame')}
        onPointerDown={(event) => {
          const start = current
          follow(event, (travel) => moveFrame(start, travel))
        }}
        onKeyDown={(event) => {
          const travel = arrowTravel(event)
          if (travel) moveFrame(current, travel)
        }}
        className={`pointer-events-auto absolute cursor-move border-2 border-white ${focusRing}`}
        style={{ left: current.x, top: current.y, width: current.width, height: current.height }}
      >
        {size && (
          <span className="pointer-events-none absolute right-1 bottom-1 rounded bg-black/70 px-1.5 py-0.5 text-xs text-white">
            {`${size.width} x ${size.height}`}
          </span>
        )}
      </div>
      {CORNERS.map((corner) => {
        const at = cornerPoint(current, corner)
        return (
          <button
            key={corner}
            type="button"
            aria-label={t(CORNER_NAMES[corner])}
            data-corner={corner}
            onPointerDown={(event) => {
              const start = current
              follow(event, (travel, pointer) => moveCorner(start, corner, travel, pointer))
            }}
            onKeyDown={(event) => {
              const travel = arrowTravel(event)
              if (!travel) return
              const point = cornerPoint(current, corner)
              moveCorner(current, corner, travel, { x: point.x + travel.x, y: point.y + travel.y })
            }}
            className={`pointer-events-auto absolute h-3.5 w-3.5 -translate-x-1/2 -translate-y-1/2 rounded-sm border-2 border-white bg-[#7c3aed] ${CORNER_CURSORS[corner]} ${focusRing}`}
            style={{ left: at.x, top: at.y }}
          />
        )
      })}
      <SelectionBar frame={frame}>
        <button type="button" className={buttonClass} disabled={applying} onClick={onExit}>
          {t('productWorkspace.canvas.cancel')}
        </button>
        <select
          aria-label={t('productWorkspace.canvas.cropRatio')}
          value={ratioText}
          disabled={applying}
          onChange={(event) => chooseRatio(event.target.value)}
          className={`rounded-lg border border-[var(--line)] bg-[var(--panel)] px-2 py-1 text-sm ${focusRing}`}
        >
          {CROP_RATIOS.map((value) => (
            <option key={value} value={value}>
              {value === 'free' ? t('productWorkspace.canvas.freeRatio') : value}
            </option>
          ))}
        </select>
        {sizeInput('width', t('productWorkspace.canvas.width'))}
        <span aria-hidden="true">x</span>
        {sizeInput('height', t('productWorkspace.canvas.height'))}
        <button type="button" className={primaryButtonClass} disabled={applying} onClick={() => void apply()}>
          {applying && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
          {t('productWorkspace.canvas.applyCrop')}
        </button>
      </SelectionBar>
    </div>
  )
}
