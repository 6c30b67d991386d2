import { ReferenceSameStyleDialog } from './ReferenceSameStyleDialog'
import type { SameStyleDialogProps } from './sameStyleTypes'

// "Video same style": a video (an asset or an inspiration) as the reference
// of a cloud video task.
export function VideoSameStyleDialog(props: SameStyleDialogProps) {
  return <ReferenceSameStyleDialog {...props} kind="video" />
}
