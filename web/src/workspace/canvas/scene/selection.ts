// What the selection allows: the one picture the brush and the crop work
// on, what the item menu offers, what a delete takes, where a new task's
// cards go.

import { isPlaceholderPath } from '../../../shared/workspaceSnapshot/document'
import { boundingBox, type Rect } from './geometry'
import { itemFrame, selectedItems, type Scene, type SceneItem } from './scene'

// Exactly one selected item that is a file's picture, not a task's card.
export function singleImage(scene: Scene): SceneItem | null {
  const selected = selectedItems(scene)
  if (selected.length !== 1) return null
  const [item] = selected
  return item.mediaType === 'image' && !item.generating && item.assetPath.trim() !== '' ? item : null
}

export interface SelectionSummary {
  count: number
  // The primary item's kind.
  kind: 'image' | 'video' | 'pending' | 'failed'
  // Every selected item is a picture, none a task's card.
  allImages?: boolean
}

export function selectionSummary(scene: Scene): SelectionSummary {
  const selected = selectedItems(scene)
  const primary = selected.at(-1)
  if (!primary) return { count: 0, kind: 'image' }
  const kind = primary.generating ? (primary.generating.status === 'failed' ? 'failed' : 'pending') : primary.mediaType
  const allImages = selected.every((item) => item.mediaType === 'image' && !item.generating)
  return { count: selected.length, kind, allImages }
}

// A path of a file on this machine, which a delete may remove with its item.
export const isLocalFile = (path: string) => {
  const trimmed = path.trim()
  return trimmed !== '' && !isPlaceholderPath(trimmed) && !/^https?:\/\//i.test(trimmed) && !/^data:/i.test(trimmed)
}

export type DeletePlan =
  | { kind: 'nothing-selected' }
  // A running task's card cannot go while its task runs.
  | { kind: 'running-task' }
  | { kind: 'delete'; ids: number[]; files: string[] }

export function deletePlan(scene: Scene): DeletePlan {
  const selected = selectedItems(scene)
  if (selected.length === 0) return { kind: 'nothing-selected' }
  if (selected.some((item) => item.generating && item.generating.status !== 'failed')) return { kind: 'running-task' }
  const files = [...new Set(selected.map((item) => item.assetPath.trim()).filter(isLocalFile))]
  return { kind: 'delete', ids: selected.map((item) => item.id), files }
}

// Where the cards of a task started from the selection go: over the
// primary item.
export function frameForNewCards(scene: Scene): Rect | null {
  const selected = selectedItems(scene)
  const primary = selected.at(-1)
  if (primary) return itemFrame(primary)
  return boundingBox(selected.map(itemFrame))
}

export interface RunningCard {
  childTaskId: string
  typeLabel: string
  parentTaskId: string
}

export const runningCards = (scene: Scene): RunningCard[] =>
  scene.items
    .filter((item) => item.generating && item.generating.status !== 'failed')
    .map((item) => ({
      childTaskId: item.generating!.childTaskId,
      typeLabel: item.generating!.typeLabel,
      parentTaskId: item.generating!.parentTaskId,
    }))

export const hasCardFor = (scene: Scene, childTaskId: string) => scene.items.some((item) => item.generating?.childTaskId === childTaskId)
