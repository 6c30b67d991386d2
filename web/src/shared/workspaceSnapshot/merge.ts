// When the open canvas's save finds that another writer stored a text since
// the canvas last read or stored one, the three are merged: base is that
// last text, ours the canvas's document and theirs what is stored now. The
// other writers only add results and placeholders or mark tasks failed; the
// user's view, positions, scales, order and deletions are ours and win.

import {
  assetPathKey,
  isPlaceholderPath,
  itemPath,
  parseWorkspaceSnapshot,
  parseWorkspaceSnapshotOrEmpty,
  PLACEHOLDER_PREFIX,
  type WorkspaceItem,
  type WorkspaceSnapshot,
} from './document'
import { snapshotChanges, type SnapshotPlaceholder } from './helpers'

export interface MergedSnapshot {
  text: string
  // Placeholders that only theirs held (a task the home page started): the
  // page tracks them as it tracks its own.
  addedPlaceholders: SnapshotPlaceholder[]
}

interface Task {
  childTaskId: string
  failed: boolean
  item: WorkspaceItem
}

// The task a placeholder item stands for, by its path or its record.
function taskOf(item: unknown): Task | null {
  const path = itemPath(item)
  const record = (item as { generating?: unknown } | null)?.generating
  const generating =
    record !== null && typeof record === 'object' && !Array.isArray(record) ? (record as Record<string, unknown>) : null
  const fromRecord = typeof generating?.childTaskId === 'string' ? generating.childTaskId : ''
  if (!isPlaceholderPath(path) && generating === null) return null
  const childTaskId = isPlaceholderPath(path) ? path.slice(PLACEHOLDER_PREFIX.length) : fromRecord
  return { childTaskId, failed: generating?.status === 'failed', item: item as WorkspaceItem }
}

function tasksOf(snapshot: WorkspaceSnapshot): Map<string, Task> {
  const tasks = new Map<string, Task>()
  for (const item of snapshot.items) {
    const task = taskOf(item)
    if (task !== null && !tasks.has(task.childTaskId)) tasks.set(task.childTaskId, task)
  }
  return tasks
}

function mediaKeysOf(snapshot: WorkspaceSnapshot): Set<string> {
  const keys = new Set<string>()
  for (const item of snapshot.items) {
    const path = itemPath(item)
    if (path.trim() !== '' && taskOf(item) === null) keys.add(assetPathKey(path))
  }
  return keys
}

const samePlace = (a: WorkspaceItem, b: WorkspaceItem) => a.x === b.x && a.y === b.y

const textOf = (value: unknown) => (typeof value === 'string' ? value : '')

export function mergeWorkspaceSnapshots(baseText: string, oursText: string, theirsText: string): MergedSnapshot {
  const base = parseWorkspaceSnapshotOrEmpty(baseText)
  const theirs = parseWorkspaceSnapshotOrEmpty(theirsText)
  let merged: WorkspaceSnapshot
  try {
    merged = parseWorkspaceSnapshot(oursText)
  } catch {
    // No document of ours to speak of: read as empty it would delete
    // everything, so what is stored stands.
    return { text: JSON.stringify(snapshotChanges.dedupe(theirs)), addedPlaceholders: [] }
  }

  const baseKeys = mediaKeysOf(base)
  const oursKeys = mediaKeysOf(merged)
  const baseTasks = tasksOf(base)
  const oursTasks = tasksOf(merged)
  const theirsTasks = tasksOf(theirs)
  // Base placeholders that theirs no longer holds: theirs completed them, and
  // a new file of theirs standing at one's place is its result.
  const completedByTheirs = [...baseTasks.values()].filter(
    (task) => !task.failed && !theirsTasks.has(task.childTaskId) && oursTasks.get(task.childTaskId)?.failed === false,
  )
  const addedPlaceholders: SnapshotPlaceholder[] = []

  for (const item of theirs.items) {
    const task = taskOf(item)
    if (task !== null) {
      const ours = oursTasks.get(task.childTaskId)
      if (task.failed && ours !== undefined && !ours.failed) {
        merged = snapshotChanges.failPlaceholder(merged, task.childTaskId)
      } else if (ours === undefined && !baseTasks.has(task.childTaskId) && task.childTaskId !== '') {
        const generating = (item.generating ?? {}) as Record<string, unknown>
        const placeholder = {
          parentTaskId: textOf(generating.parentTaskId),
          childTaskId: task.childTaskId,
          typeLabel: textOf(generating.typeLabel) || textOf(item.assetName),
        }
        const before = merged.items.length
        merged = snapshotChanges.appendPlaceholders(merged, [placeholder])
        if (merged.items.length > before) {
          if (task.failed) merged = snapshotChanges.failPlaceholder(merged, task.childTaskId)
          else addedPlaceholders.push(placeholder)
        }
      }
      continue
    }
    const path = itemPath(item)
    const key = assetPathKey(path)
    if (key === '' || baseKeys.has(key) || oursKeys.has(key)) continue
    const label = textOf(item.assetName) || undefined
    const at = completedByTheirs.findIndex((candidate) => samePlace(candidate.item, item))
    if (at >= 0) {
      const [completed] = completedByTheirs.splice(at, 1)
      merged = snapshotChanges.completePlaceholder(merged, completed.childTaskId, path, label)
    } else {
      merged = snapshotChanges.appendAssets(merged, [{ path, label, mediaType: textOf(item.mediaType) }])
    }
    oursKeys.add(key)
  }

  return { text: JSON.stringify(snapshotChanges.dedupe(merged)), addedPlaceholders }
}
