// What a failure card offers: its task run again, and the help page that
// explains why generations fail.
import { toast } from 'sonner'
import { websiteUrl } from '../../shared/cloud/website'
import { openExternalLink } from '../../shared/commands/composite'
import { retryTask } from '../../shared/commands/tasks'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { RequeuedPlaceholder } from './placeholderDocument'
import type { TrackedTask } from './usePlaceholderTracker'

export interface FailedCard {
  parentTaskId: string
  childTaskId: string
  // The card's label; blank takes the generic one.
  typeLabel: string
}

export interface RegenerateHandlers {
  // Shows the card pending again with this record, and stores the document.
  requeue: (placeholder: RequeuedPlaceholder) => unknown
  // The page tracks the task again.
  onRetried: (entry: TrackedTask) => void
}

// Resolves true when the task was queued again.
export async function regeneratePlaceholder(card: FailedCard, { requeue, onRetried }: RegenerateHandlers): Promise<boolean> {
  try {
    await retryTask(card.childTaskId)
  } catch (failure) {
    toast.error(mapNativeError(failure, translate('productWorkspace.canvas.regenerateFailed')))
    return false
  }
  const typeLabel = card.typeLabel.trim() !== '' ? card.typeLabel : translate('productWorkspace.canvas.generateFallback')
  await requeue({ parentTaskId: card.parentTaskId, childTaskId: card.childTaskId, typeLabel })
  onRetried({ childTaskId: card.childTaskId, typeLabel })
  toast.success(translate('productWorkspace.canvas.regenerateQueued'))
  return true
}

export const FAILURE_HELP_PATH = '/help#fail'

export async function openFailureHelp(): Promise<void> {
  try {
    await openExternalLink(websiteUrl(FAILURE_HELP_PATH))
  } catch {
    toast.error(translate('productWorkspace.canvas.helpPageFailed'))
  }
}
