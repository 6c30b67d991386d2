import * as Dialog from '@radix-ui/react-dialog'
import { Loader2, Plus, X } from 'lucide-react'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { updateLibraryProductSellingPoints } from '../shared/commands/library'
import type { LibraryProduct } from '../shared/commands/types'
import { mapNativeError } from '../shared/messages'
import { buttonClass, focusRing, inputClass, primaryButtonClass } from '../home/form/styles'
import { OVERLAY } from '../home/libraries/libraryStyles'

// The stored text keeps the points in one field, joined by the full-width semicolon.
export const SELLING_POINT_SEPARATOR = '；'
export const MAX_SELLING_POINT_ROWS = 30
export const MAX_SELLING_POINTS_LENGTH = 200

// One row per stored point, trimmed; an empty text still gives one row to type in.
export function sellingPointRows(text: string): string[] {
  if (text.trim() === '') return ['']
  return text.split(SELLING_POINT_SEPARATOR).map((point) => point.trim())
}

// Rows left empty are dropped, so no stored text holds an empty point.
export function joinSellingPoints(rows: readonly string[]): string {
  return rows
    .map((row) => row.trim())
    .filter((row) => row !== '')
    .join(SELLING_POINT_SEPARATOR)
}

export interface SellingPointsDialogProps {
  open: boolean
  product: LibraryProduct
  // The stored record the command returned replaces the page's.
  onProductChange: (product: LibraryProduct) => void
  onClose: () => void
}

export function SellingPointsDialog({ open, product, onProductChange, onClose }: SellingPointsDialogProps) {
  const busy = useRef(false)
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !busy.current) onClose()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {open && <SellingPointsContent product={product} onProductChange={onProductChange} onClose={onClose} busy={busy} />}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

interface Row {
  id: number
  text: string
}

interface ContentProps extends Omit<SellingPointsDialogProps, 'open'> {
  busy: { current: boolean }
}

// Mounted per opening, so each opening starts from the stored text.
function SellingPointsContent({ product, onProductChange, onClose, busy }: ContentProps) {
  const { t } = useTranslation()
  const nextId = useRef(0)
  const makeRow = (text: string): Row => ({ id: nextId.current++, text })
  const [rows, setRows] = useState<Row[]>(() => sellingPointRows(product.sellingPoints ?? '').map(makeRow))
  const [saving, setSaving] = useState(false)
  const full = rows.length >= MAX_SELLING_POINT_ROWS

  const setRowText = (id: number, text: string) => setRows((current) => current.map((row) => (row.id === id ? { ...row, text } : row)))
  const removeRow = (id: number) =>
    setRows((current) => {
      const left = current.filter((row) => row.id !== id)
      return left.length > 0 ? left : [makeRow('')]
    })
  const addRow = () => setRows((current) => (current.length >= MAX_SELLING_POINT_ROWS ? current : [...current, makeRow('')]))

  const save = async () => {
    if (busy.current) return
    const joined = joinSellingPoints(rows.map((row) => row.text))
    if ([...joined].length > MAX_SELLING_POINTS_LENGTH) {
      toast.error(t('productWorkspace.header.sellingPointsTooLong', { max: MAX_SELLING_POINTS_LENGTH }))
      return
    }
    if (joined === (product.sellingPoints ?? '')) {
      onClose()
      return
    }
    busy.current = true
    setSaving(true)
    try {
      const updated = await updateLibraryProductSellingPoints(product.id, joined)
      onProductChange(updated)
      toast.success(t('productWorkspace.page.sellingPointsUpdated'))
      busy.current = false
      onClose()
    } catch (failure) {
      toast.error(mapNativeError(failure, t('productWorkspace.page.sellingPointsSaveFailed')))
    } finally {
      busy.current = false
      setSaving(false)
    }
  }

  return (
    <Dialog.Content
      aria-describedby={undefined}
      className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
    >
      <Dialog.Title className="text-lg font-semibold">{t('productWorkspace.header.editSellingPoints')}</Dialog.Title>
      <ol className="flex flex-col gap-2 overflow-y-auto">
        {rows.map((row, index) => (
          <li key={row.id} className="flex items-center gap-2">
            <input
              type="text"
              value={row.text}
              disabled={saving}
              placeholder={t('productWorkspace.header.sellingPointPlaceholder', { index: index + 1 })}
              aria-label={t('productWorkspace.header.sellingPointPlaceholder', { index: index + 1 })}
              onChange={(event) => setRowText(row.id, event.target.value)}
              className={inputClass}
            />
            <button
              type="button"
              disabled={saving}
              aria-label={t('productWorkspace.header.deleteSellingPointAria', { index: index + 1 })}
              onClick={() => removeRow(row.id)}
              className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] disabled:opacity-50 ${focusRing}`}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ol>
      <div className="flex items-center gap-3">
        <button type="button" className={buttonClass} disabled={saving || full} onClick={addRow}>
          <Plus size={16} aria-hidden="true" />
          {t('productWorkspace.header.addSellingPoint')}
        </button>
        {full && <span className="text-xs text-[var(--muted)]">{t('productWorkspace.header.sellingPointsMaxRows', { max: MAX_SELLING_POINT_ROWS })}</span>}
      </div>
      <div className="flex justify-end gap-3">
        <button type="button" className={buttonClass} disabled={saving} onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className={primaryButtonClass} disabled={saving} onClick={() => void save()}>
          {saving && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
          {saving ? t('productWorkspace.header.saving') : t('common.save')}
        </button>
      </div>
    </Dialog.Content>
  )
}
