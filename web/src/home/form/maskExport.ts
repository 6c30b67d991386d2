// The mask of a brush field as a file: the source image's natural size,
// black, with the strokes painted white, as a JPEG in the ".tmp" folder
// beside the source.
import { fileAddress } from '../../shared/commands/bridge'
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

export function maskPathFor(sourceImage: string, nowMs: number): string {
  const stem = stemOf(sourceImage).trim()
  const name = `${safeNameComponent(stem === '' ? 'model' : stem)}_mask_${nowMs}.jpg`
  return joinPath(temporaryFolderOf(folderOf(sourceImage)), name)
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

// The written mask's path; undefined when there is nothing to paint or the
// image cannot be read.
export async function exportMask(sourceImage: string, strokes: MaskStroke[]): Promise<string | undefined> {
  const painted = strokes.filter((stroke) => stroke.points.length >= 2)
  if (painted.length === 0) return undefined
  const image = await loadImage(fileAddress(sourceImage))
  if (!image || image.naturalWidth === 0 || image.naturalHeight === 0) return undefined
  const width = image.naturalWidth
  const height = image.naturalHeight
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d')
  if (!context) return undefined
  context.fillStyle = '#000000'
  context.fillRect(0, 0, width, height)
  context.strokeStyle = '#ffffff'
  drawStrokes(context, painted, width, height)
  const bytes = await jpegBytes(canvas)
  if (!bytes) return undefined
  const path = maskPathFor(sourceImage, Date.now())
  await saveBinaryFile(path, bytes)
  return path
}
