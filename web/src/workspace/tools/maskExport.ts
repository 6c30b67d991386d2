// The brush tools' two file steps before a task: the painted strokes as a
// mask of the source's own pixel size in the product folder's ".tmp", and
// the source and mask padded to a square by the native side.

import { writeMask, type MaskStroke, type WrittenMask } from '../../home/form/maskExport'
import { squarePadInput } from '../../shared/commands/composite'
import { prepareBrushEditSquareAssets } from '../../shared/commands/files'
import type { BrushEditSquareAssets } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { Rect } from '../canvas/scene/geometry'
import { paintsSomething, strokeFraction, type BrushStroke } from './brushStrokes'
import type { Check } from './orderedChecks'

// The strokes as the mask painter takes them: sizes as fractions of the
// shorter side, so the mask scales them to the decoded image, not to the
// frame they were drawn on.
export function maskStrokesOf(strokes: readonly BrushStroke[], frame: Rect): MaskStroke[] {
  return strokes
    .filter(paintsSomething)
    .map((stroke) => ({ points: stroke.points.map((point) => ({ ...point })), size: strokeFraction(stroke.size, frame) }))
}

export type { WrittenMask }

export interface MaskRequest {
  sourcePath: string
  strokes: readonly BrushStroke[]
  // The image's frame on screen when the strokes are exported.
  frame: Rect
  productFolder: string
  label: string
  onMask: (mask: WrittenMask) => void
}

// Holds when a mask was written; it is handed on for the padding step.
export function maskExported({ sourcePath, strokes, frame, productFolder, label, onMask }: MaskRequest): Check['run'] {
  return async () => {
    const paintMaskFirst = translate('productWorkspace.canvas.paintMaskFirst')
    // A mask without a product folder would be written to the root's ".tmp".
    if (productFolder.trim() === '') return translate('productWorkspace.shared.invalidProductDirSave', { feature: label })
    let mask: WrittenMask | undefined
    try {
      mask = await writeMask(sourcePath, maskStrokesOf(strokes, frame), productFolder.trim())
    } catch (failure) {
      return mapNativeError(failure, paintMaskFirst)
    }
    if (!mask) return paintMaskFirst
    onMask(mask)
    return null
  }
}

// The native padding measured the mask it was given; another size means the
// two files would not line up, so the task is not sent.
export function paddingFitsMask(assets: BrushEditSquareAssets, mask: Pick<WrittenMask, 'width' | 'height'>): boolean {
  return (
    assets.paddedImagePath.trim() !== '' &&
    assets.paddedMaskPath.trim() !== '' &&
    assets.squarePad.originalWidth === mask.width &&
    assets.squarePad.originalHeight === mask.height
  )
}

// The task input's share of the padding.
export function paddedInput(sourcePath: string, assets: BrushEditSquareAssets) {
  return {
    image: assets.paddedImagePath,
    reference_image: assets.paddedMaskPath,
    source_image: sourcePath,
    square_pad: squarePadInput(assets.squarePad),
  }
}

export interface PaddingRequest {
  sourcePath: string
  // The mask the export step wrote.
  mask: () => WrittenMask | undefined
  productFolder: string
  onPadded: (assets: BrushEditSquareAssets) => void
}

export function squarePadded({ sourcePath, mask, productFolder, onPadded }: PaddingRequest): Check['run'] {
  return async () => {
    const paddingFailed = translate('productWorkspace.canvas.paddingFailed')
    const written = mask()
    if (!written) return paddingFailed
    let assets: BrushEditSquareAssets
    try {
      assets = await prepareBrushEditSquareAssets(sourcePath, written.path, productFolder.trim())
    } catch (failure) {
      return mapNativeError(failure, paddingFailed)
    }
    if (!assets || !assets.squarePad || !paddingFitsMask(assets, written)) return paddingFailed
    onPadded(assets)
    return null
  }
}
