// The view over a scene in jsdom, with stand-ins for the 2D context and
// for pictures that "decode" to the sizes by their addresses.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type Konva from 'konva'
import { setBridgeForTesting } from '../../../shared/commands/bridge'
import { recordingBridge } from '../../../shared/commands/testBridge'
import { installFakeCanvasMedia } from '../../../testing/fakeCanvasMedia'
import { addItem, pictureLoaded, removeItems, replaceCard, select, setView, type NewItem } from '../scene/changes'
import { emptyScene, type Scene } from '../scene/scene'
import { SceneView, SELECTED_STROKE, type SceneViewHost } from './SceneView'

let media: ReturnType<typeof installFakeCanvasMedia>
beforeEach(() => {
  recordingBridge()
  media = installFakeCanvasMedia({ 'a.png': { width: 300, height: 200 } })
})
afterEach(() => {
  media.restore()
  setBridgeForTesting(undefined)
  document.body.innerHTML = ''
})

const ELEMENT = { width: 800, height: 600 }

// A view over a scene the test holds, recording what it tells its host.
function mountView() {
  const container = document.createElement('div')
  const element = document.createElement('div')
  container.append(element)
  document.body.append(container)
  let scene: Scene = emptyScene()
  const told: string[] = []
  const host: SceneViewHost = {
    scene: () => scene,
    change: (next) => {
      scene = next
      view.draw(scene)
    },
    select: (ids) => told.push(`select ${ids.join(',')}`),
    refresh: () => {},
    save: () => told.push('save'),
    panMode: () => false,
    requestDelete: () => told.push('delete'),
    pictureLoaded: (id, picture) => {
      told.push(`loaded ${id} ${picture.width}x${picture.height}`)
      scene = pictureLoaded(scene, id, picture, ELEMENT)
      view.draw(scene)
    },
    pictureFailed: (id) => told.push(`failed ${id}`),
    naturalMeasured: () => {},
    itemGone: (id) => told.push(`gone ${id}`),
  }
  const view = new SceneView(element, container, host)
  const show = (next: Scene) => {
    scene = next
    view.draw(scene)
  }
  const images = () => (view['root'].getChildren() as Konva.Image[]).map((image) => ({ x: image.x(), stroke: image.stroke() ?? null, visible: image.visible() }))
  return { view, container, told, show, images, scene: () => scene }
}

const add = (scene: Scene, item: NewItem) => addItem(scene, item, ELEMENT).scene

describe('the view over a scene', () => {
  it('draws one image per item in paint order, outlines the selection, and follows inserts and removals', async () => {
    const { view, told, show, images, scene } = mountView()
    let next = add(add(emptyScene(), { sourcePath: '/p/a.png', x: 0, y: 0 }), { sourcePath: '/p/b.png', x: 100, y: 0 })
    next = add(next, { sourcePath: 'generating://c1', generating: { parentTaskId: 'r', childTaskId: 'c1', typeLabel: 'Main', status: 'pending' }, x: 200, y: 0 })
    show(select(next, [2]))
    // A card shows at once, a picture once it is in.
    expect(images()).toEqual([
      { x: 0, stroke: null, visible: false },
      { x: 100, stroke: SELECTED_STROKE, visible: false },
      { x: 200, stroke: null, visible: true },
    ])
    await Promise.resolve()
    expect(told).toEqual(['loaded 1 300x200', 'loaded 2 640x640', 'loaded 3 640x640'])
    expect(images().map((image) => image.visible)).toEqual([true, true, true])

    show(replaceCard(scene(), 3, { path: '/p/out.png', cover: null }, ELEMENT)!.scene)
    show(removeItems(setView(scene(), { x: 5, y: 6, zoom: 2 }), [1]))
    expect(images().map((image) => image.x)).toEqual([100, 200])
    expect(told.slice(3)).toEqual(['gone 3', 'gone 1'])
    expect(view['root'].position()).toEqual({ x: 5, y: 6 })
    expect(view['root'].scaleX()).toBe(2)

    view.destroy()
    expect(told.slice(5)).toEqual(['gone 2', 'gone 4'])
    // Every picture let go of its data when its item went.
    expect(media.pictures.every((picture) => picture.getAttribute('src') === '')).toBe(true)
  })

  it('asks for a delete on the Delete key, but not while a text field has the focus', () => {
    const { told, container } = mountView()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete' }))
    const field = document.createElement('input')
    container.append(field)
    field.focus()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace' }))
    expect(told).toEqual(['delete'])
  })
})
