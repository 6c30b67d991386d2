// The canvas's editor: it holds the scene, applies the scene's changes,
// has the view draw them and tells the page what to store. The React shell
// creates one per canvas and only wires it to props, the handle, the
// command layer and the tools over it.

import { freshFileAddress } from '../../shared/commands/bridge'
import { isVideoPath, snapshotFileName } from '../../shared/workspaceSnapshot/document'
import { loadableSnapshot } from '../../shared/workspaceSnapshot/helpers'
import { WORKSPACE_TIMINGS } from '../timings'
import { zoomIn, zoomOut, type View } from './scene/geometry'
import * as change from './scene/changes'
import { emptyScene, itemById, type SaveKind, type Scene, type SceneChange } from './scene/scene'
import { exportSnapshot, importSnapshot } from './scene/snapshot'
import { overlayOf, type Overlay } from './view/overlay'
import { SceneView } from './view/SceneView'
import { makeVideoCover } from './videoCover'

export type SnapshotChangeKind = SaveKind

export interface SnapshotChange {
  kind: SnapshotChangeKind
  // The text the canvas's scene was last loaded from: the page stores an
  // emission only while this is the text it holds, so a document the canvas
  // has not shown yet is never overwritten by one it has.
  loadedFrom: string | null
}

// What the editor tells the shell.
export interface EditorHost {
  snapshotChanged(text: string, change: SnapshotChange): void
  overlayChanged(overlay: Overlay): void
  // The selection changed (the brush ends when it is no longer one picture).
  selectionChanged(scene: Scene): void
  itemGone(id: number): void
  panMode(): boolean
  requestDelete(): void
}

// An item waiting for its picture: told when it is in, or when the item is
// removed before it answered.
interface PictureWaiter {
  ready?: () => void
  gone?: () => void
}

export class CanvasEditor {
  private current: Scene = emptyScene()
  private view: SceneView | null = null
  private container: HTMLDivElement | null = null
  private readonly waiters = new Map<number, PictureWaiter>()
  // Cards a task's output is taking the place of.
  private readonly replacing = new Set<number>()
  private readonly pending: (() => void)[] = []
  private loadTimers: ReturnType<typeof setTimeout>[] = []
  private refreshFrames = 0
  private loaded = false
  private loadedFrom: string | null = null

  constructor(private readonly host: EditorHost) {}

  get scene(): Scene {
    return this.current
  }

  // --- the view's lifetime ---

  attach(element: HTMLDivElement, container: HTMLDivElement) {
    this.container = container
    this.view = new SceneView(element, container, {
      scene: () => this.current,
      change: (next) => {
        this.commit(next)
        this.refresh()
      },
      select: (ids) => this.select(ids),
      refresh: () => this.refresh(),
      save: () => this.emit('interaction'),
      panMode: () => this.host.panMode(),
      requestDelete: () => this.host.requestDelete(),
      pictureLoaded: (id, picture) => this.pictureAnswered(id, change.pictureLoaded(this.current, id, picture, this.elementSize())),
      pictureFailed: (id) => this.pictureAnswered(id, change.pictureFailed(this.current, id)),
      naturalMeasured: (id, natural) => {
        this.commit(change.naturalMeasured(this.current, id, natural))
        this.refresh()
      },
      itemGone: (id) => {
        this.host.itemGone(id)
        this.replacing.delete(id)
        this.takeWaiter(id)?.gone?.()
      },
    })
    for (const op of this.pending.splice(0)) op()
  }

  detach() {
    this.clearLoadTimers()
    this.current = change.clearScene(this.current)
    this.view?.destroy()
    this.view = null
    this.container = null
  }

  // Runs now when the view is there, else once it is.
  whenReady(op: () => void) {
    if (this.view) op()
    else this.pending.push(op)
  }

  beginCornerResize(...args: Parameters<SceneView['beginCornerResize']>): boolean {
    return this.view?.beginCornerResize(...args) ?? false
  }

  // --- the scene, drawn and shown ---

  // A new scene, drawn; the controls over it follow at the next refresh.
  private commit(next: Scene) {
    this.current = next
    this.view?.draw(next)
  }

  refresh() {
    const view = this.view
    const container = this.container
    if (!view || !container) return
    this.commit(change.rescaleCards(this.current))
    const bounds = container.getBoundingClientRect()
    this.host.overlayChanged(overlayOf(this.current, { x: bounds.left, y: bounds.top, width: bounds.width, height: bounds.height }))
    view.batchDraw()
  }

  // Tool bars follow a changed selection for some frames, as its items may
  // still be settling.
  private refreshForFrames() {
    const running = this.refreshFrames > 0
    this.refreshFrames = WORKSPACE_TIMINGS.selectionRefreshFrames
    if (running) return
    const step = () => {
      this.refresh()
      this.refreshFrames -= 1
      if (this.refreshFrames > 0) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
    this.refresh()
  }

  private elementSize() {
    return this.view?.size() ?? { width: 0, height: 0 }
  }

  exportSnapshot(): string {
    return exportSnapshot(this.current)
  }

  emit(kind: SnapshotChangeKind) {
    // Until the product's document is in, the canvas is empty or half
    // built: a pointer release must not store that over the real one.
    if (kind === 'interaction' && !this.loaded) return
    this.host.snapshotChanged(this.exportSnapshot(), { kind, loadedFrom: this.loadedFrom })
  }

  // A change as the scene's rules made it: drawn, shown and, when it says
  // so, stored.
  apply({ scene, save }: SceneChange) {
    this.commit(scene)
    this.refresh()
    if (save) this.emit(save)
  }

  setView(next: View) {
    if (!this.view) return
    this.commit(change.setView(this.current, next))
    this.refresh()
  }

  // The view tools: the button's own release came before the new view, so
  // the view is stored here; otherwise leaving right after a zoom would
  // lose it.
  zoomIn = () => this.whenReady(() => this.setViewAndStore(zoomIn(this.current.view)))
  zoomOut = () => this.whenReady(() => this.setViewAndStore(zoomOut(this.current.view)))
  resetView = () => this.whenReady(() => this.setViewAndStore(change.fitToItems(this.current, this.elementSize()).view))

  private setViewAndStore(next: View) {
    this.setView(next)
    this.emit('interaction')
  }

  select(ids: readonly number[]) {
    this.commit(change.select(this.current, ids))
    this.host.selectionChanged(this.current)
    this.refreshForFrames()
  }

  removeItems(ids: readonly number[]) {
    this.commit(change.removeItems(this.current, ids))
    this.select([])
  }

  // --- items and their pictures ---

  private addItem(options: change.NewItem, { select = true, waiter }: { select?: boolean; waiter?: PictureWaiter } = {}) {
    const added = change.addItem(this.current, options, this.elementSize())
    if (waiter) this.waiters.set(added.item.id, waiter)
    this.commit(added.scene)
    if (select) this.select([added.item.id])
  }

  private takeWaiter(id: number): PictureWaiter | undefined {
    const waiter = this.waiters.get(id)
    this.waiters.delete(id)
    return waiter
  }

  private pictureAnswered(id: number, next: Scene) {
    this.commit(next)
    this.takeWaiter(id)?.ready?.()
    this.refresh()
  }

  // A file added at a free place, selected, and the document saved once its
  // picture has its real size, so that the next file's free-slot search
  // sees this one.
  placeFile(path: string, mediaType: 'image' | 'video', coverDataUrl = ''): Promise<void> {
    return new Promise((placed) => {
      this.whenReady(() => {
        const ready = () => {
          this.emit('import')
          placed()
        }
        this.addItem({ sourcePath: path, assetName: snapshotFileName(path), mediaType, coverDataUrl }, { waiter: { ready, gone: placed } })
      })
    })
  }

  // --- the product's document ---

  private clearLoadTimers() {
    for (const timer of this.loadTimers) clearTimeout(timer)
    this.loadTimers = []
  }

  // The text the page holds, or the product's base image where it holds no
  // usable document. Returns what cancels the wait for the first frame.
  loadDocument(text: string, baseImagePath: string): () => void {
    this.loaded = false
    this.clearLoadTimers()
    let frame = 0
    this.whenReady(() => {
      this.loadedFrom = text
      this.commit(change.clearScene(this.current))
      this.refresh()
      const document = loadableSnapshot(text)
      if (document) {
        const imported = importSnapshot(this.current, document, this.elementSize())
        // The view first, then the items, drawn as their pictures come in.
        this.setView(imported.view)
        this.commit(imported)
        frame = requestAnimationFrame(() => {
          this.loaded = true
        })
        return
      }
      if (baseImagePath.trim() === '') return
      this.loadBaseImage(baseImagePath)
    })
    return () => cancelAnimationFrame(frame)
  }

  // The view is fitted to the base image once its picture is in, never to
  // the stand-in size of a picture still loading (a slow machine would zoom
  // far into an 80 px square), and only then may interaction changes be
  // stored.
  private loadBaseImage(path: string) {
    this.setView({ x: 0, y: 0, zoom: 1 })
    let pictureIn = false
    let fitDue = false
    const fitWhenBoth = () => {
      if (!pictureIn || !fitDue) return
      this.commit(change.fitToItems(this.current, this.elementSize()))
      this.refresh()
      this.loadTimers.push(
        setTimeout(() => {
          this.loaded = true
        }, WORKSPACE_TIMINGS.baseImageLoadedDelayMs - WORKSPACE_TIMINGS.baseImageFitDelayMs),
      )
    }
    const ready = () => {
      pictureIn = true
      fitWhenBoth()
    }
    this.addItem({ sourcePath: path, center: true }, { select: false, waiter: { ready } })
    this.loadTimers.push(
      setTimeout(() => {
        fitDue = true
        fitWhenBoth()
      }, WORKSPACE_TIMINGS.baseImageFitDelayMs),
    )
  }

  // --- running tasks' cards ---

  addCard(card: change.NewCard) {
    this.whenReady(() => {
      const added = change.addCard(this.current, card, this.elementSize())
      if (!added) return
      this.commit(added.scene)
      if (added.save) this.emit(added.save)
    })
  }

  markCardFailed(childTaskId: string) {
    this.whenReady(() => {
      const failed = change.markCardFailed(this.current, childTaskId)
      if (failed) this.apply(failed)
    })
  }

  // A failed card queued anew shows pending, if it is still there.
  requeueCard(id: number, pending: { parentTaskId: string; childTaskId: string; typeLabel: string }) {
    if (!itemById(this.current, id)) return
    this.apply(change.requeueCard(this.current, id, pending))
  }

  // A task's output takes its card's place. The card keeps its place until
  // the output can take it, so a document saved meanwhile still holds the
  // task; replacing twice leaves the same result.
  replaceCard(childTaskId: string, outputPath: string) {
    this.whenReady(() => {
      const card = change.findCard(this.current, childTaskId)
      if (!card || this.replacing.has(card.id)) return
      this.replacing.add(card.id)
      const present = () => !!itemById(this.current, card.id)
      void (async () => {
        let cover: string | null = null
        if (isVideoPath(outputPath)) {
          try {
            cover = await makeVideoCover(freshFileAddress(outputPath), () => !present())
          } catch {
            cover = null
          }
        }
        if (!present()) return
        const replaced = change.replaceCard(this.current, card.id, { path: outputPath, cover }, this.elementSize())
        if (!replaced) return
        const { item, frame } = replaced
        this.waiters.set(item.id, { ready: () => this.apply(change.fitIntoCard(this.current, item.id, frame)) })
        this.commit(replaced.scene)
        this.refresh()
      })()
    })
  }
}
