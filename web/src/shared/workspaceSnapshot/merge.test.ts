// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { parseWorkspaceSnapshot } from './document'
import { mergeWorkspaceSnapshots } from './merge'

type Item = Record<string, unknown>
const doc = (items: Item[], view: Record<string, unknown> = {}) => JSON.stringify({ zoomScale: 1, ...view, items })
const file = (path: string, x = 40, y = 40, extra: Item = {}) => ({ assetPath: path, assetName: path.slice(path.lastIndexOf('/') + 1), mediaType: 'image', x, y, scaleX: 1, scaleY: 1, ...extra })
const task = (childTaskId: string, x = 736, y = 40, status = 'pending') => ({
  assetPath: `generating://${childTaskId}`,
  assetName: 'Main image',
  mediaType: 'image',
  x,
  y,
  scaleX: 0.4,
  scaleY: 0.4,
  generating: { parentTaskId: 'root', childTaskId, typeLabel: 'Main image', status },
})
// What the synchronisation leaves where it completed a placeholder.
const completedBySync = (childTaskId: string, path: string, x = 736, y = 40) => {
  const { generating: _dropped, ...rest } = task(childTaskId, x, y)
  void _dropped
  return { ...rest, assetPath: path, assetName: path.slice(path.lastIndexOf('/') + 1) }
}
const summary = (text: string) =>
  parseWorkspaceSnapshot(text).items.map(
    (item) => `${item.assetPath}@${item.x},${item.y}${item.generating ? `:${item.generating.status}` : ''}`,
  )

describe('the three-way merge of a save that lost a race', () => {
  it.each([
    {
      name: 'the sync completed a placeholder the page moved: the result takes the moved place',
      base: [file('/p/base.png'), task('t1')],
      ours: [file('/p/base.png'), task('t1', 900, 500)],
      theirs: [file('/p/base.png'), completedBySync('t1', '/p/out/r1.png')],
      merged: ['/p/base.png@40,40', '/p/out/r1.png@900,500'],
    },
    {
      name: 'the sync appended an output while the page deleted an item: the item stays deleted',
      base: [file('/p/a.png'), file('/p/b.png', 736)],
      ours: [file('/p/a.png', 10, 10)],
      theirs: [file('/p/a.png'), file('/p/b.png', 736), file('/p/out/c.png', 40, 736)],
      merged: ['/p/a.png@10,10', '/p/out/c.png@736,40'],
    },
    {
      name: 'the sync failed a placeholder while the page moved others',
      base: [file('/p/a.png'), task('t1')],
      ours: [file('/p/a.png', 300, 300), task('t1')],
      theirs: [file('/p/a.png'), task('t1', 736, 40, 'failed')],
      merged: ['/p/a.png@300,300', 'generating://t1@736,40:failed'],
    },
    {
      name: 'the page replaced an item (a crop) while the sync appended: the old file does not come back',
      base: [file('/p/a.png'), file('/p/b.png', 736)],
      ours: [file('/p/a.png'), file('/p/b_crop.png', 736)],
      theirs: [file('/p/a.png'), file('/p/b.png', 736), file('/p/out/new.png', 40, 736)],
      merged: ['/p/a.png@40,40', '/p/b_crop.png@736,40', '/p/out/new.png@40,736'],
    },
    {
      name: 'the runner added placeholders: appended on the grid after ours',
      base: [file('/p/a.png')],
      ours: [file('/p/a.png', 5, 5), file('/p/import.png', 736)],
      theirs: [file('/p/a.png'), task('r1'), task('r2', 40, 736)],
      merged: ['/p/a.png@5,5', '/p/import.png@736,40', 'generating://r1@40,736:pending', 'generating://r2@736,736:pending'],
      added: ['r1', 'r2'],
    },
    {
      name: 'a failed placeholder only theirs holds is appended failed and not tracked',
      base: [file('/p/a.png')],
      ours: [file('/p/a.png')],
      theirs: [file('/p/a.png'), task('r1', 736, 40, 'failed')],
      merged: ['/p/a.png@40,40', 'generating://r1@736,40:failed'],
    },
    {
      name: 'the page already placed the result itself: no second copy',
      base: [file('/p/a.png'), task('t1')],
      ours: [file('/p/a.png'), file('/p/out/r1.png', 736, 40)],
      theirs: [file('/p/a.png'), completedBySync('t1', '/P/OUT/R1.png')],
      merged: ['/p/a.png@40,40', '/p/out/r1.png@736,40'],
    },
    {
      name: 'a deleted failed placeholder stays deleted although theirs still holds it',
      base: [file('/p/a.png'), task('t1', 736, 40, 'failed')],
      ours: [file('/p/a.png')],
      theirs: [file('/p/a.png'), task('t1', 736, 40, 'failed'), task('t2', 40, 736)],
      merged: ['/p/a.png@40,40', 'generating://t2@736,40:pending'],
      added: ['t2'],
    },
    {
      name: 'a result away from any placeholder is appended, and the placeholder stays for its tracker',
      base: [file('/p/a.png'), task('t1')],
      ours: [file('/p/a.png'), task('t1')],
      theirs: [file('/p/a.png'), task('t1'), file('/p/out/other.png', 40, 736)],
      merged: ['/p/a.png@40,40', 'generating://t1@736,40:pending', '/p/out/other.png@40,736'],
    },
    {
      name: 'a file of theirs spelled differently from one of ours is not added',
      base: [file('/p/a.png')],
      ours: [file('C:\\Shop\\A.png', 7, 7)],
      theirs: [file('/p/a.png'), file('c:/shop/a.PNG')],
      merged: ['C:\\Shop\\A.png@7,7'],
    },
  ])('$name', ({ base, ours, theirs, merged, added = [] }) => {
    const result = mergeWorkspaceSnapshots(doc(base), doc(ours), doc(theirs))
    expect(summary(result.text)).toEqual(merged)
    expect(result.addedPlaceholders.map((placeholder) => placeholder.childTaskId)).toEqual(added)
  })

  it('keeps our view and unknown keys whatever theirs says', () => {
    const result = mergeWorkspaceSnapshots(
      doc([file('/p/a.png')]),
      doc([file('/p/a.png')], { zoomScale: 2.5, viewOffsetX: -40, viewOffsetY: 12, note: 'ours' }),
      doc([file('/p/a.png'), file('/p/b.png', 736)], { zoomScale: 1, viewOffsetX: 0, note: 'theirs' }),
    )
    expect(JSON.parse(result.text)).toMatchObject({ zoomScale: 2.5, viewOffsetX: -40, viewOffsetY: 12, note: 'ours' })
  })

  it('gives the completed result the name the sync gave it, keeping our scale', () => {
    const result = mergeWorkspaceSnapshots(
      doc([task('t1')]),
      doc([task('t1', 900, 500)]),
      doc([completedBySync('t1', '/p/out/clip.MP4')]),
    )
    expect(parseWorkspaceSnapshot(result.text).items).toEqual([
      { assetPath: '/p/out/clip.MP4', assetName: 'clip.MP4', mediaType: 'video', x: 900, y: 500, scaleX: 0.4, scaleY: 0.4 },
    ])
  })

  it.each(['{"items": [', '[1,2]', ''])('counts a theirs of %j as empty: ours, deduplicated', (theirs) => {
    const ours = doc([file('/p/a.png'), file('/P/A.png', 736), task('t1')])
    expect(summary(mergeWorkspaceSnapshots(doc([file('/p/a.png')]), ours, theirs).text)).toEqual([
      '/p/a.png@40,40',
      'generating://t1@736,40:pending',
    ])
  })

  it('keeps what is stored when our own text does not parse', () => {
    const theirs = doc([file('/p/a.png'), task('t1')])
    expect(summary(mergeWorkspaceSnapshots(doc([file('/p/a.png')]), '{"items": [', theirs).text)).toEqual([
      '/p/a.png@40,40',
      'generating://t1@736,40:pending',
    ])
  })

  it('treats a base that was never read as empty: everything new of theirs is added', () => {
    const result = mergeWorkspaceSnapshots('', doc([file('/p/a.png')]), doc([file('/p/base.png'), task('r1', 736)]))
    expect(summary(result.text)).toEqual(['/p/a.png@40,40', '/p/base.png@736,40', 'generating://r1@40,736:pending'])
  })
})
