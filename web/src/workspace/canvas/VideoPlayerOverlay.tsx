import { useTranslation } from 'react-i18next'
import { fileAddress } from '../../shared/commands/bridge'
import { FOCUS } from '../styles'
import type { Rect } from './scene/geometry'

interface Props {
  path: string
  // The video node's rectangle on screen, inside the canvas area.
  frame: Rect
  onClose: () => void
}

// Plays a canvas video in place, over its node.
export function VideoPlayerOverlay({ path, frame, onClose }: Props) {
  const { t } = useTranslation()
  return (
    <div
      className="absolute z-10 overflow-hidden rounded-lg bg-black"
      style={{ left: frame.x, top: frame.y, width: frame.width, height: frame.height }}
      onPointerDown={(event) => event.stopPropagation()}
    >
      <video src={fileAddress(path)} controls autoPlay className="h-full w-full object-cover" />
      <button
        type="button"
        aria-label={t('productWorkspace.canvas.closeVideo')}
        title={t('productWorkspace.canvas.closeVideo')}
        onClick={onClose}
        className={`absolute top-2 right-2 flex h-7 w-7 items-center justify-center rounded-full bg-black/70 text-lg leading-none text-white hover:bg-black ${FOCUS}`}
      >
        ×
      </button>
    </div>
  )
}
