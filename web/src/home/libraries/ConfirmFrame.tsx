import * as AlertDialog from '@radix-ui/react-alert-dialog'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { buttonClass } from '../form/styles'
import { DIALOG, OVERLAY } from './libraryStyles'

interface Props {
  open: boolean
  // Asked to close; ignored while the action runs.
  onClose: () => void
  running: () => boolean
  busy: boolean
  title: string
  description: string
  // The confirming buttons, after "Cancel".
  children: ReactNode
}

// A library's confirmation: title, text, "Cancel" and the caller's buttons.
export function ConfirmFrame({ open, onClose, running, busy, title, description, children }: Props) {
  const { t } = useTranslation()
  return (
    <AlertDialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !running()) onClose()
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Overlay className={OVERLAY} />
        <AlertDialog.Content className={DIALOG}>
          <AlertDialog.Title className="text-lg font-semibold">{title}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm break-words text-[var(--muted)]">{description}</AlertDialog.Description>
          <div className="mt-6 flex flex-wrap justify-end gap-3">
            <AlertDialog.Cancel className={buttonClass} disabled={busy}>
              {t('common.cancel')}
            </AlertDialog.Cancel>
            {children}
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
