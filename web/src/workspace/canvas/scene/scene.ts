// The product canvas's document as plain records: every picture, video and
// running task's card with its stored place and scale, the selection and
// the view. Nothing here knows React, Konva or the page: the view draws a
// scene and the shell stores it, and every rule is a function of a scene.

import type { GeneratingRecord } from '../../../shared/workspaceSnapshot/document'
import type { Point, Rect, Size, View } from './geometry'

// How an item finds its place once its picture has its real size: centred
// in the canvas area (a product's base image), where it was put, or at the
// first free place.
export type PlaceRule = { kind: 'centre' } | { kind: 'fixed'; at: Point } | { kind: 'free' }

export interface SceneItem {
  // Stable for the item's life: keys its drawing, its play button, its
  // player and the tools shown for it.
  readonly id: number
  readonly assetPath: string
  readonly assetName: string
  readonly mediaType: 'image' | 'video'
  readonly coverDataUrl: string
  readonly cropDataUrl: string
  readonly generating: GeneratingRecord | null
  readonly x: number
  readonly y: number
  readonly scaleX: number
  readonly scaleY: number
  // The drawn picture's size at scale 1: a stand-in square until it loaded.
  readonly width: number
  readonly height: number
  readonly loaded: boolean
  // A picture shows once it has loaded (or failed), so it never jumps from
  // a guessed place to its real one; a card shows at once.
  readonly shown: boolean
  // The file's own pixel size, once known.
  readonly natural: Size | null
  readonly place: PlaceRule
}

export interface Scene {
  // In paint order: later items are drawn over earlier ones.
  readonly items: readonly SceneItem[]
  // Item ids in the order they were selected: the last is the primary one.
  readonly selection: readonly number[]
  readonly view: View
  readonly nextId: number
}

// What storing a change takes: a save of its own kind, or none (a gesture
// is stored when it ends, not at each of its steps).
export type SaveKind = 'import' | 'interaction'

export interface SceneChange {
  readonly scene: Scene
  readonly save: SaveKind | null
}

export const UNLOADED_SIDE = 80

export const emptyScene = (): Scene => ({ items: [], selection: [], view: { x: 0, y: 0, zoom: 1 }, nextId: 1 })

export const itemFrame = (item: SceneItem): Rect => ({
  x: item.x,
  y: item.y,
  width: item.width * item.scaleX,
  height: item.height * item.scaleY,
})

export const itemById = (scene: Scene, id: number): SceneItem | undefined => scene.items.find((item) => item.id === id)

export function selectedItems(scene: Scene): SceneItem[] {
  if (scene.selection.length === 0) return []
  const byId = new Map(scene.items.map((item) => [item.id, item]))
  return scene.selection.map((id) => byId.get(id)).filter((item): item is SceneItem => item !== undefined)
}

export const primaryItem = (scene: Scene): SceneItem | undefined => selectedItems(scene).at(-1)

export const toScreen = (view: View, rect: Rect): Rect => ({
  x: view.x + rect.x * view.zoom,
  y: view.y + rect.y * view.zoom,
  width: rect.width * view.zoom,
  height: rect.height * view.zoom,
})

// Replaces one item by id; the scene is unchanged when the id is gone.
export function updateItem(scene: Scene, id: number, change: (item: SceneItem) => SceneItem): Scene {
  const index = scene.items.findIndex((item) => item.id === id)
  if (index < 0) return scene
  const items = [...scene.items]
  items[index] = change(items[index])
  return { ...scene, items }
}
