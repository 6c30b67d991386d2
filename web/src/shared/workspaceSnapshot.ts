// The document that keeps a product's canvas: its view and the media placed
// on it. The native side stores the text unchanged and rewrites it itself
// when cloud results arrive, so every change here reads, changes and writes
// the whole text, and unknown keys pass through untouched.

export const PLACEHOLDER_PREFIX = 'generating://'

export interface GeneratingRecord {
  parentTaskId: string
  childTaskId: string
  typeLabel: string
  status: 'pending' | 'failed'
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

export interface SnapshotFile {
  path: string
  label?: string
  mediaType?: string
}

// How two paths are compared for "the same file": separators, the Windows
// long-path prefix and letter case do not matter.
export function assetPathKey(path: string): string {
  let key = path.trim().replace(/\\/g, '/')
  if (key.startsWith('//?/UNC/')) key = `//${key.slice('//?/UNC/'.length)}`
  else if (key.startsWith('//?/')) key = key.slice('//?/'.length)
  return key.toLowerCase()
}

export function isPlaceholderPath(path: string): boolean {
  return path.startsWith(PLACEHOLDER_PREFIX)
}

const GRID_ORIGIN = 40
// A 640-unit placeholder and a 56-unit gap.
const GRID_CELL = 696

// Where the n-th appended item goes: two columns from the top left.
export function snapshotGridPosition(index: number): { x: number; y: number } {
  return { x: GRID_ORIGIN + (index % 2) * GRID_CELL, y: GRID_ORIGIN + Math.floor(index / 2) * GRID_CELL }
}

export function snapshotFileName(path: string): string {
  const slashed = path.replace(/\\/g, '/')
  return slashed.slice(slashed.lastIndexOf('/') + 1)
}

// Empty text is an empty document; malformed JSON is the caller's to handle.
export function parseWorkspaceSnapshot(text: string | null | undefined): WorkspaceSnapshot {
  if (text === null || text === undefined || text.trim() === '') return { zoomScale: 1, items: [] }
  const parsed: unknown = JSON.parse(text)
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new SyntaxError('workspace snapshot is not a JSON object')
  }
  const snapshot = parsed as WorkspaceSnapshot
  return Array.isArray(snapshot.items) ? snapshot : { ...snapshot, items: [] }
}

function isMediaItem(item: WorkspaceItem): boolean {
  return typeof item.assetPath === 'string' && !isPlaceholderPath(item.assetPath)
}

export function appendSnapshotAssets(text: string | null | undefined, files: SnapshotFile[]): string {
  const snapshot = parseWorkspaceSnapshot(text)
  const items = [...snapshot.items]
  for (const file of files) {
    const key = assetPathKey(file.path)
    const alreadyThere =
      key !== '' &&
      !isPlaceholderPath(file.path) &&
      items.some((item) => isMediaItem(item) && assetPathKey(item.assetPath) === key)
    if (alreadyThere) continue
    items.push({
      assetPath: file.path,
      assetName: file.label || snapshotFileName(file.path),
      mediaType: file.mediaType === 'video' ? 'video' : 'image',
      ...snapshotGridPosition(items.length),
      scaleX: 1,
      scaleY: 1,
    })
  }
  return JSON.stringify({ ...snapshot, items })
}

// Placeholders stay where they are; of the media items only the first of
// each file remains, and items without a path go.
export function dedupeSnapshotItems(text: string | null | undefined): string {
  const snapshot = parseWorkspaceSnapshot(text)
  const seen = new Set<string>()
  const items = snapshot.items.filter((item) => {
    const path = typeof item?.assetPath === 'string' ? item.assetPath : ''
    if (isPlaceholderPath(path)) return true
    const key = assetPathKey(path)
    if (key === '' || seen.has(key)) return false
    seen.add(key)
    return true
  })
  return JSON.stringify({ ...snapshot, items })
}

// The canvas of a product just created: its base image alone, centred when
// the canvas first opens.
export function baseImageSnapshot(baseImagePath: string): string {
  const document: WorkspaceSnapshot = {
    zoomScale: 1,
    items: [
      {
        assetPath: baseImagePath,
        assetName: snapshotFileName(baseImagePath),
        centered: true,
        x: 0,
        y: 0,
        scaleX: 1,
        scaleY: 1,
      },
    ],
  }
  return JSON.stringify(document)
}
