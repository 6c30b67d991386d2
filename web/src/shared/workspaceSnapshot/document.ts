// The document that keeps a product's canvas: its view and the media placed
// on it. The native side stores the text unchanged and rewrites it itself
// when cloud results arrive, so every change reads, changes and writes the
// whole text, and unknown keys pass through untouched.

export const PLACEHOLDER_PREFIX = 'generating://'

export const MIN_ZOOM = 0.01
export const MAX_ZOOM = 8

export interface GeneratingRecord {
  parentTaskId: string
  childTaskId: string
  typeLabel: string
  status: 'pending' | 'failed'
  [key: string]: unknown
}

export interface WorkspaceItem {
  assetPath: string
  assetName?: string
  mediaType?: 'image' | 'video'
  coverDataUrl?: string
  cropDataUrl?: string
  centered?: boolean
  x?: number
  y?: number
  scaleX?: number
  scaleY?: number
  generating?: GeneratingRecord
  [key: string]: unknown
}

export interface WorkspaceSnapshot {
  zoomScale: number
  viewOffsetX?: number
  viewOffsetY?: number
  items: WorkspaceItem[]
  [key: string]: unknown
}

// How two paths are compared for "the same file": separators, the Windows
// long-path prefix and letter case do not matter.
export function assetPathKey(path: string): string {
  let key = path.trim().replace(/\\/g, '/')
  if (key.startsWith('//?/UNC/')) key = `//${key.slice('//?/UNC/'.length)}`
  else if (key.startsWith('//?/')) key = key.slice('//?/'.length)
  return key.toLowerCase()
}

export function isPlaceholderPath(path: unknown): boolean {
  return typeof path === 'string' && path.startsWith(PLACEHOLDER_PREFIX)
}

export function placeholderPath(childTaskId: string): string {
  return PLACEHOLDER_PREFIX + childTaskId
}

export function snapshotFileName(path: string): string {
  const slashed = path.replace(/\\/g, '/')
  return slashed.slice(slashed.lastIndexOf('/') + 1)
}

const VIDEO_EXTENSION = /\.(mp4|mov|webm|mkv|m4v)$/i

export function isVideoPath(path: string): boolean {
  return VIDEO_EXTENSION.test(path.trim())
}

// The path of an item as stored, or '' for an item that is not an object or
// has no text path: such an item holds no file.
export function itemPath(item: unknown): string {
  if (item === null || typeof item !== 'object') return ''
  const path = (item as { assetPath?: unknown }).assetPath
  return typeof path === 'string' ? path : ''
}

// Empty text is an empty document; malformed JSON is the caller's to handle.
// A text that parses to something other than an object cannot carry items
// and is refused the same way.
export function parseWorkspaceSnapshot(text: string | null | undefined): WorkspaceSnapshot {
  if (text === null || text === undefined || text.trim() === '') return { zoomScale: 1, items: [] }
  const parsed: unknown = JSON.parse(text)
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new SyntaxError('workspace snapshot is not a JSON object')
  }
  const snapshot = parsed as WorkspaceSnapshot
  return Array.isArray(snapshot.items) ? snapshot : { ...snapshot, items: [] }
}

// Like parseWorkspaceSnapshot, but a text that does not parse counts as an
// empty document: for readers that must go on whatever is stored.
export function parseWorkspaceSnapshotOrEmpty(text: string | null | undefined): WorkspaceSnapshot {
  try {
    return parseWorkspaceSnapshot(text)
  } catch {
    return { zoomScale: 1, items: [] }
  }
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom))
}

export interface SnapshotView {
  zoom: number
  offsetX: number
  offsetY: number
}

// The view as the canvas applies it: a zoom that is a number is clamped into
// range, anything else is 1; offsets that are not finite numbers are 0.
export function readSnapshotView(snapshot: Pick<WorkspaceSnapshot, 'zoomScale' | 'viewOffsetX' | 'viewOffsetY'>): SnapshotView {
  const zoom = snapshot.zoomScale
  return {
    zoom: typeof zoom === 'number' && !Number.isNaN(zoom) ? clampZoom(zoom) : 1,
    offsetX: finiteOr(snapshot.viewOffsetX, 0),
    offsetY: finiteOr(snapshot.viewOffsetY, 0),
  }
}

export interface ReadItem {
  assetPath: string
  assetName: string
  mediaType: 'image' | 'video'
  coverDataUrl: string
  cropDataUrl: string
  centered: boolean
  x: number
  y: number
  scaleX: number
  scaleY: number
  generating: GeneratingRecord | null
}

function nonBlankText(value: unknown): string {
  return typeof value === 'string' && value.trim() !== '' ? value : ''
}

function readGenerating(value: unknown): GeneratingRecord | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null
  const record = value as Record<string, unknown>
  const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '')
  return {
    parentTaskId: text('parentTaskId'),
    childTaskId: text('childTaskId'),
    typeLabel: text('typeLabel'),
    status: record.status === 'failed' ? 'failed' : 'pending',
  }
}

// One item as the canvas places it: missing positions are 0, missing scales
// 1, a missing name is the file name, and a file with a video extension is a
// video whatever its stored kind says.
export function readSnapshotItem(item: unknown): ReadItem {
  const fields = (item !== null && typeof item === 'object' ? item : {}) as Record<string, unknown>
  const assetPath = itemPath(item)
  const placeholder = isPlaceholderPath(assetPath)
  return {
    assetPath,
    assetName: nonBlankText(fields.assetName) || snapshotFileName(assetPath),
    mediaType: !placeholder && isVideoPath(assetPath) ? 'video' : fields.mediaType === 'video' ? 'video' : 'image',
    coverDataUrl: nonBlankText(fields.coverDataUrl),
    cropDataUrl: nonBlankText(fields.cropDataUrl),
    centered: fields.centered === true,
    x: finiteOr(fields.x, 0),
    y: finiteOr(fields.y, 0),
    scaleX: finiteOr(fields.scaleX, 1),
    scaleY: finiteOr(fields.scaleY, 1),
    generating: readGenerating(fields.generating),
  }
}

// A stored document is worth loading only when it holds at least one item
// with a path; anything else (no items, items that are not objects, every
// path blank) opens like a product without a document.
export function isUsableSnapshot(snapshot: WorkspaceSnapshot): boolean {
  return snapshot.items.some((item) => itemPath(item).trim() !== '')
}
