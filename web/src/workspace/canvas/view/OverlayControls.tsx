// The page's controls drawn over the canvas for the scene as it stands:
// each card's failure link, the single selection's corner handles and size
// label, each video's play button.

import type { PointerEvent as ReactPointerEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { openFailureHelp } from '../../placeholders/placeholderActions'
import { PLACEHOLDER_SCREEN_SIDE, type Corner, type Rect } from '../scene/geometry'
import type { Overlay } from './overlay'

const CORNERS: Corner[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right']
export const PLAY_BUTTON_SIDE = 44

// The place of a square control over the middle of an item on screen.
const squareCentredOn = (frame: Rect, side: number) => ({
  width: side,
  height: side,
  left: frame.x + frame.width / 2 - side / 2,
  top: frame.y + frame.height / 2 - side / 2,
})

interface Props {
  overlay: Overlay
  // A crop or the brush has the picture: no corner handles.
  corners: boolean
  onCornerDown: (corner: Corner, event: ReactPointerEvent) => void
  onPlay: (id: number) => void
  onVideoPointerDown: (event: ReactPointerEvent, id: number) => void
}

export function OverlayControls({ overlay, corners, onCornerDown, onPlay, onVideoPointerDown }: Props) {
  const { t } = useTranslation()
  const { selection, primaryNatural, single, videos, placeholders } = overlay
  return (
    <>
      {placeholders.map((card) => (
        <div
          key={card.id}
          className="pointer-events-none absolute flex items-end justify-center pb-8"
          style={squareCentredOn(card.frame, PLACEHOLDER_SCREEN_SIDE)}
        >
          {card.failed && (
            <button
              type="button"
              onClick={() => void openFailureHelp()}
              className="pointer-events-auto rounded px-1 text-xs text-red-300 underline hover:text-red-200 focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
            >
              {t('productWorkspace.canvas.viewFailureReason')}
            </button>
          )}
        </div>
      ))}
      {selection && single && (
        <>
          {corners && CORNERS.map((corner) => (
            <div
              key={corner}
              aria-hidden="true"
              data-corner={corner}
              onPointerDown={(event) => onCornerDown(corner, event)}
              className="absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 cursor-nwse-resize rounded-full border-2 border-white bg-[#7c3aed]"
              style={{
                left: corner.endsWith('left') ? selection.x : selection.x + selection.width,
                top: corner.startsWith('top') ? selection.y : selection.y + selection.height,
              }}
            />
          ))}
          {primaryNatural && (
            <div
              className="pointer-events-none absolute rounded bg-black/70 px-1.5 py-0.5 text-xs text-white"
              style={{ left: selection.x, top: selection.y + selection.height + 8 }}
            >
              {`${primaryNatural.width} x ${primaryNatural.height}`}
            </div>
          )}
        </>
      )}
      {videos.map((video) => (
        <button
          key={video.id}
          type="button"
          aria-label={t('productWorkspace.canvas.playVideo')}
          title={t('productWorkspace.canvas.playVideo')}
          onClick={() => onPlay(video.id)}
          onPointerDown={(event) => onVideoPointerDown(event, video.id)}
          className="absolute flex items-center justify-center rounded-full bg-black/60 text-white hover:bg-black/80 focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
          style={squareCentredOn(video.frame, PLAY_BUTTON_SIDE)}
        >
          ▶
        </button>
      ))}
    </>
  )
}
