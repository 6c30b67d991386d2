import { describe, expect, it } from 'vitest'
import { canvasMenuEntries, type CanvasMenuTarget } from './ContextMenu'

describe("the canvas item menu's entries", () => {
  it.each<[string, CanvasMenuTarget, string[]]>([
    ['nothing selected', { count: 0, kind: 'image' }, []],
    ['one picture', { count: 1, kind: 'image' }, ['originalSize', 'openDirectory', 'setBaseImage', 'delete']],
    ['one video: no base image', { count: 1, kind: 'video' }, ['originalSize', 'openDirectory', 'delete']],
    ['a running card: nothing at all', { count: 1, kind: 'pending' }, []],
    ['a failed card: only delete', { count: 1, kind: 'failed' }, ['delete']],
    ['several items', { count: 3, kind: 'image' }, ['delete']],
  ])('%s', (_case, target, entries) => {
    expect(canvasMenuEntries(target)).toEqual(entries)
  })
})
