// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { addItem, select, type NewItem } from './changes'
import { emptyScene, type Scene } from './scene'
import { deletePlan, frameForNewCards, runningCards, selectionSummary, singleImage } from './selection'

const ELEMENT = { width: 1200, height: 800 }
const card = (childTaskId: string, status: 'pending' | 'failed'): NewItem => ({
  sourcePath: `generating://${childTaskId}`,
  generating: { parentTaskId: 'root', childTaskId, typeLabel: 'Main image', status },
  x: 0,
  y: 0,
})

// A scene of the given items, the ones at `selected` selected in that order.
function sceneOf(items: NewItem[], selected: number[]): Scene {
  let scene = emptyScene()
  for (const item of items) scene = addItem(scene, { x: 0, y: 0, ...item }, ELEMENT).scene
  return select(scene, selected.map((index) => scene.items[index].id))
}

const PICTURE: NewItem = { sourcePath: '/p/a.png' }
const VIDEO: NewItem = { sourcePath: '/p/clip.mp4' }
const REMOTE: NewItem = { sourcePath: 'https://cdn.example/b.png' }

describe('what the selection allows', () => {
  it.each([
    ['nothing', [], [], { count: 0, kind: 'image' }, false],
    ['one picture', [PICTURE], [0], { count: 1, kind: 'image', allImages: true }, true],
    ['a video', [VIDEO], [0], { count: 1, kind: 'video', allImages: false }, false],
    ['a running card', [card('c1', 'pending')], [0], { count: 1, kind: 'pending', allImages: false }, false],
    ['a failed card', [card('c1', 'failed')], [0], { count: 1, kind: 'failed', allImages: false }, false],
    ['two pictures, the video last', [PICTURE, VIDEO], [0, 1], { count: 2, kind: 'video', allImages: false }, false],
  ])('%s: the menu sees %j', (_case, items, selected, summary, brush) => {
    const scene = sceneOf(items, selected)
    expect(selectionSummary(scene)).toEqual(summary)
    expect(singleImage(scene) !== null).toBe(brush)
  })

  it.each([
    ['nothing selected', [PICTURE], [], { kind: 'nothing-selected' }],
    ['a running card', [PICTURE, card('c1', 'pending')], [0, 1], { kind: 'running-task' }],
    // A failed card goes, but holds no file; a file on the web is not ours to remove.
    ['local files once each', [PICTURE, PICTURE, REMOTE, card('c2', 'failed')], [0, 1, 2, 3], { kind: 'delete', ids: [1, 2, 3, 4], files: ['/p/a.png'] }],
  ])('a delete of %s', (_case, items, selected, plan) => {
    expect(deletePlan(sceneOf(items, selected))).toEqual(plan)
  })

  it("puts a new task's cards over the primary item, and lists the running ones", () => {
    const scene = sceneOf([{ ...PICTURE, x: 10, y: 20, scaleX: 2, scaleY: 2 }, card('c1', 'pending'), card('c2', 'failed')], [0])
    expect(frameForNewCards(scene)).toEqual({ x: 10, y: 20, width: 160, height: 160 })
    expect(frameForNewCards(select(scene, []))).toBeNull()
    expect(runningCards(scene)).toEqual([{ childTaskId: 'c1', typeLabel: 'Main image', parentTaskId: 'root' }])
  })
})
