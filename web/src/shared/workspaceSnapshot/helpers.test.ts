// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  appendSnapshotAssets,
  appendSnapshotPlaceholders,
  baseImageSnapshot,
  completeSnapshotPlaceholder,
  dedupeSnapshotItems,
  failSnapshotPlaceholder,
  loadableSnapshot,
  parseWorkspaceSnapshot,
  snapshotChanges,
  snapshotGridPosition,
  type WorkspaceSnapshot,
} from './index'

const itemsOf = (text: string) => parseWorkspaceSnapshot(text).items
const pathsOf = (text: string) => itemsOf(text).map((item) => item.assetPath)
const doc = (items: unknown[], extra: Record<string, unknown> = {}) => JSON.stringify({ zoomScale: 1, ...extra, items })
const pending = (childTaskId: string, extra: Record<string, unknown> = {}) => ({
  assetPath: `generating://${childTaskId}`,
  assetName: 'Main image',
  mediaType: 'image',
  x: 100,
  y: 200,
  scaleX: 0.5,
  scaleY: 0.5,
  generating: { parentTaskId: 'root', childTaskId, typeLabel: 'Main image', status: 'pending' },
  ...extra,
})

function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner)
    Object.freeze(value)
  }
  return value
}

describe('the merge grid', () => {
  it('fills two columns from (40, 40) in 696-unit cells', () => {
    expect([0, 1, 2, 3].map(snapshotGridPosition)).toEqual([
      { x: 40, y: 40 },
      { x: 736, y: 40 },
      { x: 40, y: 736 },
      { x: 736, y: 736 },
    ])
  })
})

describe('appendSnapshotAssets', () => {
  it('puts two files on an empty document at (40, 40) and (736, 40), and a third at (40, 736)', () => {
    const two = appendSnapshotAssets('', [{ path: '/p/a.png' }, { path: '/p/clip.mp4', label: 'Clip', mediaType: 'video' }])
    const three = appendSnapshotAssets(two, [{ path: '/p/c.png', mediaType: 'weird' }])
    expect(itemsOf(three)).toEqual([
      { assetPath: '/p/a.png', assetName: 'a.png', mediaType: 'image', x: 40, y: 40, scaleX: 1, scaleY: 1 },
      { assetPath: '/p/clip.mp4', assetName: 'Clip', mediaType: 'video', x: 736, y: 40, scaleX: 1, scaleY: 1 },
      { assetPath: '/p/c.png', assetName: 'c.png', mediaType: 'image', x: 40, y: 736, scaleX: 1, scaleY: 1 },
    ])
  })

  it('counts placeholders for the grid and keeps the view and unknown keys', () => {
    const start = doc([pending('t1')], { zoomScale: 1.5, viewOffsetX: 3, note: { kept: true } })
    const document = parseWorkspaceSnapshot(appendSnapshotAssets(start, [{ path: 'C:\\shop\\a.png' }]))
    expect(document).toMatchObject({ zoomScale: 1.5, viewOffsetX: 3, note: { kept: true } })
    expect(document.items[1]).toMatchObject({ assetPath: 'C:\\shop\\a.png', x: 736, y: 40 })
  })

  it.each([
    ['letter case', 'C:/Shop/A.PNG'],
    ['slash direction', 'c:\\shop\\a.png'],
    ['a long-path prefix', '\\\\?\\c:\\shop\\a.png'],
    ['surrounding blanks', '  c:/shop/a.png '],
  ])('adds nothing for a path that differs only by %s', (_, path) => {
    const start = doc([{ assetPath: 'c:/shop/a.png', x: 5 }])
    expect(itemsOf(appendSnapshotAssets(start, [{ path }]))).toHaveLength(1)
  })

  it('skips a file given twice in one call', () => {
    expect(pathsOf(appendSnapshotAssets('', [{ path: '/a.png' }, { path: '/A.png' }]))).toEqual(['/a.png'])
  })

  it('never skips a placeholder path or an empty one, and a placeholder does not hide a file', () => {
    const text = appendSnapshotAssets('', [{ path: 'generating://x' }, { path: 'generating://x' }, { path: '' }, { path: '' }])
    expect(itemsOf(text)).toHaveLength(4)
  })
})

describe('appendSnapshotPlaceholders', () => {
  it('appends pending placeholders on the grid and skips tasks already held by path or by record', () => {
    const start = doc([
      { assetPath: '/base.png' },
      { assetPath: 'generating://a' },
      { assetPath: 'something', generating: { childTaskId: 'b' } },
    ])
    const text = appendSnapshotPlaceholders(start, [
      { parentTaskId: 'root', childTaskId: 'a', typeLabel: 'Main image' },
      { parentTaskId: 'root', childTaskId: 'b', typeLabel: 'Main image' },
      { parentTaskId: 'root', childTaskId: 'c', typeLabel: 'Detail image' },
      { parentTaskId: 'root', childTaskId: 'c', typeLabel: 'Detail image' },
    ])
    expect(itemsOf(text).slice(3)).toEqual([
      {
        assetPath: 'generating://c',
        assetName: 'Detail image',
        mediaType: 'image',
        x: 736,
        y: 736,
        scaleX: 1,
        scaleY: 1,
        generating: { parentTaskId: 'root', childTaskId: 'c', typeLabel: 'Detail image', status: 'pending' },
      },
    ])
  })
})

describe('completeSnapshotPlaceholder', () => {
  it('turns the placeholder into the output in place, keeping its position and scale', () => {
    const start = doc([{ assetPath: '/base.png' }, pending('t1', { extra: 1 })])
    expect(itemsOf(completeSnapshotPlaceholder(start, 't1', '/out/result.png', 'Main image 1'))[1]).toEqual({
      assetPath: '/out/result.png',
      assetName: 'Main image 1',
      mediaType: 'image',
      x: 100,
      y: 200,
      scaleX: 0.5,
      scaleY: 0.5,
      extra: 1,
    })
  })

  it.each([
    ['/out/clip.MKV', 'video'],
    ['/out/clip.m4v', 'video'],
    ['/out/clip.Mov', 'video'],
    ['/out/clip.webm', 'video'],
    ['/out/clip.mp4', 'video'],
    ['/out/still.mp4.png', 'image'],
  ])('gives %s the kind %s and its file name when no label is given', (output, mediaType) => {
    const item = itemsOf(completeSnapshotPlaceholder(doc([pending('t1')]), 't1', output))[0]
    expect(item).toMatchObject({ mediaType, assetName: output.slice('/out/'.length) })
    expect(item.generating).toBeUndefined()
  })

  it('finds the placeholder by its record when its path is not the task path', () => {
    const start = doc([{ assetPath: 'generating://old', generating: { childTaskId: 't1' }, x: 9 }])
    expect(itemsOf(completeSnapshotPlaceholder(start, 't1', '/out/r.png'))).toEqual([
      { assetPath: '/out/r.png', assetName: 'r.png', mediaType: 'image', x: 9 },
    ])
  })

  it('prefers the placeholder at the task path over an earlier one that only names the task', () => {
    const start = doc([{ assetPath: 'generating://x', generating: { childTaskId: 't1' } }, pending('t1')])
    expect(pathsOf(completeSnapshotPlaceholder(start, 't1', '/out/r.png'))).toEqual(['generating://x', '/out/r.png'])
  })

  it('removes the placeholder instead of duplicating an output already on the canvas', () => {
    const start = doc([{ assetPath: 'C:\\Out\\R.png' }, pending('t1'), pending('t2')])
    expect(pathsOf(completeSnapshotPlaceholder(start, 't1', 'c:/out/r.png'))).toEqual(['C:\\Out\\R.png', 'generating://t2'])
  })

  it('appends the output at the next grid position when no placeholder is left', () => {
    const start = doc([{ assetPath: '/base.png' }, { assetPath: '/other.png' }, { assetPath: '/third.png' }])
    expect(itemsOf(completeSnapshotPlaceholder(start, 'gone', '/out/clip.mkv', 'Video'))[3]).toEqual({
      assetPath: '/out/clip.mkv',
      assetName: 'Video',
      mediaType: 'video',
      x: 736,
      y: 736,
      scaleX: 1,
      scaleY: 1,
    })
  })

  it('is safe to apply twice: the second pass changes nothing', () => {
    const once = completeSnapshotPlaceholder(doc([pending('t1')]), 't1', '/out/r.png')
    expect(completeSnapshotPlaceholder(once, 't1', '/out/r.png')).toBe(once)
  })
})

describe('failSnapshotPlaceholder', () => {
  it('fails the placeholder at the task path only', () => {
    const start = doc([pending('t1'), pending('t2'), { assetPath: 'generating://x', generating: { childTaskId: 't3', status: 'pending' } }])
    const failedOne = itemsOf(failSnapshotPlaceholder(start, 't1'))
    expect(failedOne.map((item) => item.generating?.status)).toEqual(['failed', 'pending', 'pending'])
    expect(failedOne[0]).toMatchObject({ x: 100, y: 200, generating: { parentTaskId: 'root', childTaskId: 't1' } })
  })

  it('leaves a placeholder matched only by its record, and a task path without a record, unchanged', () => {
    const start = doc([{ assetPath: 'generating://x', generating: { childTaskId: 't3', status: 'pending' } }, { assetPath: 'generating://t4' }])
    expect(JSON.parse(failSnapshotPlaceholder(start, 't3'))).toEqual(JSON.parse(start))
    expect(JSON.parse(failSnapshotPlaceholder(start, 't4'))).toEqual(JSON.parse(start))
  })
})

describe('dedupeSnapshotItems', () => {
  it('keeps every placeholder and the first item of each file, dropping items without a path', () => {
    const text = doc([
      { assetPath: 'generating://a' },
      { assetPath: 'C:/Shop/a.png', x: 1 },
      { assetPath: 'generating://b' },
      { assetPath: 'c:\\shop\\A.PNG', x: 2 },
      { assetPath: '  ' },
      'not an item',
      null,
      { assetPath: 7 },
      { assetPath: '/b.png' },
      { assetPath: 'generating://b' },
    ])
    expect(itemsOf(dedupeSnapshotItems(text))).toEqual([
      { assetPath: 'generating://a' },
      { assetPath: 'C:/Shop/a.png', x: 1 },
      { assetPath: 'generating://b' },
      { assetPath: '/b.png' },
      { assetPath: 'generating://b' },
    ])
  })
})

describe('every helper', () => {
  const frozen = (): WorkspaceSnapshot =>
    deepFreeze({
      zoomScale: 2,
      items: [{ assetPath: '/a.png', x: 1 }, pending('t1'), pending('t2'), { assetPath: '/A.png' }],
    } as WorkspaceSnapshot)

  it.each([
    ['appendAssets', (s: WorkspaceSnapshot) => snapshotChanges.appendAssets(s, [{ path: '/b.png' }])],
    ['appendPlaceholders', (s: WorkspaceSnapshot) => snapshotChanges.appendPlaceholders(s, [{ parentTaskId: 'p', childTaskId: 'n', typeLabel: 'L' }])],
    ['completePlaceholder in place', (s: WorkspaceSnapshot) => snapshotChanges.completePlaceholder(s, 't1', '/out.png')],
    ['completePlaceholder over a shown file', (s: WorkspaceSnapshot) => snapshotChanges.completePlaceholder(s, 't1', '/a.png')],
    ['completePlaceholder appending', (s: WorkspaceSnapshot) => snapshotChanges.completePlaceholder(s, 'none', '/z.png')],
    ['failPlaceholder', (s: WorkspaceSnapshot) => snapshotChanges.failPlaceholder(s, 't2')],
    ['dedupe', (s: WorkspaceSnapshot) => snapshotChanges.dedupe(s)],
  ])('%s changes a deep-frozen document only in its result', (_, change) => {
    const input = frozen()
    const before = JSON.stringify(input)
    const output = change(input)
    expect(JSON.stringify(input)).toBe(before)
    expect(output).not.toBe(input)
  })

  it('lets malformed JSON through to the caller', () => {
    for (const apply of [
      () => appendSnapshotAssets('nope', [{ path: '/a.png' }]),
      () => appendSnapshotPlaceholders('{"items": [', []),
      () => completeSnapshotPlaceholder('[1', 't', '/a.png'),
      () => failSnapshotPlaceholder('{', 't'),
      () => dedupeSnapshotItems('x'),
      () => dedupeSnapshotItems('[]'),
    ]) {
      expect(apply).toThrow(SyntaxError)
    }
  })
})

describe('loading a stored document', () => {
  it.each([
    ['nothing stored', null],
    ['blank text', '  '],
    ['not JSON', '{"items": ['],
    ['an array', '[{"assetPath":"/a.png"}]'],
    ['items not a list', '{"zoomScale":1,"items":{"assetPath":"/a.png"}}'],
    ['no items', '{"zoomScale":1,"items":[]}'],
    ['items that are not objects', '{"zoomScale":1,"items":[1,"a",null,[]]}'],
    ['every path blank', '{"zoomScale":1,"items":[{"assetPath":""},{"assetPath":"   "},{"x":1}]}'],
  ])('does not load %s', (_, text) => {
    expect(loadableSnapshot(text)).toBeNull()
  })

  it('loads a document with one path, deduplicated', () => {
    const text = doc([{ assetPath: '' }, { assetPath: '/a.png' }, { assetPath: '/A.PNG' }, pending('t1')])
    expect(loadableSnapshot(text)?.items.map((item) => item.assetPath)).toEqual(['/a.png', 'generating://t1'])
  })

  it('seeds a new product with its base image, centred', () => {
    expect(JSON.parse(baseImageSnapshot('/lib/Mug 杯子/base.png'))).toEqual({
      zoomScale: 1,
      items: [{ assetPath: '/lib/Mug 杯子/base.png', assetName: 'base.png', centered: true, x: 0, y: 0, scaleX: 1, scaleY: 1 }],
    })
  })
})
