import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import { useRef } from 'react'
import { useTranslation } from 'react-i18next'
import { versionedFileAddress } from '../../shared/commands/bridge'
import { focusRing } from '../form/styles'
import { OVERLAY } from './libraryStyles'

export interface MediaPreview {
  name: string
  filePath: string
  kind: 'image' | 'video'
  // The record's `updatedAt`: the address changes only when the file does.
  version: number | string
}

interface Props {
  preview: MediaPreview | null
  onClose: () => void
}

// Plays an asset's video at once, with controls, or shows its picture.
export function AssetMediaDialog({ preview, onClose }: Props) {
  const { t } = useTranslation()
  const video = useRef<HTMLVideoElement>(null)
  const close = () => {
    video.current?.pause()
    onClose()
  }
  const fallbackTitle = preview?.kind === 'video' ? 'assetLibrary.videoPreviewTitle' : 'assetLibrary.imagePreviewTitle'
  const title = preview?.name.trim() ? preview.name : t(fallbackTitle)
  const address = preview ? versionedFileAddress(preview.filePath, preview.version) : ''
  return (
    <Dialog.Root
      open={preview !== null}
      onOpenChange={(open) => {
        if (!open) close()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(60rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center justify-between gap-3">
            <Dialog.Title className="truncate text-base font-semibold" title={title}>
              {title}
            </Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className={`rounded p-1 hover:bg-[var(--accent-soft)] ${focusRing}`}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg bg-black">
            {preview?.kind === 'video' ? (
              <video ref={video} src={address} controls autoPlay playsInline className="max-h-[75vh] max-w-full" />
            ) : (
              preview && <img src={address} alt={title} className="max-h-[75vh] max-w-full object-contain" />
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
