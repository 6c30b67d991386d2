import * as Tooltip from '@radix-ui/react-tooltip'
import { Images, Play, Sparkles } from 'lucide-react'
import { useId, type MouseEvent } from 'react'
import { useTranslation } from 'react-i18next'
import type { InspirationItem } from '../../shared/cloud/inspirations'
import { fileAddress } from '../../shared/commands/bridge'
import { focusRing } from '../form/styles'
import { LazyPicture } from '../libraries/LazyPicture'
import { isInspirationUsable, sameStyleTooltip } from './inspirationItems'

interface Props {
  item: InspirationItem
  onPreview: (item: InspirationItem) => void
  onSameStyle: (item: InspirationItem) => void
}

// One item of the masonry: its cover at its own height, its kind, and an
// overlay with the name and the same-style button. A press anywhere but on
// that button opens the preview.
export function InspirationCard({ item, onPreview, onSameStyle }: Props) {
  const { t } = useTranslation()
  const descriptionId = useId()
  const usable = isInspirationUsable(item)
  const tooltip = sameStyleTooltip(item)
  const name = typeof item.name === 'string' ? item.name : ''
  const cover = typeof item.coverUrl === 'string' ? item.coverUrl.trim() : ''
  const sameStyle = (event: MouseEvent) => {
    event.stopPropagation()
    if (usable) onSameStyle(item)
  }
  return (
    <article
      className="group relative mb-4 break-inside-avoid overflow-hidden rounded-xl border border-[var(--line)] bg-[var(--panel)] shadow-sm"
      onClick={() => onPreview(item)}
    >
      <button
        type="button"
        aria-label={name}
        className={`block w-full text-left ${focusRing}`}
        onClick={(event) => {
          event.stopPropagation()
          onPreview(item)
        }}
      >
        <LazyPicture src={cover === '' ? '' : fileAddress(cover)} alt={name} className="min-h-32 w-full" />
      </button>
      {item.mediaType === 'video' ? (
        <span className="pointer-events-none absolute top-2 left-2 rounded-full bg-black/60 p-1.5 text-white">
          <Play size={12} aria-hidden />
        </span>
      ) : null}
      {item.mediaType === 'image_set' ? (
        <span className="pointer-events-none absolute top-2 left-2 inline-flex items-center gap-1 rounded-full bg-black/60 px-2 py-0.5 text-xs text-white">
          <Images size={12} aria-hidden />
          {t('mediaSourcePicker.imageSet')}
        </span>
      ) : null}
      <div className="flex items-end justify-between gap-2 px-3 py-2">
        <div className="min-w-0">
          <p className="truncate text-sm font-medium" title={name}>
            {name}
          </p>
          {item.categoryName ? <p className="truncate text-xs text-[var(--muted)]">{item.categoryName}</p> : null}
        </div>
        <Tooltip.Root>
          <Tooltip.Trigger asChild>
            <span className="inline-flex shrink-0" onClick={(event) => event.stopPropagation()}>
              <button
                type="button"
                disabled={!usable}
                aria-describedby={usable ? undefined : descriptionId}
                className={`inline-flex items-center gap-1 rounded-lg bg-[var(--accent)] px-2.5 py-1 text-xs font-medium text-white hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-45 ${focusRing}`}
                onClick={sameStyle}
              >
                <Sparkles size={12} aria-hidden />
                {t('inspirationPage.sameStyle')}
              </button>
            </span>
          </Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content sideOffset={6} className="z-[130] max-w-xs rounded-md bg-black/85 px-2 py-1 text-xs text-white shadow">
              {tooltip}
            </Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
        <span id={descriptionId} hidden>
          {tooltip}
        </span>
      </div>
    </article>
  )
}
