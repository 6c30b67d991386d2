import { Crop, Languages, Loader2, RotateCw, Scissors, Sparkles, Type, Wand2 } from 'lucide-react'
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react'
import { useTranslation } from 'react-i18next'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { buttonClass } from '../../home/form/styles'
import type { Point, Rect, Size } from '../canvas/scene/geometry'
import { ANGLE_ADJUST_PRODUCT_TYPE, AngleAdjustTool } from './AngleAdjustTool'
import { FREE_EDIT_PRODUCT_TYPE, FreeEditPanel } from './FreeEditPanel'
import { IMAGE_ENHANCE_PRODUCT_TYPE, ImageEnhanceTool } from './ImageEnhanceTool'
import { IMAGE_TRANSLATE_PRODUCT_TYPE, ImageTranslateTool } from './ImageTranslateTool'
import { REMOVE_BACKGROUND_PRODUCT_TYPE, RemoveBackgroundTool } from './RemoveBackgroundTool'
import { TEXT_EDIT_PRODUCT_TYPE, TextEditPanel } from './TextEditPanel'
import type { CloudToolProps, TasksCreatedHandler, ToolSession } from './cloudToolTask'
import { FREE_EDIT_PANEL_SIZE, TEXT_EDIT_PANEL_SIZE, placeBarAndPanel } from './toolPlacement'

// A selected canvas item as the bar needs it.
export interface SelectedItem {
  path: string
  kind: 'image' | 'video'
  placeholder?: boolean
  // In canvas units: where a result card will stand.
  frame: Rect
  // In screen pixels of the canvas area: where the bar and panels go.
  screenFrame: Rect
}

export interface SelectionToolbarProps {
  selection: readonly SelectedItem[]
  brushMode: boolean
  product: Pick<LibraryProduct, 'productDirPath'>
  session: ToolSession
  // The catalog definitions by product type; a missing one is not loaded.
  definitions: Partial<Record<string, ProductDefinition | null>>
  pointsRules: unknown[]
  onTasksCreated: TasksCreatedHandler
  // Crop mode belongs to the canvas.
  onCrop: () => void
  // The canvas area's box in the window: the panels, fixed to the window,
  // stay inside it.
  canvas: Rect
}

type Row = 'default' | 'removeBackground' | 'imageEnhance' | 'angleAdjust' | 'imageTranslate'
type Panel = 'text' | 'free' | null

// The one image the tools work on: exactly one selected, a real file, and
// not while the brush is in use.
export function toolTarget(selection: readonly SelectedItem[], brushMode: boolean): SelectedItem | null {
  if (brushMode || selection.length !== 1) return null
  const [item] = selection
  return item.kind === 'image' && !item.placeholder && item.path.trim() !== '' ? item : null
}

const sameSize = (a: Size, b: Size) => a.width === b.width && a.height === b.height

// The bar's own size and that of the canvas area it stands in (its offset
// parent), measured before paint and again whenever either changes: a row's
// width depends on the language and on options that arrive later.
function useBarMeasure(): [RefObject<HTMLDivElement | null>, { bar: Size; canvas: Size }] {
  const ref = useRef<HTMLDivElement | null>(null)
  const [measured, setMeasured] = useState({ bar: { width: 0, height: 0 }, canvas: { width: 0, height: 0 } })
  const measure = useCallback(() => {
    const element = ref.current
    if (!element) return
    const parent = element.offsetParent instanceof HTMLElement ? element.offsetParent : null
    const next = {
      bar: { width: element.offsetWidth, height: element.offsetHeight },
      canvas: { width: parent?.clientWidth ?? 0, height: parent?.clientHeight ?? 0 },
    }
    setMeasured((current) => (sameSize(current.bar, next.bar) && sameSize(current.canvas, next.canvas) ? current : next))
  }, [])
  useLayoutEffect(measure)
  useEffect(() => {
    const element = ref.current
    if (!element || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(measure)
    observer.observe(element)
    if (element.offsetParent) observer.observe(element.offsetParent)
    return () => observer.disconnect()
  }, [measure])
  return [ref, measured]
}

// The bar over the picture, holding one row: the tools, a tool's options,
// or the crop's. `frame` is the picture in pixels of the canvas area. With
// `panel`, the size of a panel opened from the bar, the two are placed
// together and `onPanelPlaced` learns where the panel goes in the canvas area.
export function SelectionBar({
  frame,
  panel = null,
  onPanelPlaced,
  children,
}: {
  frame: Rect
  panel?: Size | null
  onPanelPlaced?: (spot: Point | null) => void
  children: ReactNode
}) {
  const { t } = useTranslation()
  const [ref, measured] = useBarMeasure()
  const placed = placeBarAndPanel({ x: 0, y: 0, ...measured.canvas }, frame, measured.bar, panel)
  const panelX = placed.panel?.x
  const panelY = placed.panel?.y
  useLayoutEffect(
    () => onPanelPlaced?.(panelX === undefined || panelY === undefined ? null : { x: panelX, y: panelY }),
    [onPanelPlaced, panelX, panelY],
  )
  return (
    <div
      ref={ref}
      role="toolbar"
      aria-label={t('workspaceAccess.selectionBar')}
      onPointerDown={(event) => event.stopPropagation()}
      style={{ left: placed.bar.x, top: placed.bar.y }}
      className="pointer-events-auto absolute z-30 flex w-max items-center gap-1.5 whitespace-nowrap rounded-xl border border-[var(--line)] bg-[var(--panel)] p-1.5 text-sm text-[var(--text)] shadow-lg"
    >
      {children}
    </div>
  )
}

export function SelectionToolbar(props: SelectionToolbarProps) {
  const { t } = useTranslation()
  const { selection, brushMode, product, session, definitions, pointsRules, onTasksCreated, onCrop } = props
  const target = toolTarget(selection, brushMode)
  const targetKey = target ? target.path : ''
  const [row, setRow] = useState<Row>('default')
  const [panel, setPanel] = useState<Panel>(null)
  const [recognizing, setRecognizing] = useState(false)
  // Each Text edit press starts a fresh recognition.
  const [textRun, setTextRun] = useState(0)
  // Where the open panel goes in the canvas area, once the bar has placed it.
  const [panelSpot, setPanelSpot] = useState<Point | null>(null)

  // Another image, no image, or the brush: back to the default row, panels closed.
  const [shownFor, setShownFor] = useState(targetKey)
  if (shownFor !== targetKey) {
    setShownFor(targetKey)
    setRow('default')
    setPanel(null)
    setRecognizing(false)
  }

  if (!target) return null

  const source = { path: target.path, frame: target.frame }
  const toolProps = (productType: string): CloudToolProps => ({
    source,
    product,
    session,
    definition: definitions[productType] ?? null,
    pointsRules,
    onTasksCreated,
    onBack: () => setRow('default'),
  })
  const frame = target.screenFrame
  const { canvas } = props
  // The panels are fixed to the window: the canvas area's place is added.
  const panelPosition = panelSpot ? { left: canvas.x + panelSpot.x, top: canvas.y + panelSpot.y } : { left: canvas.x, top: canvas.y }
  const panelSize = panel === 'text' ? TEXT_EDIT_PANEL_SIZE : panel === 'free' ? FREE_EDIT_PANEL_SIZE : null

  const toolButton = (label: string, icon: ReactNode, onClick: () => void, busy = false) => (
    <button type="button" className={buttonClass} disabled={busy} onClick={onClick}>
      {busy ? <Loader2 className="animate-spin" size={16} aria-hidden="true" /> : icon}
      {label}
    </button>
  )

  return (
    <>
      <SelectionBar frame={frame} panel={panelSize} onPanelPlaced={setPanelSpot}>
        {row === 'default' && (
          <>
            {toolButton(t('productWorkspace.canvas.removeBackground'), <Scissors size={16} aria-hidden="true" />, () => setRow('removeBackground'))}
            {toolButton(t('productWorkspace.canvas.enhance'), <Sparkles size={16} aria-hidden="true" />, () => setRow('imageEnhance'))}
            {toolButton(t('productWorkspace.canvas.angleAdjust'), <RotateCw size={16} aria-hidden="true" />, () => setRow('angleAdjust'))}
            {toolButton(
              t('productWorkspace.canvas.textEdit'),
              <Type size={16} aria-hidden="true" />,
              () => {
                setPanel('text')
                setTextRun((run) => run + 1)
              },
              recognizing,
            )}
            {toolButton(t('productWorkspace.canvas.translate'), <Languages size={16} aria-hidden="true" />, () => setRow('imageTranslate'))}
            {toolButton(t('productWorkspace.canvas.freeEdit'), <Wand2 size={16} aria-hidden="true" />, () => setPanel('free'))}
            {toolButton(t('productWorkspace.canvas.crop'), <Crop size={16} aria-hidden="true" />, onCrop)}
          </>
        )}
        {row === 'removeBackground' && <RemoveBackgroundTool {...toolProps(REMOVE_BACKGROUND_PRODUCT_TYPE)} />}
        {row === 'imageEnhance' && <ImageEnhanceTool {...toolProps(IMAGE_ENHANCE_PRODUCT_TYPE)} />}
        {row === 'angleAdjust' && <AngleAdjustTool {...toolProps(ANGLE_ADJUST_PRODUCT_TYPE)} />}
        {row === 'imageTranslate' && <ImageTranslateTool {...toolProps(IMAGE_TRANSLATE_PRODUCT_TYPE)} />}
      </SelectionBar>
      {panel === 'text' && (
        <TextEditPanel
          key={textRun}
          {...toolProps(TEXT_EDIT_PRODUCT_TYPE)}
          position={panelPosition}
          onRecognizingChange={setRecognizing}
          onClose={() => setPanel(null)}
        />
      )}
      {panel === 'free' && (
        <FreeEditPanel
          {...toolProps(FREE_EDIT_PRODUCT_TYPE)}
          position={panelPosition}
          onClose={() => setPanel(null)}
        />
      )}
    </>
  )
}
