// The changes that writers other than the open canvas make to a product's
// document: files and task placeholders appended, placeholders completed or
// failed, duplicates dropped. Each works on a parsed document and returns a
// new one, leaving what it was given untouched, so a caller can keep the
// document it read and compare; the text forms parse, change and serialise.
// Every change skips what is already there, so applying one again to a text
// that already holds it changes nothing.

import {
  assetPathKey,
  isPlaceholderPath,
  isUsableSnapshot,
  isVideoPath,
  itemPath,
  parseWorkspaceSnapshot,
  placeholderPath,
  snapshotFileName,
  type GeneratingRecord,
  type WorkspaceItem,
  type WorkspaceSnapshot,
} from './document'

export interface SnapshotFile {
  path: string
  label?: string
  mediaType?: string
}

export interface SnapshotPlaceholder {
  parentTaskId: string
  childTaskId: string
  typeLabel: string
}

type Text = string | null | undefined

const GRID_ORIGIN = 40
// A 640-unit placeholder and a 56-unit gap.
const GRID_CELL = 696

// Where the n-th appended item goes: two columns from the top left.
export function snapshotGridPosition(index: number): { x: number; y: number } {
  return { x: GRID_ORIGIN + (index % 2) * GRID_CELL, y: GRID_ORIGIN + Math.floor(index / 2) * GRID_CELL }
}

function generatingOf(item: unknown): GeneratingRecord | null {
  if (item === null || typeof item !== 'object') return null
  const record = (item as { generating?: unknown }).generating
  return record !== null && typeof record === 'object' && !Array.isArray(record) ? (record as GeneratingRecord) : null
}

function isMediaItem(item: unknown): boolean {
  const path = itemPath(item)
  return path !== '' && !isPlaceholderPath(path)
}

// The keys of the files a document already shows.
function mediaKeys(items: readonly WorkspaceItem[]): Set<string> {
  const keys = new Set<string>()
  for (const item of items) if (isMediaItem(item)) keys.add(assetPathKey(itemPath(item)))
  return keys
}

function holdsTask(item: unknown, childTaskId: string): boolean {
  return itemPath(item) === placeholderPath(childTaskId) || generatingOf(item)?.childTaskId === childTaskId
}

function appendAssets(snapshot: WorkspaceSnapshot, files: readonly SnapshotFile[]): WorkspaceSnapshot {
  const items = [...snapshot.items]
  const present = mediaKeys(items)
  for (const file of files) {
    const key = assetPathKey(file.path)
    const placeholder = isPlaceholderPath(file.path)
    if (key !== '' && !placeholder && present.has(key)) continue
    items.push({
      assetPath: file.path,
      assetName: file.label || snapshotFileName(file.path),
      mediaType: file.mediaType === 'video' ? 'video' : 'image',
      ...snapshotGridPosition(items.length),
      scaleX: 1,
      scaleY: 1,
    })
    if (key !== '' && !placeholder) present.add(key)
  }
  return { ...snapshot, items }
}

function appendPlaceholders(snapshot: WorkspaceSnapshot, placeholders: readonly SnapshotPlaceholder[]): WorkspaceSnapshot {
  const items = [...snapshot.items]
  const tasks = new Set<string>()
  for (const item of items) {
    const path = itemPath(item)
    if (isPlaceholderPath(path)) tasks.add(path)
    const record = generatingOf(item)
    if (typeof record?.childTaskId === 'string') tasks.add(placeholderPath(record.childTaskId))
  }
  for (const { parentTaskId, childTaskId, typeLabel } of placeholders) {
    const path = placeholderPath(childTaskId)
    if (tasks.has(path)) continue
    items.push({
      assetPath: path,
      assetName: typeLabel,
      mediaType: 'image',
      ...snapshotGridPosition(items.length),
      scaleX: 1,
      scaleY: 1,
      generating: { parentTaskId, childTaskId, typeLabel, status: 'pending' },
    })
    tasks.add(path)
  }
  return { ...snapshot, items }
}

function placeholderIndex(items: readonly WorkspaceItem[], childTaskId: string): number {
  const path = placeholderPath(childTaskId)
  const byPath = items.findIndex((item) => itemPath(item) === path)
  return byPath >= 0 ? byPath : items.findIndex((item) => generatingOf(item)?.childTaskId === childTaskId)
}

function completePlaceholder(
  snapshot: WorkspaceSnapshot,
  childTaskId: string,
  outputPath: string,
  label?: string,
): WorkspaceSnapshot {
  const outputKey = assetPathKey(outputPath)
  // The output is already shown (a sync or an earlier pass placed it): the
  // placeholder goes rather than a second copy of the file.
  if (outputKey !== '' && mediaKeys(snapshot.items).has(outputKey)) {
    const index = snapshot.items.findIndex((item) => holdsTask(item, childTaskId))
    if (index < 0) return { ...snapshot }
    return { ...snapshot, items: snapshot.items.filter((_, at) => at !== index) }
  }
  const mediaType = isVideoPath(outputPath) ? 'video' : 'image'
  const index = placeholderIndex(snapshot.items, childTaskId)
  if (index < 0) return appendAssets(snapshot, [{ path: outputPath, label, mediaType }])
  const completed: WorkspaceItem = {
    ...snapshot.items[index],
    assetPath: outputPath,
    assetName: label || snapshotFileName(outputPath),
    mediaType,
  }
  delete completed.generating
  return { ...snapshot, items: snapshot.items.map((item, at) => (at === index ? completed : item)) }
}

// Only the placeholder at the task's own path is failed: a record that
// merely names the task is left as it is.
function failPlaceholder(snapshot: WorkspaceSnapshot, childTaskId: string): WorkspaceSnapshot {
  const path = placeholderPath(childTaskId)
  return {
    ...snapshot,
    items: snapshot.items.map((item) => {
      const record = generatingOf(item)
      if (record === null || itemPath(item) !== path) return item
      return { ...item, generating: { ...record, status: 'failed' } }
    }),
  }
}

// Placeholders stay where they are; of the media items only the first of
// each file remains, and items without a path go.
function dedupe(snapshot: WorkspaceSnapshot): WorkspaceSnapshot {
  const seen = new Set<string>()
  const items = snapshot.items.filter((item) => {
    const path = itemPath(item)
    if (isPlaceholderPath(path)) return true
    const key = assetPathKey(path)
    if (key === '' || seen.has(key)) return false
    seen.add(key)
    return true
  })
  return { ...snapshot, items }
}

// The same changes on parsed documents, for callers that hold one.
export const snapshotChanges = {
  appendAssets,
  appendPlaceholders,
  completePlaceholder,
  failPlaceholder,
  dedupe,
} as const

const serialise = (snapshot: WorkspaceSnapshot) => JSON.stringify(snapshot)

export function appendSnapshotAssets(text: Text, files: readonly SnapshotFile[]): string {
  return serialise(appendAssets(parseWorkspaceSnapshot(text), files))
}

export function appendSnapshotPlaceholders(text: Text, placeholders: readonly SnapshotPlaceholder[]): string {
  return serialise(appendPlaceholders(parseWorkspaceSnapshot(text), placeholders))
}

export function completeSnapshotPlaceholder(text: Text, childTaskId: string, outputPath: string, label?: string): string {
  return serialise(completePlaceholder(parseWorkspaceSnapshot(text), childTaskId, outputPath, label))
}

export function failSnapshotPlaceholder(text: Text, childTaskId: string): string {
  return serialise(failPlaceholder(parseWorkspaceSnapshot(text), childTaskId))
}

export function dedupeSnapshotItems(text: Text): string {
  return serialise(dedupe(parseWorkspaceSnapshot(text)))
}

// The document a canvas opens with, or null when the stored text is not
// worth loading (it does not parse or holds no item with a path): the
// product's base image is placed instead.
export function loadableSnapshot(text: Text): WorkspaceSnapshot | null {
  let snapshot: WorkspaceSnapshot
  try {
    snapshot = parseWorkspaceSnapshot(text)
  } catch {
    return null
  }
  return isUsableSnapshot(snapshot) ? dedupe(snapshot) : null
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
  return serialise(document)
}
