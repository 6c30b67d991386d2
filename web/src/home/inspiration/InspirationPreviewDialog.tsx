import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { fileAddress } from '../../shared/commands/bridge'
import { focusRing } from '../form/styles'

export interface InspirationPreview {
  name: string
  coverUrl: string
  mediaUrl: string
  kind: 'image' | 'video' | 'image_set'
  // The pictures of an image set.
  pictures: string[]
}

interface Props {
  preview: InspirationPreview | null
  onClose: () => void
  // Opens the lightbox at a picture of an image set (0-based).
  onEnlarge: (index: number) => void
}

// An inspiration item at full size: a video plays at once, an image set
// shows every picture, anything else its media as a picture. It stacks over
// the dialog that embeds the inspiration view.
export function InspirationPreviewDialog({ preview, onClose, onEnlarge }: Props) {
  const { t } = useTranslation()
  const title = preview?.name.trim() ? preview.name : t('mediaSourcePicker.preview')
  return (
    <Dialog.Root open={preview !== null} onOpenChange={(open) => (open ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/55" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[90vh] w-[min(960px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl bg-[var(--panel)] text-[var(--text)] shadow-2xl"
        >
          <header className="flex items-center justify-between gap-4 border-b border-[var(--line)] px-5 py-3">
            <Dialog.Title className="truncate text-base font-semibold">{title}</Dialog.Title>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </header>
          <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto bg-black/5 p-4">
            {preview?.kind === 'video' ? (
              <video
                src={fileAddress(preview.mediaUrl)}
                poster={preview.coverUrl ? fileAddress(preview.coverUrl) : undefined}
                controls
                autoPlay
                playsInline
                className="max-h-[75vh] max-w-full rounded-lg"
              />
            ) : preview?.kind === 'image_set' ? (
              <ul className="grid w-full grid-cols-2 gap-3 sm:grid-cols-3">
                {preview.pictures.map((picture, position) => (
                  <li key={`${position}-${picture}`} className="flex flex-col items-center gap-1">
                    <button
                      type="button"
                      aria-label={t('inspirationPage.enlargeImageAria', { index: position + 1 })}
                      className={`w-full overflow-hidden rounded-lg ${focusRing}`}
                      onClick={() => onEnlarge(position)}
                    >
                      <img src={fileAddress(picture)} alt="" className="aspect-square w-full object-cover" />
                    </button>
                    <span className="text-xs text-[var(--muted)]">{t('inspirationPage.imageIndex', { index: position + 1 })}</span>
                  </li>
                ))}
              </ul>
            ) : preview ? (
              <img src={fileAddress(preview.mediaUrl)} alt={title} className="max-h-[75vh] max-w-full rounded-lg object-contain" />
            ) : null}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
