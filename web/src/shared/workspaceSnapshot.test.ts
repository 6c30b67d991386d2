import { describe, expect, it } from 'vitest'
import {
  appendSnapshotAssets,
  assetPathKey,
  baseImageSnapshot,
  dedupeSnapshotItems,
  parseWorkspaceSnapshot,
  snapshotGridPosition,
} from './workspaceSnapshot'

const itemsOf = (text: string) => parseWorkspaceSnapshot(text).items

describe('workspace snapshot', () => {
  it.each([
    ['', { zoomScale: 1, items: [] }],
    ['   ', { zoomScale: 1, items: [] }],
    ['{"zoomScale":2}', { zoomScale: 2, items: [] }],
    ['{"zoomScale":2,"items":"x","extra":true}', { zoomScale: 2, items: [], extra: true }],
  ])('parses %j', (text, expected) => {
    expect(parseWorkspaceSnapshot(text)).toEqual(expected)
  })

  it('lets malformed JSON through to the caller', () => {
    expect(() => parseWorkspaceSnapshot('{"items": [')).toThrow(SyntaxError)
    expect(() => appendSnapshotAssets('nope', [{ path: '/a.png' }])).toThrow(SyntaxError)
  })

  it.each([
    [' C:\\Shop\\A.PNG ', 'c:/shop/a.png'],
    ['\\\\?\\C:\\Shop\\a.png', 'c:/shop/a.png'],
    ['\\\\?\\UNC\\srv\\share\\a.png', '//srv/share/a.png'],
    ['/home/u/a.png', '/home/u/a.png'],
  ])('keys %j as %j', (path, key) => {
    expect(assetPathKey(path)).toBe(key)
  })

  it('fills a two-column grid from (40, 40) in 696-unit cells', () => {
    expect([0, 1, 2, 3].map(snapshotGridPosition)).toEqual([
      { x: 40, y: 40 },
      { x: 736, y: 40 },
      { x: 40, y: 736 },
      { x: 736, y: 736 },
    ])
  })

  it('appends files on the grid, placeholders counted, and skips a file already there in another spelling', () => {
    const start = JSON.stringify({
      zoomScale: 1.5,
      viewOffsetX: 3,
      items: [{ assetPath: 'generating://t1', assetName: 'Main image', generating: { childTaskId: 't1' } }],
    })
    const once = appendSnapshotAssets(start, [{ path: 'C:\\shop\\a.png' }, { path: '/v/clip.mp4', label: 'Clip', mediaType: 'video' }])
    const twice = appendSnapshotAssets(once, [{ path: '\\\\?\\c:/SHOP/A.png' }, { path: '/b.png' }])
    const document = parseWorkspaceSnapshot(twice)
    expect(document.zoomScale).toBe(1.5)
    expect(document.viewOffsetX).toBe(3)
    expect(document.items.map(({ assetPath, assetName, mediaType, x, y, scaleX, scaleY }) => ({
      assetPath, assetName, mediaType, x, y, scaleX, scaleY,
    }))).toEqual([
      { assetPath: 'generating://t1', assetName: 'Main image', mediaType: undefined, x: undefined, y: undefined, scaleX: undefined, scaleY: undefined },
      { assetPath: 'C:\\shop\\a.png', assetName: 'a.png', mediaType: 'image', x: 736, y: 40, scaleX: 1, scaleY: 1 },
      { assetPath: '/v/clip.mp4', assetName: 'Clip', mediaType: 'video', x: 40, y: 736, scaleX: 1, scaleY: 1 },
      { assetPath: '/b.png', assetName: 'b.png', mediaType: 'image', x: 736, y: 736, scaleX: 1, scaleY: 1 },
    ])
  })

  it('never skips a placeholder path or an empty one', () => {
    const text = appendSnapshotAssets('', [{ path: 'generating://x' }, { path: 'generating://x' }, { path: '' }, { path: '' }])
    expect(itemsOf(text)).toHaveLength(4)
  })

  it('keeps placeholders and the first of each file when deduplicating', () => {
    const text = JSON.stringify({
      zoomScale: 1,
      items: [
        { assetPath: 'generating://a' },
        { assetPath: 'C:/Shop/a.png', x: 1 },
        { assetPath: 'generating://b' },
        { assetPath: 'c:\\shop\\A.PNG', x: 2 },
        { assetPath: '  ' },
        { assetPath: '/b.png' },
      ],
    })
    expect(itemsOf(dedupeSnapshotItems(text)).map((item) => item.assetPath)).toEqual([
      'generating://a',
      'C:/Shop/a.png',
      'generating://b',
      '/b.png',
    ])
  })

  it('seeds a new product with its base image, centred', () => {
    expect(JSON.parse(baseImageSnapshot('/lib/Mug 杯子/base.png'))).toEqual({
      zoomScale: 1,
      items: [{ assetPath: '/lib/Mug 杯子/base.png', assetName: 'base.png', centered: true, x: 0, y: 0, scaleX: 1, scaleY: 1 }],
    })
  })
})
