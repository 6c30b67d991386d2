import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import { useMemo } from 'react'
import { useTranslation } from 'react-i18next'
import { freshFileAddress } from '../../shared/commands/bridge'
import { focusRing } from '../form/styles'

export interface PreviewTarget {
  name: string
  imagePath: string
}

interface Props {
  preview: PreviewTarget | null
  // The title when the item has no name.
  fallbackTitle: string
  onClose: () => void
}

// A generated picture at full size. Regenerating writes the same file name
// again, so the address carries the time of opening and is never served
// from the cache.
export function ImagePreviewDialog({ preview, fallbackTitle, onClose }: Props) {
  const { t } = useTranslation()
  const address = useMemo(() => (preview ? freshFileAddress(preview.imagePath) : ''), [preview])
  const title = preview && preview.name.trim() !== '' ? preview.name : fallbackTitle
  return (
    <Dialog.Root open={preview !== null} onOpenChange={(open) => (open ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/60" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[90vh] w-[min(960px,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center justify-between gap-4">
            <Dialog.Title className="truncate text-base font-semibold">{title}</Dialog.Title>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={16} aria-hidden />
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto rounded-lg bg-black/5">
            {address !== '' ? <img src={address} alt={title} className="max-h-[78vh] max-w-full object-contain" /> : null}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
