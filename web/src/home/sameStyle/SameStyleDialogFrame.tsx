import * as Dialog from '@radix-ui/react-dialog'
import { LoaderCircle, X } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { buttonClass, focusRing, primaryButtonClass } from '../form/styles'

interface Props {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  // Shown while the catalog has no product for the dialog.
  missingHint?: string
  formId: string
  estimate: string
  submitting: boolean
  canSubmit: boolean
  children: ReactNode
}

// The look the three same-style dialogs share. It stacks over an embedding
// dialog (the workspace's inspiration browser), and a running submission
// keeps it open: the person sees its outcome.
export function SameStyleDialogFrame(props: Props) {
  const { open, onOpenChange, title, missingHint, formId, estimate, submitting, canSubmit, children } = props
  const { t } = useTranslation()
  const change = (next: boolean) => {
    if (!next && submitting) return
    onOpenChange(next)
  }
  return (
    <Dialog.Root open={open} onOpenChange={change}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[70] bg-black/45" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[71] flex max-h-[90vh] w-[min(720px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl bg-[var(--panel)] text-[var(--text)] shadow-2xl"
        >
          <header className="flex items-center justify-between gap-4 border-b border-[var(--line)] px-6 py-4">
            <Dialog.Title className="truncate text-lg font-semibold">{title}</Dialog.Title>
            <Dialog.Close
              disabled={submitting}
              className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] disabled:opacity-50 ${focusRing}`}
              aria-label={t('common.close')}
            >
              <X size={18} aria-hidden />
            </Dialog.Close>
          </header>
          <div className="flex flex-col gap-4 overflow-y-auto px-6 py-4">
            {missingHint ? (
              <p role="status" className="rounded-lg bg-amber-500/10 px-3 py-2 text-sm text-amber-600">
                {missingHint}
              </p>
            ) : null}
            {children}
          </div>
          <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-[var(--line)] px-6 py-4">
            <p className="text-sm text-[var(--muted)]">{estimate}</p>
            <div className="flex items-center gap-2">
              <button type="button" className={buttonClass} disabled={submitting} onClick={() => onOpenChange(false)}>
                {t('common.cancel')}
              </button>
              <button type="submit" form={formId} className={primaryButtonClass} disabled={submitting || !canSubmit}>
                {submitting ? (
                  <>
                    <LoaderCircle size={16} className="animate-spin" aria-hidden />
                    {t('inspirationPage.submitting')}
                  </>
                ) : (
                  t('inspirationPage.createTask')
                )}
              </button>
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
