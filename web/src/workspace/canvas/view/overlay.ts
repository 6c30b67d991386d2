// Where the page's controls over the canvas go: the selection's box and
// size label, each video's play button, each card's failure link, and the
// tools' view of the selection, all in screen pixels of the canvas area.

import type { SelectedItem } from '../../tools/SelectionToolbar'
import { boundingBox, type Rect, type Size } from '../scene/geometry'
import { itemFrame, selectedItems, toScreen, type Scene } from '../scene/scene'

export interface VideoFrame {
  id: number
  path: string
  frame: Rect
}

export interface PlaceholderFrame {
  id: number
  frame: Rect
  failed: boolean
}

// A selected item as the tools over the canvas see it.
export interface SelectedEntry extends SelectedItem {
  id: number
  natural: Size | null
}

export interface Overlay {
  selection: Rect | null
  primaryNatural: Size | null
  single: boolean
  selected: SelectedEntry[]
  videos: VideoFrame[]
  placeholders: PlaceholderFrame[]
  // The canvas area's box in the window, for the tool panels.
  canvasBox: Rect
}

export const EMPTY_OVERLAY: Overlay = {
  selection: null,
  primaryNatural: null,
  single: false,
  selected: [],
  videos: [],
  placeholders: [],
  canvasBox: { x: 0, y: 0, width: 0, height: 0 },
}

export function overlayOf(scene: Scene, canvasBox: Rect): Overlay {
  const screen = (rect: Rect) => toScreen(scene.view, rect)
  const selected = selectedItems(scene)
  const box = boundingBox(selected.map(itemFrame))
  const primary = selected.at(-1)
  return {
    selection: box ? screen(box) : null,
    primaryNatural: selected.length === 1 && primary ? primary.natural : null,
    single: selected.length === 1,
    selected: selected.map((item) => {
      const frame = itemFrame(item)
      return {
        id: item.id,
        path: item.assetPath,
        kind: item.mediaType,
        placeholder: !!item.generating,
        frame,
        screenFrame: screen(frame),
        natural: item.natural,
      }
    }),
    videos: scene.items
      .filter((item) => item.mediaType === 'video' && !item.generating && item.shown)
      .map((item) => ({ id: item.id, path: item.assetPath, frame: screen(itemFrame(item)) })),
    placeholders: scene.items
      .filter((item) => item.generating)
      .map((item) => ({ id: item.id, frame: screen(itemFrame(item)), failed: item.generating?.status === 'failed' })),
    canvasBox,
  }
}
