import { ReferenceSameStyleDialog } from './ReferenceSameStyleDialog'
import type { SameStyleDialogProps } from './sameStyleTypes'

// "Image same style": a picture (an asset or an inspiration) as the
// reference of a cloud image task.
export function ImageSameStyleDialog(props: SameStyleDialogProps) {
  return <ReferenceSameStyleDialog {...props} kind="image" />
}
