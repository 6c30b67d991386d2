import * as AlertDialog from '@radix-ui/react-alert-dialog'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass } from '../form/styles'
import type { GeneratedLibrary } from './generatedLibrary'
import { DANGER_BUTTON, DIALOG, OVERLAY } from './libraryStyles'

export interface DeleteTarget {
  id: string
  name: string
}

interface Props {
  library: GeneratedLibrary
  // The item as it was when the dialog was asked for; the list may be
  // reloaded underneath, but this is what gets deleted.
  target: DeleteTarget | null
  onClose: () => void
  onDeleted: () => void
}

export function DeleteGeneratedItemDialog({ library, target, onClose, onDeleted }: Props) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  // Taken before the first await, so a second press before the next render
  // sends nothing.
  const inFlight = useRef(false)

  const confirm = async () => {
    if (target === null || inFlight.current) return
    inFlight.current = true
    setBusy(true)
    try {
      await library.remove(target.id)
      toast.success(translate(library.deletedKey))
      onClose()
      onDeleted()
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate(`${library.texts}.deleteFailed`)))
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
          <AlertDialog.Title className="text-lg font-semibold">{t(`${library.texts}.confirmDeleteTitle`)}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm break-words text-[var(--muted)]">
            {t(`${library.texts}.confirmDeleteDesc`, { name: target?.name ?? '' })}
          </AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-3">
            <AlertDialog.Cancel className={buttonClass} disabled={busy}>
              {t('common.cancel')}
            </AlertDialog.Cancel>
            <button
              type="button"
              disabled={busy}
              onClick={() => void confirm()}
              className={DANGER_BUTTON}
            >
              {busy ? t(`${library.texts}.deleting`) : t(`${library.texts}.confirmDelete`)}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
