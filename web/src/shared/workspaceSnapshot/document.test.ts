// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { assetPathKey, isUsableSnapshot, parseWorkspaceSnapshot, readSnapshotItem, readSnapshotView } from './document'

describe('parseWorkspaceSnapshot', () => {
  it.each([
    ['', { zoomScale: 1, items: [] }],
    ['   ', { zoomScale: 1, items: [] }],
    ['{"zoomScale":2}', { zoomScale: 2, items: [] }],
    ['{"zoomScale":2,"items":"x","extra":true}', { zoomScale: 2, items: [], extra: true }],
  ])('parses %j', (text, expected) => {
    expect(parseWorkspaceSnapshot(text)).toEqual(expected)
  })

  it.each(['{"items": [', '[]', '3', 'null', '"text"'])('refuses %j as a syntax error', (text) => {
    expect(() => parseWorkspaceSnapshot(text)).toThrow(SyntaxError)
  })
})

describe('assetPathKey', () => {
  it.each([
    [' C:\\Shop\\A.PNG ', 'c:/shop/a.png'],
    ['\\\\?\\C:\\Shop\\a.png', 'c:/shop/a.png'],
    ['//?/C:/Shop/a.png', 'c:/shop/a.png'],
    ['\\\\?\\UNC\\srv\\share\\a.png', '//srv/share/a.png'],
    ['/home/u/Photos/a.png', '/home/u/photos/a.png'],
    ['   ', ''],
  ])('keys %j as %j', (path, key) => {
    expect(assetPathKey(path)).toBe(key)
  })
})

describe('the view as read', () => {
  it.each([
    [{ zoomScale: 1e9 }, { zoom: 8, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: -1 }, { zoom: 0.01, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: 0 }, { zoom: 0.01, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: Infinity }, { zoom: 8, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: '2' }, { zoom: 1, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: NaN }, { zoom: 1, offsetX: 0, offsetY: 0 }],
    [{}, { zoom: 1, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: 2.5, viewOffsetX: NaN, viewOffsetY: -Infinity }, { zoom: 2.5, offsetX: 0, offsetY: 0 }],
    [{ zoomScale: 0.5, viewOffsetX: -120.5, viewOffsetY: '3' }, { zoom: 0.5, offsetX: -120.5, offsetY: 0 }],
  ])('reads %j as %j', (stored, view) => {
    expect(readSnapshotView(stored as never)).toEqual(view)
  })
})

describe('an item as read', () => {
  it('fills a bare item with its file name, position 0 and scale 1', () => {
    expect(readSnapshotItem({ assetPath: 'C:\\Shop\\Mug\\base.png' })).toEqual({
      assetPath: 'C:\\Shop\\Mug\\base.png',
      assetName: 'base.png',
      mediaType: 'image',
      coverDataUrl: '',
      cropDataUrl: '',
      centered: false,
      x: 0,
      y: 0,
      scaleX: 1,
      scaleY: 1,
      generating: null,
    })
  })

  it.each([
    [{ assetPath: '/v/clip.MOV', mediaType: 'image' }, 'video'],
    [{ assetPath: '/v/clip.webm' }, 'video'],
    [{ assetPath: '/v/still.png', mediaType: 'video' }, 'video'],
    [{ assetPath: '/v/still.png', mediaType: 'audio' }, 'image'],
    [{ assetPath: 'generating://t.mp4', mediaType: 'image' }, 'image'],
  ])('reads the kind of %j as %s', (item, mediaType) => {
    expect(readSnapshotItem(item).mediaType).toBe(mediaType)
  })

  it('keeps what is stored and reads broken numbers and records by their defaults', () => {
    expect(
      readSnapshotItem({
        assetPath: 'generating://c1',
        assetName: 'Main image',
        centered: 'yes',
        x: 12.5,
        y: NaN,
        scaleX: '2',
        scaleY: 0.25,
        cropDataUrl: '  ',
        coverDataUrl: 'data:image/jpeg;base64,AA',
        generating: { parentTaskId: 'p', childTaskId: 'c1', typeLabel: 'Main image', status: 'failed' },
      }),
    ).toEqual({
      assetPath: 'generating://c1',
      assetName: 'Main image',
      mediaType: 'image',
      coverDataUrl: 'data:image/jpeg;base64,AA',
      cropDataUrl: '',
      centered: false,
      x: 12.5,
      y: 0,
      scaleX: 1,
      scaleY: 0.25,
      generating: { parentTaskId: 'p', childTaskId: 'c1', typeLabel: 'Main image', status: 'failed' },
    })
    expect(readSnapshotItem({ assetPath: '/a.png', generating: [] }).generating).toBeNull()
    expect(readSnapshotItem({ assetPath: '/a.png', generating: { status: 'odd' } }).generating?.status).toBe('pending')
    expect(readSnapshotItem({ assetPath: '/a.png', centered: true }).centered).toBe(true)
  })

  it('reads an item that is not an object as one without a path', () => {
    expect(readSnapshotItem('x')).toMatchObject({ assetPath: '', assetName: '', x: 0, scaleX: 1 })
  })
})

describe('isUsableSnapshot', () => {
  it.each([
    [[], false],
    [[{ assetPath: ' ' }, { x: 1 }, 2], false],
    [[{ assetPath: ' ' }, { assetPath: '/a.png' }], true],
    [[{ assetPath: 'generating://t' }], true],
  ])('items %j usable: %s', (items, usable) => {
    expect(isUsableSnapshot({ zoomScale: 1, items: items as never })).toBe(usable)
  })
})
