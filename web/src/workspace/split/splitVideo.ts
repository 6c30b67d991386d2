// Cutting a canvas video into fifteen-second pieces: the page reads the
// video's length itself first (the native split would accept any length),
// then the native side writes the pieces and each is imported in turn.

import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { splitVideoInto15sSegments } from '../../shared/commands/files'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { WORKSPACE_TIMINGS } from '../timings'
import { probeVideo } from '../dialogs/shared/videoProbe'

// Only videos longer than one piece and at most three minutes are cut.
export const MIN_SPLIT_DURATION_SEC = 15
export const MAX_SPLIT_DURATION_SEC = 180

export const isSplittableDuration = (durationSec: number) =>
  durationSec > MIN_SPLIT_DURATION_SEC && durationSec <= MAX_SPLIT_DURATION_SEC

export type SegmentImport = { ok: true } | { ok: false; reason: string }

export interface SplitVideoRequest {
  sourcePath: string
  productDir: string
  // The canvas's import of one file; the pieces are imported one at a time
  // so they take their free slots in order.
  importAsset: (path: string) => Promise<SegmentImport>
}

export type SplitOutcome =
  | { kind: 'refused' }
  | { kind: 'failed' }
  | { kind: 'split'; added: number; total: number }

export async function splitVideo({ sourcePath, productDir, importAsset }: SplitVideoRequest): Promise<SplitOutcome> {
  if (sourcePath.trim() === '') {
    toast.error(translate('productWorkspace.canvas.assetNotFound'))
    return { kind: 'refused' }
  }
  const folder = productDir.trim()
  if (folder === '') {
    toast.error(translate('productWorkspace.canvas.invalidProductDirSplit'))
    return { kind: 'refused' }
  }
  // Every later notice takes this one's place.
  const id = toast.loading(translate('productWorkspace.canvas.splittingVideo'))
  const long = { id, duration: WORKSPACE_TIMINGS.longNoticeMs }

  let segments
  try {
    const probe = await probeVideo(fileAddress(sourcePath))
    if (!isSplittableDuration(probe.durationSec)) throw new Error(translate('productWorkspace.canvas.videoDurationInvalid'))
    segments = await splitVideoInto15sSegments(
      sourcePath,
      folder,
      translate('productWorkspace.shared.videoSplit15sSegmentNameTemplate'),
    )
  } catch (failure) {
    toast.error(mapNativeError(failure, translate('productWorkspace.canvas.splitFailed')), long)
    return { kind: 'failed' }
  }

  let added = 0
  let firstFailure: string | null = null
  for (const segment of segments) {
    const result = await importAsset(segment.path)
    if (result.ok) added += 1
    else firstFailure ??= `${snapshotFileName(segment.path)}: ${result.reason}`
  }
  const total = segments.length
  if (added > 0 && added === total) {
    toast.success(translate('productWorkspace.canvas.splitSuccess', { count: added }), { id })
  } else if (added > 0) {
    toast.warning(translate('productWorkspace.canvas.splitPartial', { added, total }), { id })
    if (firstFailure) toast.error(firstFailure, { duration: WORKSPACE_TIMINGS.longNoticeMs })
  } else {
    toast.error(firstFailure ?? translate('productWorkspace.canvas.splitAddFailed'), long)
  }
  return { kind: 'split', added, total }
}
