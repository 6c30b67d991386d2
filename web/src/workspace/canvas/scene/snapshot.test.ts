// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { parseWorkspaceSnapshot } from '../../../shared/workspaceSnapshot/document'
import { moveItem, pictureLoaded } from './changes'
import { emptyScene } from './scene'
import { exportSnapshot, importSnapshot } from './snapshot'

const ELEMENT = { width: 1200, height: 800 }
const load = (text: string) => importSnapshot(emptyScene(), parseWorkspaceSnapshot(text), ELEMENT)

describe('the stored document', () => {
  it('is written back byte for byte as it was read: view first, optional keys only when they hold something', () => {
    const text =
      '{"zoomScale":0.42,"viewOffsetX":120,"viewOffsetY":-80,"items":[' +
      '{"assetPath":"/p/a.png","assetName":"a.png","mediaType":"image","x":5.5,"y":-3.25,"scaleX":0.3333333,"scaleY":2,"cropDataUrl":"data:image/png;base64,CROP"},' +
      '{"assetPath":"/p/clip.mp4","assetName":"unboxing","mediaType":"video","x":420,"y":60,"scaleX":0.5,"scaleY":0.5,"coverDataUrl":"data:image/jpeg;base64,AAAA"},' +
      '{"assetPath":"generating://c1","assetName":"Main image","mediaType":"image","x":1,"y":2,"scaleX":0.35,"scaleY":0.35,' +
      '"generating":{"parentTaskId":"root","childTaskId":"c1","typeLabel":"Main image","status":"failed"}}]}'
    expect(exportSnapshot(load(text))).toBe(text)
  })

  it.each([
    ['a blank path is dropped', { assetPath: '  ' }, null],
    ['a card record off a task path is dropped', { assetPath: '/p/a.png', generating: { parentTaskId: 'r', childTaskId: 'c', typeLabel: 't', status: 'pending' } },
      { assetPath: '/p/a.png', assetName: 'a.png', mediaType: 'image', x: 0, y: 0, scaleX: 1, scaleY: 1 }],
    ['unknown keys are not kept', { assetPath: '/p/a.png', x: 3, y: 4, extra: 1 }, { assetPath: '/p/a.png', assetName: 'a.png', mediaType: 'image', x: 3, y: 4, scaleX: 1, scaleY: 1 }],
    ['a centred item lands in the middle of the canvas area', { assetPath: '/p/a.png', centered: true },
      { assetPath: '/p/a.png', assetName: 'a.png', mediaType: 'image', x: 560, y: 360, scaleX: 1, scaleY: 1 }],
    ['a video path makes a video', { assetPath: '/p/a.MOV', mediaType: 'image' }, { assetPath: '/p/a.MOV', assetName: 'a.MOV', mediaType: 'video', x: 0, y: 0, scaleX: 1, scaleY: 1 }],
  ])('reads the items as the canvas shows them: %s', (_case, item, written) => {
    const exported = JSON.parse(exportSnapshot(load(JSON.stringify({ zoomScale: 1, items: [item] }))))
    expect(exported.items).toEqual(written ? [written] : [])
  })

  it.each([
    [{ zoomScale: 99, viewOffsetX: 'a', viewOffsetY: null }, { zoomScale: 8, viewOffsetX: 0, viewOffsetY: 0 }],
    [{ zoomScale: 0.001, viewOffsetX: 10, viewOffsetY: 20 }, { zoomScale: 0.01, viewOffsetX: 10, viewOffsetY: 20 }],
    [{ zoomScale: 'big' }, { zoomScale: 1, viewOffsetX: 0, viewOffsetY: 0 }],
  ])('takes the view %j as %j', (view, written) => {
    const exported = JSON.parse(exportSnapshot(load(JSON.stringify({ ...view, items: [] }))))
    expect(exported).toEqual({ ...written, items: [] })
  })

  it('holds what the scene changed, not what was read', () => {
    const scene = load('{"zoomScale":1,"items":[{"assetPath":"/p/a.png","x":0,"y":0},{"assetPath":"/p/c.png","centered":true}]}')
    const [first, centred] = scene.items
    // The centred picture is centred again with its real size once it is in.
    const loaded = pictureLoaded(moveItem(scene, first.id, { x: 7, y: 9 }), centred.id, { width: 1000, height: 600 }, ELEMENT)
    expect(JSON.parse(exportSnapshot(loaded)).items.map(({ x, y }: { x: number; y: number }) => [x, y])).toEqual([[7, 9], [100, 100]])
  })
})
