import * as Dialog from '@radix-ui/react-dialog'
import { ChevronLeft, ChevronRight, X } from 'lucide-react'
import type { KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { fileAddress } from '../../shared/commands/bridge'
import { focusRing } from '../form/styles'

interface Props {
  name: string
  pictures: string[]
  // The picture shown (0-based), or null when closed.
  index: number | null
  onIndexChange: (index: number | null) => void
}

// Keeps an index inside the pictures, for the one asked for on opening.
export function clampPictureIndex(index: number, count: number): number {
  if (count <= 0) return 0
  return Math.min(Math.max(0, Math.trunc(index)), count - 1)
}

// One step with wrap-around: past the last picture is the first.
export function stepPictureIndex(index: number, step: number, count: number): number {
  if (count <= 0) return 0
  return (((index + step) % count) + count) % count
}

// One picture of an image set at a time, over its preview.
export function InspirationLightbox({ name, pictures, index, onIndexChange }: Props) {
  const { t } = useTranslation()
  const count = pictures.length
  const open = index !== null && count > 0
  const shown = open ? clampPictureIndex(index, count) : 0
  const move = (step: number) => onIndexChange(stepPictureIndex(shown, step, count))
  const onKeyDown = (event: KeyboardEvent) => {
    if (count < 2) return
    if (event.key === 'ArrowLeft') {
      event.preventDefault()
      move(-1)
    } else if (event.key === 'ArrowRight') {
      event.preventDefault()
      move(1)
    }
  }
  const arrowClass = `rounded-full bg-black/50 p-2 text-white hover:bg-black/70 ${focusRing}`
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onIndexChange(null))}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/80" />
        <Dialog.Content
          aria-describedby={undefined}
          onKeyDown={onKeyDown}
          className="fixed inset-4 z-[91] flex flex-col gap-3 text-white outline-none"
        >
          <header className="flex items-center justify-between gap-4">
            <Dialog.Title className="truncate text-base font-semibold">
              {t('inspirationPage.lightboxTitle', { name, index: shown + 1, count })}
            </Dialog.Title>
            <Dialog.Close className={`rounded-lg p-1 hover:bg-white/10 ${focusRing}`} aria-label={t('common.close')}>
              <X size={20} aria-hidden />
            </Dialog.Close>
          </header>
          <div className="relative flex min-h-0 flex-1 items-center justify-center">
            {open ? (
              <img
                src={fileAddress(pictures[shown])}
                alt={t('inspirationPage.imageIndex', { index: shown + 1 })}
                className="max-h-full max-w-full object-contain"
              />
            ) : null}
            {count > 1 ? (
              <>
                <button type="button" className={`absolute left-2 ${arrowClass}`} aria-label={t('inspirationPage.prevImage')} onClick={() => move(-1)}>
                  <ChevronLeft size={22} aria-hidden />
                </button>
                <button type="button" className={`absolute right-2 ${arrowClass}`} aria-label={t('inspirationPage.nextImage')} onClick={() => move(1)}>
                  <ChevronRight size={22} aria-hidden />
                </button>
              </>
            ) : null}
          </div>
          {count > 1 ? (
            <div role="group" aria-label={t('inspirationPage.imageSetNavAria')} className="flex justify-center gap-2">
              {pictures.map((picture, position) => (
                <button
                  key={`${position}-${picture}`}
                  type="button"
                  aria-label={t('inspirationPage.imageIndex', { index: position + 1 })}
                  aria-current={position === shown ? 'true' : undefined}
                  className={`size-2.5 rounded-full ${position === shown ? 'bg-white' : 'bg-white/40 hover:bg-white/70'} ${focusRing}`}
                  onClick={() => onIndexChange(position)}
                />
              ))}
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
