import * as AlertDialog from '@radix-ui/react-alert-dialog'
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { buttonClass } from '../../home/form/styles'
import { DANGER_BUTTON, DIALOG, OVERLAY } from '../../home/libraries/libraryStyles'

// What the user asked to delete, as it was when the dialog opened.
export interface DeleteRequest {
  count: number
  // Distinct local files among the items: what "Delete files too" removes.
  files: string[]
  nodes: readonly unknown[]
}

interface Props {
  request: DeleteRequest | null
  onClose: () => void
  onConfirm: (request: DeleteRequest, withFiles: boolean) => Promise<void>
}

// Removes the items from the canvas, or with their files; it cannot be
// closed while files are being deleted, and a second press sends nothing.
export function DeleteConfirmDialog({ request, onClose, onConfirm }: Props) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const running = useRef(false)
  const files = request?.files.length ?? 0

  const confirm = async (withFiles: boolean) => {
    if (!request || running.current) return
    running.current = true
    setBusy(true)
    try {
      await onConfirm(request, withFiles)
    } finally {
      running.current = false
      setBusy(false)
      onClose()
    }
  }

  const lead = t((request?.count ?? 0) > 1 ? 'productWorkspace.canvas.deleteMultiple' : 'productWorkspace.canvas.deleteSingle', {
    count: request?.count ?? 0,
  })
  const rest =
    files > 0
      ? `${files === 1 ? t('productWorkspace.canvas.deleteSyncFile') : t('productWorkspace.canvas.deleteSyncFiles', { count: files })}。${t('productWorkspace.canvas.deleteIrreversible')}`
      : t('productWorkspace.canvas.deleteCanvasOnly')

  return (
    <AlertDialog.Root
      open={request !== null}
      onOpenChange={(next) => {
        if (!next && !running.current) onClose()
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={OVERLAY} />
        <AlertDialog.Content className={DIALOG}>
          <AlertDialog.Title className="text-lg font-semibold">{t('productWorkspace.canvas.deleteConfirmTitle')}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm break-words text-[var(--muted)]">
            {lead} {rest}
          </AlertDialog.Description>
          <div className="mt-6 flex flex-wrap justify-end gap-3">
            <AlertDialog.Cancel className={buttonClass} disabled={busy}>
              {t('common.cancel')}
            </AlertDialog.Cancel>
            <button type="button" className={buttonClass} disabled={busy} onClick={() => void confirm(false)}>
              {t('productWorkspace.canvas.deleteElements')}
            </button>
            <button type="button" className={DANGER_BUTTON} disabled={busy || files === 0} onClick={() => void confirm(true)}>
              {busy ? t('productWorkspace.canvas.deleting') : t('productWorkspace.canvas.deleteSync')}
            </button>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
