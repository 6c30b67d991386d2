// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { AssetLibraryItem, LibraryProduct } from '../../shared/commands/types'
import {
  assetNameFromPath,
  containingFolder,
  filterAssets,
  filterProducts,
  isAssetReady,
  isVideoAsset,
  tagMapOf,
  toggledTag,
  withTags,
  withoutTag,
  type AssetFilter,
} from './libraryItems'

const product = (id: string, name: string): LibraryProduct => ({
  id,
  name,
  sellingPoints: '',
  baseImagePath: '',
  productDirPath: '',
})

const asset = (id: string, name: string, mediaType: string, filePath: string, extra: Partial<AssetLibraryItem> = {}) =>
  ({ id, name, mediaType, filePath, promptStatus: 'success', updatedAt: 1, ...extra }) as AssetLibraryItem

describe('the product filter', () => {
  const products = [product('p1', 'Red Mug'), product('p2', 'Blue mug'), product('p3', 'Lamp')]
  const map = tagMapOf(
    [
      { productId: 'p1', tagId: 'kitchen' },
      { productId: 'p3', tagId: 'kitchen' },
      { productId: 'p3', tagId: 'light' },
    ],
    (row) => row.productId,
    (row) => row.tagId,
  )
  it.each([
    ['all, no search', 'all', '', ['p1', 'p2', 'p3']],
    ['a tag', 'kitchen', '', ['p1', 'p3']],
    ['search in any case, trimmed', 'all', '  MUG ', ['p1', 'p2']],
    ['tag and search together', 'kitchen', 'mug', ['p1']],
    ['a blank search is no search', 'light', '   ', ['p3']],
    ['a search that matches nothing', 'all', 'zzz', []],
    ['a tag nobody has', 'gone', '', []],
  ])('%s', (_name, activeTag, search, expected) => {
    expect(filterProducts(products, map, { activeTag, search }).map((entry) => entry.id)).toEqual(expected)
  })
})

describe('the asset filter and media kinds', () => {
  const assets = [
    asset('a1', 'Beach photo', 'image', '/lib/beach.png'),
    asset('a2', 'Clip', 'image', '/lib/clip.MOV'),
    asset('a3', 'Promo', 'video', '/lib/promo.bin'),
    asset('a4', 'Loop', 'image', 'C:\\lib\\loop.WebM'),
    asset('a5', 'No extension', 'image', '/lib/mp4'),
  ]
  const map = tagMapOf([{ assetId: 'a2', tagId: 'summer' }], (row) => row.assetId, (row) => row.tagId)
  it.each<[string, AssetFilter, string[]]>([
    ['everything', { media: 'all', activeTag: 'all', search: '' }, ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['videos: by record or by extension, clip.MOV included', { media: 'video', activeTag: 'all', search: '' }, ['a2', 'a3', 'a4']],
    ['images', { media: 'image', activeTag: 'all', search: '' }, ['a1', 'a5']],
    ['videos with a tag', { media: 'video', activeTag: 'summer', search: '' }, ['a2']],
    ['images with that tag', { media: 'image', activeTag: 'summer', search: '' }, []],
    ['search by name', { media: 'all', activeTag: 'all', search: 'PHOTO' }, ['a1']],
  ])('%s', (_name, filter, expected) => {
    expect(filterAssets(assets, map, filter).map((entry) => entry.id)).toEqual(expected)
  })

  it('reads clip.MOV recorded as an image as a video', () => {
    expect(isVideoAsset({ mediaType: 'image', filePath: '/x/clip.MOV' })).toBe(true)
    expect(isVideoAsset({ mediaType: 'image', filePath: '/x/clip.mov.png' })).toBe(false)
  })

  it.each([
    ['success', null, true],
    ['failed', 'a reusable prompt', true],
    ['failed', '   ', false],
    ['pending', null, false],
    ['generating', '', false],
  ])('an analysis %s with reuse prompt %o is ready: %o', (promptStatus, reusePrompt, ready) => {
    expect(isAssetReady({ promptStatus, reusePrompt })).toBe(ready)
  })
})

describe('tag maps', () => {
  it('drops a tag everywhere and removes items left without tags', () => {
    const map = { p1: ['t1', 't2'], p2: ['t1'] }
    expect(withoutTag(map, 't1')).toEqual({ p1: ['t2'] })
  })

  it('removes the entry when the last tag is toggled off', () => {
    const map = withTags({ p1: ['t1'] }, 'p1', toggledTag(['t1'], 't1'))
    expect(map).toEqual({})
    expect(filterProducts([product('p1', 'Mug')], map, { activeTag: 't1', search: '' })).toEqual([])
  })

  it('ignores repeated and malformed assignment rows', () => {
    const rows = [{ productId: 'p1', tagId: 't1' }, { productId: 'p1', tagId: 't1' }, { productId: 7, tagId: 't1' }]
    expect(tagMapOf(rows as { productId: string; tagId: string }[], (row) => row.productId, (row) => row.tagId)).toEqual({
      p1: ['t1'],
    })
  })
})

describe('paths', () => {
  it.each([
    ['/lib/assets/20261215/a.png', '/lib/assets/20261215'],
    ['  C:\\lib\\assets\\a.png  ', 'C:\\lib\\assets'],
    ['/lib/assets/folder/', '/lib/assets'],
    ['a.png', 'a.png'],
    ['   ', ''],
  ])('the folder of %o is %o', (path, folder) => {
    expect(containingFolder(path)).toBe(folder)
  })

  it.each([
    ['/x/Summer beach .png', 'Summer beach'],
    ['C:\\x\\clip.final.MOV', 'clip.final'],
    ['/x/.png', '.png'],
    ['/x/ .png', 'Untitled asset'],
    ['', 'Untitled asset'],
  ])('a file %o starts with the name %o', (path, name) => {
    expect(assetNameFromPath(path, 'Untitled asset')).toBe(name)
  })
})
