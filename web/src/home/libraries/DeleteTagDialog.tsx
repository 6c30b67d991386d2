import * as AlertDialog from '@radix-ui/react-alert-dialog'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { LibraryTag } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass } from '../form/styles'
import type { LibrarySection } from './LibraryContextMenu'
import { DANGER_BUTTON, DIALOG, OVERLAY } from './libraryStyles'

interface Props {
  section: LibrarySection
  // The tag as it was when the dialog was asked for.
  target: Pick<LibraryTag, 'id' | 'name'> | null
  onClose: () => void
  remove: (id: string) => Promise<void>
  onDeleted: (id: string) => void
}

export function DeleteTagDialog({ section, target, onClose, remove, onDeleted }: Props) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const inFlight = useRef(false)

  const confirm = async () => {
    if (target === null || inFlight.current) return
    inFlight.current = true
    setBusy(true)
    try {
      await remove(target.id)
      onDeleted(target.id)
      onClose()
      toast.success(translate(`${section}.tagDeleted`))
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate(`${section}.deleteTagFailed`)))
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
          <AlertDialog.Title className="text-lg font-semibold">{t(`${section}.deleteTagTitle`)}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm break-words text-[var(--muted)]">
            {t(`${section}.deleteTagConfirm`, { name: target?.name ?? '' })}
          </AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-3">
            <AlertDialog.Cancel className={buttonClass} disabled={busy}>
              {t('common.cancel')}
            </AlertDialog.Cancel>
            <button type="button" className={DANGER_BUTTON} disabled={busy} onClick={() => void confirm()}>
              {busy ? t(`${section}.deleting`) : t(`${section}.delete`)}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
