import { ArrowLeft, Lightbulb } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { versionedFileAddress } from '../shared/commands/bridge'
import { renameLibraryProduct } from '../shared/commands/library'
import type { LibraryProduct } from '../shared/commands/types'
import { translate } from '../shared/i18n'
import { mapNativeError } from '../shared/messages'
import { SellingPointsDialog } from './SellingPointsDialog'
import { FOCUS, TOOL_BUTTON } from './styles'

export const PRODUCT_NAME_MAX_LENGTH = 120

interface Props {
  product: LibraryProduct
  onBack: () => void
  onProductChange: (product: LibraryProduct) => void
  onFindInspiration: () => void
}

export function WorkspaceHeader({ product, onBack, onProductChange, onFindInspiration }: Props) {
  const { t } = useTranslation()
  const [editing, setEditing] = useState(false)
  const [editingPoints, setEditingPoints] = useState(false)
  const [draft, setDraft] = useState(product.name)
  const saving = useRef(false)
  // Escape ends the edit without saving; the blur it causes must not save.
  const cancelled = useRef(false)

  // While the input is closed it follows the product's name.
  useEffect(() => {
    if (!editing) setDraft(product.name)
  }, [editing, product.name])

  const save = async () => {
    if (cancelled.current) {
      cancelled.current = false
      return
    }
    if (saving.current) return
    const name = draft.trim()
    if (name === '') {
      toast.error(translate('productWorkspace.header.nameEmpty'))
      return
    }
    if (name === product.name) {
      setEditing(false)
      return
    }
    saving.current = true
    try {
      const renamed = await renameLibraryProduct(product.id, name)
      onProductChange(renamed)
      setEditing(false)
      toast.success(translate('productWorkspace.page.nameUpdated'))
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('productWorkspace.page.nameSaveFailed')))
    } finally {
      saving.current = false
    }
  }

  const thumbnail = product.baseImagePath.trim()
    ? versionedFileAddress(product.baseImagePath, String(product.updatedAt ?? ''))
    : ''

  return (
    <header className="flex h-14 shrink-0 items-center gap-3 border-b border-[var(--line)] bg-[var(--panel)] px-4">
      <button
        type="button"
        aria-label={t('productWorkspace.header.backHomeAria')}
        title={t('productWorkspace.header.backHomeAria')}
        onClick={onBack}
        className={`rounded-lg p-2 hover:bg-[var(--accent-soft)] ${FOCUS}`}
      >
        <ArrowLeft size={18} aria-hidden="true" />
      </button>
      {thumbnail && <img src={thumbnail} alt="" className="h-9 w-9 rounded object-cover" />}
      <div className="flex min-w-0 flex-col">
        {editing ? (
          <input
            autoFocus
            aria-label={t('productWorkspace.header.editNameTitle')}
            maxLength={PRODUCT_NAME_MAX_LENGTH}
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
            onBlur={() => void save()}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault()
                event.currentTarget.blur()
              } else if (event.key === 'Escape') {
                event.preventDefault()
                cancelled.current = true
                setDraft(product.name)
                setEditing(false)
              }
            }}
            className={`w-72 rounded border border-[var(--line)] bg-[var(--bg)] px-2 py-0.5 text-sm ${FOCUS}`}
          />
        ) : (
          <button
            type="button"
            title={t('productWorkspace.header.editNameTitle')}
            onClick={() => {
              cancelled.current = false
              setEditing(true)
            }}
            className={`truncate text-left text-sm font-semibold ${FOCUS}`}
          >
            {product.name}
          </button>
        )}
        <button
          type="button"
          title={t('productWorkspace.header.editSellingPointsTitle')}
          onClick={() => setEditingPoints(true)}
          className={`truncate text-left text-xs text-[var(--muted)] hover:text-[var(--text)] ${FOCUS}`}
        >
          {product.sellingPoints.trim() || t('productWorkspace.header.noSellingPoints')}
        </button>
      </div>
      <button type="button" className={`ml-auto ${TOOL_BUTTON}`} onClick={onFindInspiration}>
        <Lightbulb size={16} aria-hidden="true" />
        {t('productWorkspace.findInspiration')}
      </button>
      <SellingPointsDialog
        open={editingPoints}
        product={product}
        onProductChange={onProductChange}
        onClose={() => setEditingPoints(false)}
      />
    </header>
  )
}
