// The scene as the stored document and back. The text is what the product
// keeps, byte for byte: the view, then each item with a path in paint
// order, its optional keys only when they hold something.

import {
  isPlaceholderPath,
  readSnapshotItem,
  readSnapshotView,
  type WorkspaceItem,
  type WorkspaceSnapshot,
} from '../../../shared/workspaceSnapshot/document'
import type { Size } from './geometry'
import { addItem, clearScene, setView } from './changes'
import type { Scene } from './scene'

export function exportSnapshot(scene: Scene): string {
  const { x, y, zoom } = scene.view
  const items: WorkspaceItem[] = scene.items
    .filter((node) => node.assetPath.trim() !== '')
    .map((node) => {
      const item: WorkspaceItem = {
        assetPath: node.assetPath,
        assetName: node.assetName,
        mediaType: node.mediaType,
        x: node.x,
        y: node.y,
        scaleX: node.scaleX,
        scaleY: node.scaleY,
      }
      if (node.coverDataUrl) item.coverDataUrl = node.coverDataUrl
      if (node.cropDataUrl) item.cropDataUrl = node.cropDataUrl
      if (node.generating) item.generating = { ...node.generating }
      return item
    })
  const document: WorkspaceSnapshot = { zoomScale: zoom, viewOffsetX: x, viewOffsetY: y, items }
  return JSON.stringify(document)
}

// A stored document in place of whatever the scene held: its view, and its
// items that hold a path; only a task's own path keeps its card record.
export function importSnapshot(scene: Scene, document: WorkspaceSnapshot, element: Size): Scene {
  const { zoom, offsetX, offsetY } = readSnapshotView(document)
  let next = setView(clearScene(scene), { x: offsetX, y: offsetY, zoom })
  for (const raw of document.items) {
    const item = readSnapshotItem(raw)
    if (item.assetPath.trim() === '') continue
    const generating = isPlaceholderPath(item.assetPath) ? item.generating : null
    next = addItem(
      next,
      {
        sourcePath: item.assetPath,
        assetName: item.assetName,
        mediaType: item.mediaType,
        coverDataUrl: item.coverDataUrl,
        cropDataUrl: item.cropDataUrl,
        generating,
        center: item.centered,
        x: item.centered ? undefined : item.x,
        y: item.centered ? undefined : item.y,
        scaleX: item.scaleX,
        scaleY: item.scaleY,
      },
      element,
    ).scene
  }
  return next
}
