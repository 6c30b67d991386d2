// The inspiration catalog inside the workspace: a same-style task started
// here works on this product's image, writes into its folder and lands on
// its canvas.
import * as Dialog from '@radix-ui/react-dialog'
import { Loader2, X } from 'lucide-react'
import { Suspense, lazy } from 'react'
import { useTranslation } from 'react-i18next'
import type { SameStyleSession, SameStyleWorkspaceContext } from '../home/sameStyle/sameStyleTypes'
import type { ProductDefinition, ProductPointsRuleRow } from '../shared/commands/types'
import { FOCUS } from './styles'

const InspirationPage = lazy(async () => ({ default: (await import('../home/inspiration/InspirationPage')).InspirationPage }))

interface Props {
  open: boolean
  onOpenChange: (open: boolean) => void
  session: SameStyleSession
  imageSameStyleDefinition: ProductDefinition | null
  videoSameStyleDefinition: ProductDefinition | null
  pointsRules: ProductPointsRuleRow[]
  workspaceContext: SameStyleWorkspaceContext
}

export function InspirationDialog({ open, onOpenChange, session, imageSameStyleDefinition, videoSameStyleDefinition, pointsRules, workspaceContext }: Props) {
  const { t } = useTranslation()
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        {/* Below the catalog's own preview and same-style dialogs, which open over it. */}
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[61] flex h-[min(52rem,calc(100vh-2rem))] w-[min(80rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl border border-[var(--line)] bg-[var(--bg)] text-[var(--text)] shadow-2xl"
        >
          <div className="flex shrink-0 items-center justify-between border-b border-[var(--line)] px-5 py-3">
            <Dialog.Title className="text-base font-semibold">{t('inspirationPage.findInspiration')}</Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] ${FOCUS}`}>
              <X size={18} aria-hidden="true" />
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-hidden">
            <Suspense
              fallback={
                <div className="flex h-full items-center justify-center">
                  <Loader2 className="animate-spin" size={22} aria-hidden="true" />
                </div>
              }
            >
              <InspirationPage
                embedded
                accessToken={session.accessToken ?? undefined}
                session={session}
                imageSameStyleDefinition={imageSameStyleDefinition ?? undefined}
                videoSameStyleDefinition={videoSameStyleDefinition ?? undefined}
                pointsRules={pointsRules}
                workspaceContext={workspaceContext}
              />
            </Suspense>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
