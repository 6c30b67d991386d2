import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
  type UniqueIdentifier,
} from '@dnd-kit/core'
import { SortableContext, arrayMove, horizontalListSortingStrategy, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable'
import { CSS } from '@dnd-kit/utilities'
import * as Dialog from '@radix-ui/react-dialog'
import { Loader2 } from 'lucide-react'
import { useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { mergeImageFilesVertical } from '../../shared/commands/files'
import { mapNativeError } from '../../shared/messages'
import { snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { buttonClass, focusRing, inputClass, primaryButtonClass } from '../../home/form/styles'
import { joinPath, safeNameComponent } from '../../home/form/pathParts'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { measureNaturalSize } from '../canvas/naturalSize'
import { targetWidth, widthRange, type MeasuredWidths, type WidthMode } from './mergeWidth'

// A picked image as the canvas knows it.
export interface MergeSource {
  path: string
  assetName?: string
}

export interface MergeDialogProps {
  // The selected images in selection order; null while the dialog is closed.
  items: readonly MergeSource[] | null
  productDir: string
  // Places the written file on the canvas and saves the document.
  onMerged: (path: string) => void | Promise<void>
  onClose: () => void
}

interface Entry {
  id: string
  path: string
  name: string
}

// A drag starts only after this much pointer travel, so a click on a
// thumbnail is not a move.
const DRAG_START_DISTANCE_PX = 6
const FALLBACK_CUSTOM_WIDTH = '1024'

export function MergeDialog({ items, productDir, onMerged, onClose }: MergeDialogProps) {
  const busy = useRef(false)
  return (
    <Dialog.Root
      open={items !== null}
      onOpenChange={(next) => {
        if (!next && !busy.current) onClose()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {items !== null && <MergeContent items={items} productDir={productDir} onMerged={onMerged} onClose={onClose} busy={busy} />}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

interface ContentProps extends MergeDialogProps {
  items: readonly MergeSource[]
  busy: { current: boolean }
}

// Mounted per opening, so every opening starts from the selection afresh.
function MergeContent({ items, productDir, onMerged, onClose, busy }: ContentProps) {
  const { t } = useTranslation()
  const [entries, setEntries] = useState<Entry[]>(() =>
    items.map((item, index) => ({
      id: `${index}:${item.path}`,
      path: item.path,
      name: item.assetName?.trim() ? item.assetName : snapshotFileName(item.path),
    })),
  )
  const [measured, setMeasured] = useState<MeasuredWidths>({ max: 0, min: 0 })
  const [mode, setMode] = useState<WidthMode>('max')
  const [customText, setCustomText] = useState(FALLBACK_CUSTOM_WIDTH)
  const customTouched = useRef(false)
  const [merging, setMerging] = useState(false)

  // Every source is loaded once to learn its width; a closed dialog ignores late answers.
  useEffect(() => {
    let live = true
    void Promise.all(items.map((item) => measureNaturalSize(fileAddress(item.path), item.path))).then((sizes) => {
      if (!live) return
      const range = widthRange(sizes.map((size) => size?.width))
      setMeasured(range)
      if (!customTouched.current) setCustomText(range.max > 0 ? String(range.max) : FALLBACK_CUSTOM_WIDTH)
    })
    return () => {
      live = false
    }
  }, [items])

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: DRAG_START_DISTANCE_PX } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  )

  const lastOver = useRef<UniqueIdentifier | null>(null)
  const announcements = useMemo<Announcements>(() => {
    const nameOf = (id: UniqueIdentifier) => entries.find((entry) => entry.id === id)?.name ?? ''
    const positionOf = (id: UniqueIdentifier) => entries.findIndex((entry) => entry.id === id) + 1
    const count = entries.length
    return {
      onDragStart: ({ active }) => {
        lastOver.current = active.id
        return t('workspaceAccess.mergePickedUp', { name: nameOf(active.id), position: positionOf(active.id), count })
      },
      // A drag starts over its own place; only a change of place is news.
      onDragOver: ({ active, over }) => {
        if (!over || over.id === lastOver.current) return undefined
        lastOver.current = over.id
        return t('workspaceAccess.mergeMoved', { name: nameOf(active.id), position: positionOf(over.id), count })
      },
      onDragEnd: ({ active, over }) =>
        t('workspaceAccess.mergeDropped', { name: nameOf(active.id), position: positionOf((over ?? active).id), count }),
      onDragCancel: ({ active }) => t('workspaceAccess.mergeCanceled', { name: nameOf(active.id), position: positionOf(active.id) }),
    }
  }, [entries, t])

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return
    setEntries((current) => {
      const from = current.findIndex((entry) => entry.id === active.id)
      const to = current.findIndex((entry) => entry.id === over.id)
      return from < 0 || to < 0 ? current : arrayMove(current, from, to)
    })
  }

  const width = targetWidth(mode, measured, customText)
  const title = t('productWorkspace.canvas.mergeTitle')

  const confirm = async () => {
    if (busy.current || entries.length === 0 || width === 0) return
    const folder = productDir.trim()
    if (folder === '') {
      toast.error(t('productWorkspace.shared.invalidProductDirSave', { feature: title }))
      return
    }
    busy.current = true
    setMerging(true)
    try {
      const written = await mergeImageFilesVertical(
        entries.map((entry) => entry.path),
        joinPath(folder, `${safeNameComponent(title)}.png`),
        width,
      )
      await onMerged(written)
      toast.success(t('productWorkspace.canvas.mergeSuccess'))
      busy.current = false
      onClose()
    } catch (failure) {
      toast.error(mapNativeError(failure, t('productWorkspace.canvas.mergeFailed')))
    } finally {
      busy.current = false
      setMerging(false)
    }
  }

  const radio = (value: WidthMode, label: string) => (
    <label className="inline-flex items-center gap-1.5 text-sm">
      <input
        type="radio"
        name="merge-width"
        value={value}
        checked={mode === value}
        disabled={merging}
        onChange={() => setMode(value)}
        className={focusRing}
      />
      {label}
    </label>
  )

  return (
    <Dialog.Content
      aria-describedby={undefined}
      className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(44rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
    >
      <Dialog.Title className="text-lg font-semibold">{title}</Dialog.Title>
      <p className="text-sm text-[var(--muted)]">{t('productWorkspace.canvas.mergeHint')}</p>
      <DndContext
        sensors={sensors}
        collisionDetection={closestCenter}
        onDragEnd={onDragEnd}
        accessibility={{ announcements, screenReaderInstructions: { draggable: t('workspaceAccess.mergeInstructions') } }}
      >
        <SortableContext items={entries.map((entry) => entry.id)} strategy={horizontalListSortingStrategy}>
          <ol aria-label={t('workspaceAccess.mergeOrder')} className="flex gap-3 overflow-x-auto p-1 pb-2">
            {entries.map((entry, index) => (
              <MergeThumbnail key={entry.id} entry={entry} position={index + 1} count={entries.length} disabled={merging} />
            ))}
          </ol>
        </SortableContext>
      </DndContext>
      <div className="flex flex-wrap gap-x-6 gap-y-1 text-sm">
        <span>{t('productWorkspace.canvas.mergeCount', { count: entries.length })}</span>
        <span>{t('productWorkspace.canvas.mergeFinalWidth', { width: width > 0 ? width : '-' })}</span>
      </div>
      <fieldset className="flex flex-wrap items-center gap-x-4 gap-y-2">
        <legend className="mb-2 text-sm font-medium">{t('productWorkspace.canvas.mergeWidth')}</legend>
        {radio('max', t('productWorkspace.canvas.mergeWidthMax', { width: measured.max }))}
        {radio('min', t('productWorkspace.canvas.mergeWidthMin', { width: measured.min }))}
        {radio('custom', t('productWorkspace.canvas.mergeWidthCustom'))}
        <span className="inline-flex items-center gap-1.5 text-sm">
          <input
            type="number"
            min={1}
            inputMode="numeric"
            aria-label={t('workspaceAccess.mergeCustomWidth')}
            value={customText}
            disabled={mode !== 'custom' || merging}
            onChange={(event) => {
              customTouched.current = true
              setCustomText(event.target.value)
            }}
            className={`${inputClass} !w-28`}
          />
          px
        </span>
      </fieldset>
      <div className="flex justify-end gap-3">
        <button type="button" className={buttonClass} disabled={merging} onClick={onClose}>
          {t('productWorkspace.shared.cancel')}
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={merging || entries.length === 0 || width === 0}
          onClick={() => void confirm()}
        >
          {merging && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
          {merging ? t('productWorkspace.canvas.merging') : t('productWorkspace.shared.confirm')}
        </button>
      </div>
    </Dialog.Content>
  )
}

function MergeThumbnail({ entry, position, count, disabled }: { entry: Entry; position: number; count: number; disabled: boolean }) {
  const { t } = useTranslation()
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: entry.id,
    disabled,
  })
  return (
    <li
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={`w-32 shrink-0 ${isDragging ? 'z-10 opacity-80' : ''}`}
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        {...attributes}
        {...listeners}
        aria-label={t('workspaceAccess.mergeItemHandle', { name: entry.name, position, count })}
        className={`flex w-full cursor-grab touch-none flex-col gap-1 rounded-lg border border-[var(--line)] bg-[var(--bg)] p-2 text-left ${focusRing}`}
      >
        <span className="text-xs font-semibold text-[var(--muted)]">{position}</span>
        <img src={fileAddress(entry.path)} alt="" draggable={false} className="h-24 w-full rounded object-contain" />
        <span className="truncate text-xs" title={entry.name}>
          {entry.name}
        </span>
      </button>
    </li>
  )
}
