import * as Dialog from '@radix-ui/react-dialog'
import { useTranslation } from 'react-i18next'
import { openExternalLink } from '../shared/commands/composite'
import type { AppRelease } from '../shared/commands/types'
import { renderReleaseNotes } from './releaseNotes'
import { PRIMARY_BUTTON, SECONDARY_BUTTON } from './styles'

interface Props {
  release: AppRelease
  open: boolean
  // "Not now": closes the dialog and forgets the release.
  onDismiss: () => void
}

// Publication time as the release service writes it, whatever the language.
export function formatPublishedAt(publishedAt: string): string {
  const date = new Date(publishedAt)
  if (Number.isNaN(date.getTime())) return publishedAt
  return new Intl.DateTimeFormat('zh-CN', { dateStyle: 'short', timeStyle: 'short' }).format(date)
}

const openQuietly = (address: string) => void openExternalLink(address).catch(() => undefined)

export function AppUpdateDialog({ release, open, onDismiss }: Props) {
  const { t } = useTranslation()
  const forced = release.forceUpdate === true
  const notes = release.releaseNotesHtml?.trim() ? release.releaseNotesHtml : t('system.appUpdate.noReleaseNotes')
  const refuseWhenForced = (event: Event) => {
    if (forced) event.preventDefault()
  }
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !forced) onDismiss()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          // The user may be typing elsewhere; the dialog does not take the focus.
          onOpenAutoFocus={(event) => event.preventDefault()}
          onEscapeKeyDown={refuseWhenForced}
          onPointerDownOutside={refuseWhenForced}
          onInteractOutside={refuseWhenForced}
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[85vh] w-[92vw] max-w-[520px] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
        >
          <Dialog.Title className="text-lg font-semibold">
            {forced ? t('system.appUpdate.titleForce') : t('system.appUpdate.title')}
          </Dialog.Title>
          <Dialog.Description className="text-sm text-[var(--muted)]">
            {t('system.appUpdate.versionLabel', { version: release.version })}
            {release.publishedAt ? t('system.appUpdate.publishedAt', { date: formatPublishedAt(release.publishedAt) }) : ''}
          </Dialog.Description>
          <div className="release-notes overflow-y-auto text-sm leading-relaxed [&_h1]:font-semibold [&_h2]:font-semibold [&_h3]:font-semibold [&_ol]:list-decimal [&_ol]:pl-5 [&_p]:my-1 [&_ul]:list-disc [&_ul]:pl-5">
            {renderReleaseNotes(notes ?? '', openQuietly)}
          </div>
          <div className="flex justify-end gap-3">
            {!forced && (
              <button type="button" className={SECONDARY_BUTTON} onClick={onDismiss}>
                {t('system.appUpdate.later')}
              </button>
            )}
            <button
              type="button"
              className={PRIMARY_BUTTON}
              onClick={() => release.downloadUrl && openQuietly(release.downloadUrl)}
            >
              {t('system.appUpdate.download')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
