// The scene drawn with Konva: a Stage with one Layer, one root Group whose
// position and scale are the view, and one Image per item; and the
// pointer, wheel and key input on it turned into scene changes for the
// shell. This owns the Konva objects and the pictures they draw, nothing
// else: what a scene holds is the shell's.

import Konva from 'konva'
import { freshFileAddress } from '../../../shared/commands/bridge'
import { WORKSPACE_TIMINGS } from '../../timings'
import { displayAddress } from '../displayAddress'
import { marqueeRect, wheelPan, wheelZoom, type Corner, type CornerResizeStart, type Point, type Size } from '../scene/geometry'
import { measureNaturalSize } from '../naturalSize'
import { marqueeSelection, moveItem, moveSelection, needsMeasuring, resizeItem, resizeStart, setView } from '../scene/changes'
import { itemById, selectedItems, type Scene, type SceneItem } from '../scene/scene'
import { drawPicture, releasePictures, settlePicture, trackPicture, type PictureHolder } from './pictures'

export const SELECTED_STROKE = '#7c3aed'
const SELECTED_STROKE_WIDTH = 3
const HIT_ANCESTOR_LEVELS = 12

// What the view asks of the shell that holds the scene.
export interface SceneViewHost {
  scene(): Scene
  // An input step's scene: drawn and shown at once; stored when its gesture ends.
  change(next: Scene): void
  select(ids: readonly number[]): void
  refresh(): void
  // A gesture ended: the document is stored.
  save(): void
  panMode(): boolean
  requestDelete(): void
  pictureLoaded(id: number, picture: Size): void
  pictureFailed(id: number): void
  naturalMeasured(id: number, natural: Size | null): void
  // An item's drawing is gone, with any picture it still waited for.
  itemGone(id: number): void
}

interface DrawnItem extends PictureHolder {
  item: SceneItem
  selected: boolean
}

type Press =
  | { kind: 'pan'; pointer: Point; root: Point }
  | { kind: 'marquee'; from: Point; keep: number[] }
  | { kind: 'move'; pointer: Point; starts: Point[] }
  | { kind: 'drag'; id: number }

export class SceneView {
  private readonly stage: Konva.Stage
  private readonly root: Konva.Group
  private readonly marquee: Konva.Rect
  private readonly drawn = new Map<number, DrawnItem>()
  private readonly ids = new WeakMap<Konva.Node, number>()
  private order: number[] = []
  private drawnItems: Scene['items'] | null = null
  private drawnSelection: Scene['selection'] | null = null
  private press: Press | null = null
  private wheelTimer: ReturnType<typeof setTimeout> | null = null
  private readonly observer: ResizeObserver | null
  private readonly detach: (() => void)[] = []

  constructor(
    host: HTMLDivElement,
    private readonly container: HTMLDivElement,
    private readonly owner: SceneViewHost,
  ) {
    this.stage = new Konva.Stage({ container: host, width: container.clientWidth, height: container.clientHeight })
    const layer = new Konva.Layer()
    this.root = new Konva.Group({ x: 0, y: 0, scaleX: 1, scaleY: 1 })
    this.marquee = new Konva.Rect({ visible: false, stroke: SELECTED_STROKE, strokeWidth: 1, fill: 'rgba(124,58,237,0.12)', listening: false })
    layer.add(this.root)
    layer.add(this.marquee)
    this.stage.add(layer)

    this.observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => this.resize())
    this.observer?.observe(container)
    this.stage.on('pointerdown', (event) => this.pointerDown(event))
    this.stage.on('pointermove', () => this.pointerMove())
    this.listen(window, 'pointerup', () => this.release())
    this.listen(container, 'wheel', (event) => this.wheel(event as WheelEvent), { passive: false })
    this.listen(window, 'keydown', (event) => this.key(event as KeyboardEvent))
  }

  size(): Size {
    return { width: this.stage.width(), height: this.stage.height() }
  }

  // The Konva objects brought to the scene: the view's transform, the grid
  // behind, one image per item in paint order, the selection's outline.
  draw(scene: Scene) {
    const { x, y, zoom } = scene.view
    if (this.root.x() !== x || this.root.y() !== y) this.root.position({ x, y })
    if (this.root.scaleX() !== zoom || this.root.scaleY() !== zoom) this.root.scale({ x: zoom, y: zoom })
    this.container.style.setProperty('--workspace-grid-minor-size', `${20 * zoom}px`)
    this.container.style.setProperty('--workspace-grid-offset-x', `${x}px`)
    this.container.style.setProperty('--workspace-grid-offset-y', `${y}px`)

    // A change of the view alone (a pan, a zoom, a release) leaves every
    // image as it is.
    if (scene.items === this.drawnItems && scene.selection === this.drawnSelection) return
    this.drawnItems = scene.items
    this.drawnSelection = scene.selection
    const selected = new Set(scene.selection)
    const present = new Set<number>()
    for (const item of scene.items) {
      present.add(item.id)
      const drawn = this.drawn.get(item.id) ?? this.create(item)
      if (drawn.item !== item) {
        this.place(drawn.image, item)
        const card = drawn.item.generating !== item.generating && item.generating
        drawn.item = item
        if (card) this.redrawCard(drawn)
      }
      const on = selected.has(item.id)
      if (drawn.selected !== on) {
        drawn.selected = on
        drawn.image.stroke(on ? SELECTED_STROKE : undefined)
        drawn.image.strokeWidth(on ? SELECTED_STROKE_WIDTH : 0)
        drawn.image.strokeEnabled(on)
      }
    }
    for (const [id, drawn] of this.drawn) if (!present.has(id)) this.remove(id, drawn)
    const order = scene.items.map((item) => item.id)
    if (order.length !== this.order.length || order.some((id, index) => this.order[index] !== id)) {
      order.forEach((id, index) => this.drawn.get(id)?.image.zIndex(index))
      this.order = order
    }
  }

  batchDraw() {
    this.root.getLayer()?.batchDraw()
  }

  // A corner handle pressed: the single selected item follows the pointer
  // until it is released.
  beginCornerResize(corner: Corner, pointer: Point): boolean {
    const scene = this.owner.scene()
    const [item] = scene.selection.length === 1 ? selectedItems(scene) : []
    if (!item) return false
    const resize: { start: CornerResizeStart; pointer: Point; id: number } = { id: item.id, pointer, start: resizeStart(item, corner) }
    const move = (moved: PointerEvent) => {
      const current = this.owner.scene()
      if (!itemById(current, resize.id)) return
      this.owner.change(resizeItem(current, resize.id, resize.start, { x: moved.clientX - resize.pointer.x, y: moved.clientY - resize.pointer.y }))
    }
    const end = () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', end)
      this.owner.save()
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', end)
    return true
  }

  destroy() {
    this.observer?.disconnect()
    for (const undo of this.detach) undo()
    if (this.wheelTimer !== null) clearTimeout(this.wheelTimer)
    for (const [id, drawn] of this.drawn) this.remove(id, drawn)
    this.stage.destroy()
  }

  // --- the items' images ---

  private create(item: SceneItem): DrawnItem {
    const image = new Konva.Image({ image: undefined, width: item.width, height: item.height, name: 'workspace-item' })
    image.strokeScaleEnabled(false)
    const drawn: DrawnItem = { image, item, selected: false, pictures: new Set(), disposed: false }
    this.place(image, item)
    this.drawn.set(item.id, drawn)
    this.ids.set(image, item.id)
    this.root.add(image)
    this.order.push(item.id)
    image.on('dragmove', () => this.owner.change(moveItem(this.owner.scene(), item.id, image.position())))
    this.load(drawn)
    return drawn
  }

  private place(image: Konva.Image, item: SceneItem) {
    image.position({ x: item.x, y: item.y })
    image.scale({ x: item.scaleX, y: item.scaleY })
    image.size({ width: item.width, height: item.height })
    image.visible(item.shown)
  }

  private load(drawn: DrawnItem) {
    const { id } = drawn.item
    const picture = trackPicture(drawn)
    picture.onload = () => {
      settlePicture(drawn, picture)
      if (drawn.disposed) return
      drawPicture(drawn, picture)
      this.owner.pictureLoaded(id, { width: picture.naturalWidth, height: picture.naturalHeight })
    }
    picture.onerror = () => {
      settlePicture(drawn, picture)
      if (drawn.disposed) return
      this.owner.pictureFailed(id)
    }
    picture.src = displayAddress(drawn.item)
    if (needsMeasuring(drawn.item)) {
      const path = drawn.item.assetPath
      void measureNaturalSize(freshFileAddress(path), path).then((size) => {
        if (drawn.disposed) return
        this.owner.naturalMeasured(id, size)
      })
    }
  }

  // A task's card drawn again for its record's status.
  private redrawCard(drawn: DrawnItem) {
    const picture = trackPicture(drawn)
    picture.onload = () => {
      settlePicture(drawn, picture)
      if (drawn.disposed) return
      drawPicture(drawn, picture)
      this.owner.refresh()
    }
    picture.onerror = () => settlePicture(drawn, picture)
    picture.src = displayAddress(drawn.item)
  }

  private remove(id: number, drawn: DrawnItem) {
    this.drawn.delete(id)
    this.order = this.order.filter((other) => other !== id)
    releasePictures(drawn)
    this.owner.itemGone(id)
  }

  // --- input ---

  private listen(target: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions) {
    target.addEventListener(type, handler, options)
    this.detach.push(() => target.removeEventListener(type, handler))
  }

  private resize() {
    this.stage.size({ width: this.container.clientWidth, height: this.container.clientHeight })
    this.owner.refresh()
  }

  private itemAt(target: Konva.Node | null): number | null {
    let current: Konva.Node | null = target
    for (let level = 0; current && level <= HIT_ANCESTOR_LEVELS; level += 1) {
      const id = this.ids.get(current)
      if (id !== undefined && this.drawn.has(id)) return id
      current = current.getParent()
    }
    return null
  }

  private pointer(): Point {
    return this.stage.getPointerPosition() ?? { x: 0, y: 0 }
  }

  private pointerDown(event: Konva.KonvaEventObject<PointerEvent>) {
    const native = event.evt
    const hit = this.itemAt(event.target === this.stage ? null : event.target)
    const additive = native.ctrlKey || native.metaKey
    const scene = this.owner.scene()
    const selection = scene.selection
    const inGroup = hit !== null && selection.length > 1 && selection.includes(hit)
    if (native.button === 2) {
      this.press = null
      if (hit === null) this.owner.select([])
      else if (!inGroup) this.owner.select([hit])
      return
    }
    if (native.button !== 0) return
    if (this.owner.panMode()) {
      this.press = { kind: 'pan', pointer: this.pointer(), root: { x: scene.view.x, y: scene.view.y } }
      return
    }
    if (hit === null) {
      const keep = additive ? [...selection] : []
      if (!additive) this.owner.select([])
      this.press = { kind: 'marquee', from: this.pointer(), keep }
      return
    }
    if (additive) {
      this.owner.select(selection.includes(hit) ? selection.filter((id) => id !== hit) : [...selection, hit])
      this.press = null
      return
    }
    if (inGroup) {
      this.press = { kind: 'move', pointer: this.pointer(), starts: selectedItems(scene).map((item) => ({ x: item.x, y: item.y })) }
      return
    }
    this.owner.select([hit])
    // One item per press: the engine drags it only for this press.
    const image = this.drawn.get(hit)!.image
    image.draggable(true)
    image.startDrag()
    this.press = { kind: 'drag', id: hit }
  }

  private pointerMove() {
    const press = this.press
    if (!press) return
    const at = this.pointer()
    const scene = this.owner.scene()
    if (press.kind === 'pan') {
      this.owner.change(setView(scene, { ...scene.view, x: press.root.x + at.x - press.pointer.x, y: press.root.y + at.y - press.pointer.y }))
    } else if (press.kind === 'marquee') {
      const rect = marqueeRect(press.from, at)
      this.marquee.setAttrs({ ...rect, visible: true })
      this.owner.select(marqueeSelection(scene, rect, press.keep))
    } else if (press.kind === 'move') {
      this.owner.change(moveSelection(scene, press.starts, { x: at.x - press.pointer.x, y: at.y - press.pointer.y }))
    }
  }

  private release() {
    const ended = this.press
    this.press = null
    this.marquee.visible(false)
    if (ended?.kind === 'drag') this.drawn.get(ended.id)?.image.draggable(false)
    for (const drawn of this.drawn.values()) if (drawn.image.draggable()) drawn.image.draggable(false)
    this.owner.refresh()
    this.owner.save()
  }

  private wheel(event: WheelEvent) {
    // The tool panels over the canvas scroll their own content.
    const region = event.target instanceof Element ? event.target.closest('[role="region"]') : null
    if (region && region !== this.container) return
    event.preventDefault()
    const bounds = this.container.getBoundingClientRect()
    const at = { x: event.clientX - bounds.left, y: event.clientY - bounds.top }
    const scene = this.owner.scene()
    const next = event.ctrlKey || event.metaKey ? wheelZoom(scene.view, at, event.deltaY) : wheelPan(scene.view, event.deltaX, event.deltaY)
    this.owner.change(setView(scene, next))
    if (this.wheelTimer !== null) clearTimeout(this.wheelTimer)
    this.wheelTimer = setTimeout(() => {
      this.wheelTimer = null
      this.owner.save()
    }, WORKSPACE_TIMINGS.wheelSaveDelayMs)
  }

  private key(event: KeyboardEvent) {
    if (event.key !== 'Delete' && event.key !== 'Backspace') return
    const focused = document.activeElement
    if (focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement) return
    if (focused instanceof HTMLElement && focused.isContentEditable) return
    if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return
    event.preventDefault()
    this.owner.requestDelete()
  }
}
