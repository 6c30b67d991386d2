import { ImagePlus, X } from 'lucide-react'
import { fileAddress } from '../../shared/commands/bridge'
import { focusRing } from './styles'

// The square a picture field shows: the chosen picture with its remove
// button, or the dashed button that picks one. Each field keeps its own size
// and labels.
type TileSize = 'size-20' | 'size-24' | 'size-28'

export function ChosenPicture({
  path,
  alt,
  size,
  removeLabel,
  onRemove,
}: {
  path: string
  alt: string
  size: TileSize
  removeLabel: string
  onRemove: () => void
}) {
  return (
    <div className={`relative ${size} overflow-hidden rounded-lg border border-[var(--line)]`}>
      <img src={fileAddress(path)} alt={alt} title={path} className="size-full object-cover" />
      <button
        type="button"
        className={`absolute top-1 right-1 rounded-full bg-black/60 p-1 text-white ${focusRing}`}
        aria-label={removeLabel}
        onClick={onRemove}
      >
        <X size={12} aria-hidden />
      </button>
    </div>
  )
}

export function AddPictureButton({
  label,
  size,
  iconSize,
  onPick,
}: {
  label: string
  size: TileSize
  iconSize: number
  onPick: () => void
}) {
  return (
    <button
      type="button"
      aria-label={label}
      className={`flex ${size} items-center justify-center rounded-lg border border-dashed border-[var(--line)] text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
      onClick={onPick}
    >
      <ImagePlus size={iconSize} aria-hidden />
    </button>
  )
}
