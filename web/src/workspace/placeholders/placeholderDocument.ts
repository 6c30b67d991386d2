// Task cards changed in the page's document text through the snapshot
// module, for a page that holds the document without a canvas showing it.
// The canvas offers the same operations on its nodes, which also refit the
// result into the card's rectangle once its picture has loaded.
import {
  appendSnapshotPlaceholders,
  completeSnapshotPlaceholder,
  failSnapshotPlaceholder,
  isPlaceholderPath,
  parseWorkspaceSnapshot,
  placeholderPath,
  readSnapshotView,
} from '../../shared/workspaceSnapshot'
import { placeholderPlacement, type Rect } from '../canvas/scene/geometry'
import type { PlaceholderOperations } from './usePlaceholderTracker'

export interface NewPlaceholder {
  parentTaskId: string
  childTaskId: string
  typeLabel: string
  // The rectangle of the item the task was started from, in canvas units.
  frame?: Rect | null
}

export interface RequeuedPlaceholder {
  parentTaskId: string
  childTaskId: string
  typeLabel: string
}

export interface DocumentPlaceholderOperations extends PlaceholderOperations {
  add(placeholder: NewPlaceholder): void
  // A failed card pending again after its task was re-queued.
  requeue(placeholder: RequeuedPlaceholder): void
}

export interface HeldDocument {
  read(): string
  // The page keeps the text and hands it to its saver.
  write(text: string): void
}

function change(document: HeldDocument, next: (text: string) => string) {
  const text = document.read()
  let changed: string
  try {
    changed = next(text)
  } catch {
    // A document that does not parse is left for the load to deal with.
    return
  }
  if (changed !== text) document.write(changed)
}

export function addPlaceholderToText(text: string, { parentTaskId, childTaskId, typeLabel, frame }: NewPlaceholder): string {
  const before = parseWorkspaceSnapshot(text)
  const placeholders = before.items.filter((item) => isPlaceholderPath(item?.assetPath)).length
  const appended = parseWorkspaceSnapshot(appendSnapshotPlaceholders(text, [{ parentTaskId, childTaskId, typeLabel }]))
  if (appended.items.length === before.items.length) return text
  const { zoom } = readSnapshotView(before)
  const { x, y, scale } = placeholderPlacement(frame, placeholders, zoom)
  const items = appended.items.map((item, index) =>
    index === appended.items.length - 1 ? { ...item, x, y, scaleX: scale, scaleY: scale } : item,
  )
  return JSON.stringify({ ...appended, items })
}

export function requeuePlaceholderInText(text: string, { parentTaskId, childTaskId, typeLabel }: RequeuedPlaceholder): string {
  const snapshot = parseWorkspaceSnapshot(text)
  const path = placeholderPath(childTaskId)
  let found = false
  const items = snapshot.items.map((item) => {
    if (item?.assetPath !== path) return item
    found = true
    return { ...item, generating: { ...item.generating, parentTaskId, childTaskId, typeLabel, status: 'pending' as const } }
  })
  return found ? JSON.stringify({ ...snapshot, items }) : text
}

export function documentPlaceholderOperations(document: HeldDocument): DocumentPlaceholderOperations {
  return {
    complete: (childTaskId, outputPath) => change(document, (text) => completeSnapshotPlaceholder(text, childTaskId, outputPath)),
    fail: (childTaskId) => change(document, (text) => failSnapshotPlaceholder(text, childTaskId)),
    add: (placeholder) => change(document, (text) => addPlaceholderToText(text, placeholder)),
    requeue: (placeholder) => change(document, (text) => requeuePlaceholderInText(text, placeholder)),
  }
}
