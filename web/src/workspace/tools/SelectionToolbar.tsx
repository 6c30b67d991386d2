import { Crop, Languages, Loader2, RotateCw, Scissors, Sparkles, Type, Wand2 } from 'lucide-react'
import { useEffect, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { buttonClass } from '../../home/form/styles'
import type { Rect, Size } from '../canvas/geometry'
import { ANGLE_ADJUST_PRODUCT_TYPE, AngleAdjustTool } from './AngleAdjustTool'
import { FREE_EDIT_PRODUCT_TYPE, FreeEditPanel } from './FreeEditPanel'
import { IMAGE_ENHANCE_PRODUCT_TYPE, ImageEnhanceTool } from './ImageEnhanceTool'
import { IMAGE_TRANSLATE_PRODUCT_TYPE, ImageTranslateTool } from './ImageTranslateTool'
import { REMOVE_BACKGROUND_PRODUCT_TYPE, RemoveBackgroundTool } from './RemoveBackgroundTool'
import { TEXT_EDIT_PRODUCT_TYPE, TextEditPanel } from './TextEditPanel'
import type { CloudToolProps, TasksCreatedHandler, ToolSession } from './cloudToolTask'
import { FREE_EDIT_PANEL_SIZE, TEXT_EDIT_PANEL_SIZE, panelPosition } from './panelPlacement'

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
  // The canvas area's left edge and the header's bottom in the window, for the panels.
  canvasLeft: number
  headerBottom?: number | null
}

type Row = 'default' | 'removeBackground' | 'imageEnhance' | 'angleAdjust' | 'imageTranslate'
type Panel = 'text' | 'free' | null

// The bar stands this far above the selected image.
export const SELECTION_BAR_OFFSET_PX = 36
// Its bottom edge stays at least this far below the canvas area's top, so
// the bar of a picture that fills the view is not cut off there.
export const SELECTION_BAR_LOWEST_TOP_PX = 56

// Where the bar's bottom centre stands in the canvas area.
export function selectionBarAnchor(frame: Rect): { left: number; top: number } {
  return { left: frame.x + frame.width / 2, top: Math.max(frame.y - SELECTION_BAR_OFFSET_PX, SELECTION_BAR_LOWEST_TOP_PX) }
}

// The one image the tools work on: exactly one selected, a real file, and
// not while the brush is in use.
export function toolTarget(selection: readonly SelectedItem[], brushMode: boolean): SelectedItem | null {
  if (brushMode || selection.length !== 1) return null
  const [item] = selection
  return item.kind === 'image' && !item.placeholder && item.path.trim() !== '' ? item : null
}

// The bar over the picture, holding one row: the tools, a tool's options,
// or the crop's.
export function SelectionBar({ frame, children }: { frame: Rect; children: ReactNode }) {
  const { t } = useTranslation()
  return (
    <div
      role="toolbar"
      aria-label={t('workspaceAccess.selectionBar')}
      onPointerDown={(event) => event.stopPropagation()}
      style={selectionBarAnchor(frame)}
      className="pointer-events-auto absolute z-30 flex w-max -translate-x-1/2 -translate-y-full items-center gap-1.5 whitespace-nowrap rounded-xl border border-[var(--line)] bg-[var(--panel)] p-1.5 text-sm text-[var(--text)] shadow-lg"
    >
      {children}
    </div>
  )
}

function useWindowSize(): Size {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight })
  const [size, setSize] = useState(read)
  useEffect(() => {
    const update = () => setSize(read())
    window.addEventListener('resize', update)
    return () => window.removeEventListener('resize', update)
  }, [])
  return size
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
  const windowSize = useWindowSize()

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
  const anchor = { canvasLeft: props.canvasLeft, frame: target.screenFrame, window: windowSize, headerBottom: props.headerBottom }
  const frame = target.screenFrame

  const toolButton = (label: string, icon: ReactNode, onClick: () => void, busy = false) => (
    <button type="button" className={buttonClass} disabled={busy} onClick={onClick}>
      {busy ? <Loader2 className="animate-spin" size={16} aria-hidden="true" /> : icon}
      {label}
    </button>
  )

  return (
    <>
      <SelectionBar frame={frame}>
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
          position={panelPosition(anchor, TEXT_EDIT_PANEL_SIZE)}
          onRecognizingChange={setRecognizing}
          onClose={() => setPanel(null)}
        />
      )}
      {panel === 'free' && (
        <FreeEditPanel
          {...toolProps(FREE_EDIT_PRODUCT_TYPE)}
          position={panelPosition(anchor, FREE_EDIT_PANEL_SIZE)}
          onClose={() => setPanel(null)}
        />
      )}
    </>
  )
}
