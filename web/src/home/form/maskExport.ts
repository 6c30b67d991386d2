// The mask of a brush drawing as a file: the source image's natural size,
// black, with the strokes painted white, as a JPEG in a ".tmp" folder
// (beside the source unless the caller names the folder).
import { freshFileAddress } from '../../shared/commands/bridge'
import { temporaryFolderOf } from '../../shared/commands/composite'
import { saveBinaryFile } from '../../shared/commands/files'
import { folderOf, joinPath, safeNameComponent, stemOf } from './pathParts'

export interface MaskPoint {
  x: number // 0..1 of the width
  y: number // 0..1 of the height
}

export interface MaskStroke {
  points: MaskPoint[]
  size: number // brush px over the viewport height
}

export const MASK_JPEG_QUALITY = 0.98
const FALLBACK_STROKE_SIZE = 0.02

export function strokeWidth(size: number, width: number, height: number): number {
  const fraction = Number.isFinite(size) ? size : FALLBACK_STROKE_SIZE
  return Math.max(1, fraction * Math.min(width, height))
}

// Draws strokes with round caps and joins on a context of the given size.
export function drawStrokes(context: CanvasRenderingContext2D, strokes: MaskStroke[], width: number, height: number) {
  context.lineCap = 'round'
  context.lineJoin = 'round'
  for (const stroke of strokes) {
    if (stroke.points.length < 2) continue
    context.lineWidth = strokeWidth(stroke.size, width, height)
    context.beginPath()
    stroke.points.forEach((point, index) => {
      const x = point.x * width
      const y = point.y * height
      if (index === 0) context.moveTo(x, y)
      else context.lineTo(x, y)
    })
    context.stroke()
  }
}

export function maskPathFor(sourceImage: string, nowMs: number, outputFolder = folderOf(sourceImage)): string {
  const stem = stemOf(sourceImage).trim()
  const name = `${safeNameComponent(stem === '' ? 'model' : stem)}_mask_${nowMs}.jpg`
  return joinPath(temporaryFolderOf(outputFolder), name)
}

function loadImage(address: string): Promise<HTMLImageElement | undefined> {
  return new Promise((resolve) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => resolve(undefined)
    image.src = address
  })
}

function jpegBytes(canvas: HTMLCanvasElement): Promise<number[] | undefined> {
  return new Promise((resolve) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) return resolve(undefined)
        void blob.arrayBuffer().then((buffer) => resolve(Array.from(new Uint8Array(buffer))))
      },
      'image/jpeg',
      MASK_JPEG_QUALITY,
    )
  })
}

// A black canvas of exactly this size. A web view that cannot back a canvas
// that large leaves it blank (or shrinks it) instead of failing; a mask of
// another size than the source would mark the wrong pixels, so such a
// canvas is refused: its far corner must read back opaque black.
function blackCanvas(width: number, height: number) {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  if (canvas.width !== width || canvas.height !== height) return undefined
  const context = canvas.getContext('2d')
  if (!context) return undefined
  context.fillStyle = '#000000'
  context.fillRect(0, 0, width, height)
  let corner: ArrayLike<number>
  try {
    corner = context.getImageData(width - 1, height - 1, 1, 1).data
  } catch {
    return undefined
  }
  if (corner[3] !== 255 || corner[0] !== 0) return undefined
  return { canvas, context }
}

export interface WrittenMask {
  path: string
  // The mask's pixel size: the decoded source's.
  width: number
  height: number
}

// The written mask; undefined when there is nothing to paint, the image
// cannot be read or has no size, or no canvas of its size can be made.
export async function writeMask(
  sourceImage: string,
  strokes: MaskStroke[],
  outputFolder = folderOf(sourceImage),
): Promise<WrittenMask | undefined> {
  const painted = strokes.filter((stroke) => stroke.points.length >= 2)
  if (painted.length === 0) return undefined
  // Decoded from the file as it is now, not a cached earlier version.
  const image = await loadImage(freshFileAddress(sourceImage))
  if (!image || image.naturalWidth === 0 || image.naturalHeight === 0) return undefined
  const width = image.naturalWidth
  const height = image.naturalHeight
  const surface = blackCanvas(width, height)
  if (!surface) return undefined
  surface.context.strokeStyle = '#ffffff'
  drawStrokes(surface.context, painted, width, height)
  const bytes = await jpegBytes(surface.canvas)
  if (!bytes) return undefined
  const path = maskPathFor(sourceImage, Date.now(), outputFolder)
  await saveBinaryFile(path, bytes)
  return { path, width, height }
}

// The written mask's path, beside the source.
export async function exportMask(sourceImage: string, strokes: MaskStroke[]): Promise<string | undefined> {
  return (await writeMask(sourceImage, strokes))?.path
}
