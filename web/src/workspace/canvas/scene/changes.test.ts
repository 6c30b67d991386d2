// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { PLACEHOLDER_SCREEN_SIDE } from './geometry'
import {
  addCard,
  addItem,
  fitIntoCard,
  markCardFailed,
  marqueeSelection,
  moveSelection,
  needsMeasuring,
  pictureLoaded,
  replaceCard,
  requeueCard,
  rescaleCards,
  resizeItem,
  resizeStart,
  restoreOriginalSize,
  select,
  setView,
  type NewItem,
} from './changes'
import { emptyScene, itemFrame, type Scene } from './scene'

const ELEMENT = { width: 1200, height: 800 }

function withItems(items: NewItem[], scene = emptyScene()): Scene {
  let next = scene
  for (const item of items) next = addItem(next, item, ELEMENT).scene
  return next
}

const loadedAll = (scene: Scene, size = { width: 1000, height: 800 }) =>
  scene.items.reduce((next, item) => pictureLoaded(next, item.id, size, ELEMENT), scene)

const places = (scene: Scene) => scene.items.map(({ x, y }) => [x, y])

describe('where a new item lands', () => {
  it.each([
    // A product's base image: centred, with a stand-in square until its picture is in.
    ['centred', { sourcePath: '/p/base.png', center: true }, [560, 360], [100, 0]],
    ['where it was put', { sourcePath: '/p/a.png', x: -40, y: 7 }, [-40, 7], [-40, 7]],
    ['at the first free place from the visible top left', { sourcePath: '/p/a.png' }, [24, 24], [24, 24]],
  ])('%s', (_case, item, before, after) => {
    const scene = withItems([item])
    expect(places(scene)).toEqual([before])
    expect(scene.items[0].shown).toBe(false)
    const loaded = loadedAll(scene)
    expect(places(loaded)).toEqual([after])
    expect(loaded.items[0]).toMatchObject({ width: 1000, height: 800, shown: true, natural: { width: 1000, height: 800 } })
  })

  it('finds the free place once the picture has its real size, clear of the others', () => {
    const first = loadedAll(withItems([{ sourcePath: '/p/a.png' }]))
    const both = pictureLoaded(withItems([{ sourcePath: '/p/b.png' }], first), 2, { width: 600, height: 400 }, ELEMENT)
    expect(places(both)).toEqual([[24, 24], [24, 840]])
    // A zoomed-out, panned view: the search starts at its top left (248, -52)
    // and steps past the first picture standing there, gaps in screen pixels.
    const away = withItems([{ sourcePath: '/p/c.png' }], setView(both, { x: -100, y: 50, zoom: 0.5 }))
    expect(away.items[2]).toMatchObject({ x: 1080, y: -52 })
  })

  it('measures a file apart from its picture only when the picture is not the file', () => {
    const scene = withItems([
      { sourcePath: '/p/a.png' },
      { sourcePath: '/p/a.png', cropDataUrl: 'data:image/png;base64,AA' },
      { sourcePath: '/p/clip.mp4', coverDataUrl: 'data:image/jpeg;base64,BB' },
      { sourcePath: '/p/clip.mp4' },
      { sourcePath: 'generating://c1', generating: { parentTaskId: 'r', childTaskId: 'c1', typeLabel: 't', status: 'pending' } },
    ])
    expect(scene.items.map(needsMeasuring)).toEqual([false, true, true, true, false])
    // Only a picture drawn from its own file takes the picture's size as the file's.
    expect(loadedAll(scene).items.map((item) => item.natural)).toEqual([{ width: 1000, height: 800 }, null, null, null, null])
  })
})

describe("a running task's card", () => {
  const request = (childTaskId: string, frame: { x: number; y: number; width: number; height: number } | null = null) => ({
    typeLabel: 'Main image',
    parentTaskId: 'root',
    childTaskId,
    frame,
  })

  it('stands centred over the frame its task started from, or on the grid after the other cards', () => {
    const framed = addCard(emptyScene(), request('c1', { x: 100, y: 100, width: 320, height: 640 }), ELEMENT)!
    expect(framed.save).toBe('import')
    expect(framed.scene.items[0]).toMatchObject({ x: 100, y: 260, scaleX: 0.5, scaleY: 0.5, width: 640, shown: true, assetName: 'Main image' })
    const gridded = addCard(framed.scene, request('c2'), ELEMENT)!.scene
    const second = gridded.items[1]
    expect(second.x).not.toBe(framed.scene.items[0].x)
    expect(second.scaleX * 640).toBeCloseTo(PLACEHOLDER_SCREEN_SIDE)
    expect(addCard(gridded, request('c1'), ELEMENT)).toBeNull()
  })

  it('keeps its centre and its size on screen at every zoom', () => {
    const { scene } = addCard(emptyScene(), request('c1', { x: 0, y: 0, width: 640, height: 640 }), ELEMENT)!
    for (const zoom of [0.25, 1, 3]) {
      const card = rescaleCards(setView(scene, { x: 0, y: 0, zoom })).items[0]
      const frame = itemFrame(card)
      expect(frame.x + frame.width / 2).toBeCloseTo(320)
      expect(frame.width * zoom).toBeCloseTo(PLACEHOLDER_SCREEN_SIDE)
    }
  })

  it('fails once, and is pending again under its task label when queued anew', () => {
    const { scene } = addCard(emptyScene(), request('c1'), ELEMENT)!
    const failed = markCardFailed(scene, 'c1')!
    expect(failed.scene.items[0].generating?.status).toBe('failed')
    expect(markCardFailed(failed.scene, 'c1')).toBeNull()
    expect(markCardFailed(scene, 'other')).toBeNull()
    const again = requeueCard(failed.scene, 1, { parentTaskId: 'root', childTaskId: 'c1', typeLabel: 'Scene' })
    expect(again.scene.items[0]).toMatchObject({ assetName: 'Scene', generating: { status: 'pending', typeLabel: 'Scene' } })
  })

  it("gives its place in the paint order and its rectangle to the task's output", () => {
    let scene = withItems([{ sourcePath: '/p/a.png', x: 0, y: 0 }])
    scene = addCard(scene, request('c1', { x: 0, y: 0, width: 640, height: 320 }), ELEMENT)!.scene
    scene = withItems([{ sourcePath: '/p/b.png', x: 900, y: 0 }], scene)
    scene = select(scene, [2, 3])
    const replaced = replaceCard(scene, 2, { path: '/p/out.mp4', cover: 'data:image/jpeg;base64,CC' }, ELEMENT)!
    expect(replaced.scene.items.map((item) => item.assetPath)).toEqual(['/p/a.png', '/p/out.mp4', '/p/b.png'])
    expect(replaced.scene.selection).toEqual([3])
    expect(replaced.item).toMatchObject({ mediaType: 'video', coverDataUrl: 'data:image/jpeg;base64,CC', x: 160, y: 0 })
    const loaded = pictureLoaded(replaced.scene, replaced.item.id, { width: 640, height: 640 }, ELEMENT)
    const fitted = fitIntoCard(loaded, replaced.item.id, replaced.frame)
    expect(fitted.save).toBe('import')
    expect(itemFrame(fitted.scene.items[1])).toEqual({ x: 160, y: 0, width: 320, height: 320 })
  })
})

describe('moving, sizing and selecting by hand', () => {
  const two = () => loadedAll(withItems([{ sourcePath: '/p/a.png', x: 0, y: 0 }, { sourcePath: '/p/b.png', x: 2000, y: 0 }]), { width: 100, height: 50 })

  it('moves the selection by the travel on screen at the zoom', () => {
    const scene = select(setView(two(), { x: 0, y: 0, zoom: 2 }), [1, 2])
    expect(places(moveSelection(scene, [{ x: 0, y: 0 }, { x: 2000, y: 0 }], { x: 30, y: -10 }))).toEqual([[15, -5], [2015, -5]])
  })

  it('resizes from a corner with the opposite corner in place', () => {
    const scene = two()
    const next = resizeItem(scene, 1, resizeStart(scene.items[0], 'top-left'), { x: -100, y: 0 })
    const frame = itemFrame(next.items[0])
    expect(frame.x + frame.width).toBeCloseTo(100)
    expect(frame.y + frame.height).toBeCloseTo(50)
    expect(frame.width).toBeGreaterThan(100)
  })

  it('restores the picture to its file size on screen, and refuses without a known size', () => {
    const scene = select(setView(two(), { x: 0, y: 0, zoom: 0.5 }), [1])
    const restored = restoreOriginalSize(scene)!
    expect(restored.save).toBe('interaction')
    expect(restored.scene.items[0]).toMatchObject({ scaleX: 2, scaleY: 2 })
    expect(restoreOriginalSize(select(withItems([{ sourcePath: '/p/c.png' }]), [1]))).toBeNull()
  })

  it('selects by marquee what it touches on screen, after what was kept', () => {
    const scene = setView(two(), { x: 0, y: 0, zoom: 0.5 })
    expect(marqueeSelection(scene, { x: 40, y: 20, width: 5, height: 5 }, [2])).toEqual([2, 1])
    expect(marqueeSelection(scene, { x: 40, y: 20, width: 960, height: 5 }, [])).toEqual([1, 2])
    expect(marqueeSelection(scene, { x: 60, y: 0, width: 5, height: 5 }, [1])).toEqual([1])
  })
})
