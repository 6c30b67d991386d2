// What the canvas draws for an item: a running or failed task's card, a
// stored crop, a video's cover, or the file itself through a fresh address
// so a file rewritten under the same name is loaded again.

import { freshFileAddress } from '../../shared/commands/bridge'
import { isPlaceholderPath, isVideoPath, snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { escapeXml, failedCardUrl, pendingCardUrl } from './placeholderCard'

export interface DisplayedItem {
  assetPath: string
  assetName?: string
  coverDataUrl?: string
  cropDataUrl?: string
  generating?: { typeLabel?: string; status?: string } | null
}

const blank = (value: string | undefined) => (value ?? '').trim() === ''

// Addresses the web view can load as they are.
export const isLoadableAddress = (address: string) => /^(https?|asset):/i.test(address.trim())

export function displayAddress(item: DisplayedItem): string {
  if (isPlaceholderPath(item.assetPath)) {
    const label = item.generating?.typeLabel || item.assetName
    return item.generating?.status === 'failed' ? failedCardUrl(label) : pendingCardUrl(label)
  }
  if (!blank(item.cropDataUrl)) return item.cropDataUrl as string
  if (isVideoPath(item.assetPath)) {
    if (!blank(item.coverDataUrl)) return item.coverDataUrl as string
    if (isLoadableAddress(item.assetPath)) return item.assetPath
    try {
      return freshFileAddress(item.assetPath)
    } catch {
      return videoCardUrl(snapshotFileName(item.assetPath))
    }
  }
  if (isLoadableAddress(item.assetPath)) return item.assetPath
  return freshFileAddress(item.assetPath)
}

export const VIDEO_CARD_WIDTH = 640
export const VIDEO_CARD_HEIGHT = 360

// Stands for a video whose file cannot be addressed: a dark card with a
// play triangle and the file name.
export function videoCardUrl(fileName: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${VIDEO_CARD_WIDTH}" height="${VIDEO_CARD_HEIGHT}" viewBox="0 0 640 360">` +
    '<rect width="640" height="360" rx="16" fill="#111827"/>' +
    '<circle cx="320" cy="160" r="44" fill="rgba(17,24,39,0.72)" stroke="rgba(226,232,240,0.95)" stroke-width="2"/>' +
    '<path d="M306 138 L342 160 L306 182 Z" fill="#e2e8f0"/>' +
    `<text x="320" y="260" fill="#e2e8f0" font-family="sans-serif" font-size="22" text-anchor="middle">${escapeXml(fileName)}</text>` +
    '</svg>'
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`
}
