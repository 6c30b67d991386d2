import * as AlertDialog from '@radix-ui/react-alert-dialog'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass } from '../form/styles'
import { DANGER_BUTTON, DIALOG, OVERLAY } from './libraryStyles'

// What a delete dialog deletes: the item as it was when the dialog was asked
// for, whatever the list holds by the time the user confirms.
export interface DeleteTarget {
  id: string
  name: string
  // The item's folder or file on disk; blank when it has none.
  path: string
}

// Text keys of one library's delete dialog.
export interface TwoWayDeleteTexts {
  title: string
  keep: string
  withFiles: string
  deleting: string
  deleted: string
  deletedWithFiles: string
  failed: string
}

interface Props {
  target: DeleteTarget | null
  texts: TwoWayDeleteTexts
  description: string
  remove: (id: string, withFiles: boolean) => Promise<void>
  onClose: () => void
  onDeleted: () => void
}

// Deletes the record alone, or with what it keeps on disk (offered only when
// there is a path). A second press while the first is on its way sends
// nothing, and the dialog stays until the answer.
export function TwoWayDeleteDialog({ target, texts, description, remove, onClose, onDeleted }: Props) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const inFlight = useRef(false)
  const hasPath = (target?.path ?? '').trim() !== ''

  const confirm = async (withFiles: boolean) => {
    if (target === null || inFlight.current) return
    inFlight.current = true
    setBusy(true)
    try {
      await remove(target.id, withFiles)
      toast.success(translate(withFiles ? texts.deletedWithFiles : texts.deleted))
      onClose()
      onDeleted()
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate(texts.failed)))
    } finally {
      inFlight.current = false
      setBusy(false)
    }
  }

  return (
    <AlertDialog.Root
      open={target !== null}
      onOpenChange={(open) => {
        if (!open && !inFlight.current) onClose()
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={OVERLAY} />
        <AlertDialog.Content className={DIALOG}>
          <AlertDialog.Title className="text-lg font-semibold">{t(texts.title)}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm break-words text-[var(--muted)]">{description}</AlertDialog.Description>
          <div className="mt-6 flex flex-wrap justify-end gap-3">
            <AlertDialog.Cancel className={buttonClass} disabled={busy}>
              {t('common.cancel')}
            </AlertDialog.Cancel>
            <button type="button" className={buttonClass} disabled={busy} onClick={() => void confirm(false)}>
              {busy ? t(texts.deleting) : t(texts.keep)}
            </button>
            <button type="button" className={DANGER_BUTTON} disabled={busy || !hasPath} onClick={() => void confirm(true)}>
              {busy ? t(texts.deleting) : t(texts.withFiles)}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
