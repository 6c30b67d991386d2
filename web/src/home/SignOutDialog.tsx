import * as AlertDialog from '@radix-ui/react-alert-dialog'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'

interface Props {
  open: boolean
  onOpenChange: (open: boolean) => void
  onConfirm: () => void
}

// Signing out ends the cloud session on this device; it is asked once more.
export function SignOutDialog({ open, onOpenChange, onConfirm }: Props) {
  const { t } = useTranslation()
  return (
    <AlertDialog.Root open={open} onOpenChange={onOpenChange}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(28rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl">
          <AlertDialog.Title className="text-lg font-semibold">{t('auth.logoutTitle')}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm text-[var(--muted)]">
            {t('auth.logoutDescription')}
          </AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-3">
            <AlertDialog.Cancel
              className={`rounded-lg border border-[var(--line)] px-4 py-2 text-sm hover:border-[var(--accent)] ${FOCUS_RING}`}
            >
              {t('common.cancel')}
            </AlertDialog.Cancel>
            <AlertDialog.Action
              onClick={onConfirm}
              className={`rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:brightness-110 ${FOCUS_RING}`}
            >
              {t('auth.logoutConfirm')}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  )
}
