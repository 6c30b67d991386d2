// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { InspirationItem } from '../../shared/cloud/inspirations'
import type { AssetLibraryItem } from '../../shared/commands/types'
import { pageButtons, totalPagesOf } from '../../home/pager/pager'
import {
  WORKSPACE_IMAGE_EXTENSIONS,
  PICKER_PAGE_SIZE,
  assetItems,
  extensionOf,
  firstTab,
  inspirationItems,
  keepWithinSlots,
  kindOfPath,
  passesExtensionTest,
  productFileItems,
  suggestedDownloadName,
  toggleSelection,
} from './pickerRules'

const IMAGES = WORKSPACE_IMAGE_EXTENSIONS
const address = (path: string) => `asset:${path}`

describe('the extension test', () => {
  it.each([
    ['C:\\shots\\Front.PNG', IMAGES, true],
    ['/srv/a.b/photo', IMAGES, false],
    ['/srv/photo.gif', IMAGES, false],
    ['/srv/photo.gif', [], true],
    ['/srv/clip.MOV', ['mp4', 'mov'], true],
    ['https://cdn.example.com/p/123', IMAGES, true],
    ['https://cdn.example.com/p/123', ['mp4', 'mov'], false],
    ['https://cdn.example.com/p/shoe.jpg?w=800#top', IMAGES, true],
    ['https://cdn.example.com/p/shoe.gif?w=800', IMAGES, false],
    ['/srv/no-extension', ['mp4', 'png'], false],
  ] as const)('%s with %j passes: %s', (path, allowed, passes) => {
    expect(passesExtensionTest(path, allowed)).toBe(passes)
  })

  it.each([
    ['/a/b.Mp4', 'mp4', 'video'],
    ['/a/b.m4v', 'm4v', 'video'],
    ['/a/b.webm', 'webm', 'video'],
    ['D:\\a\\b.JPEG', 'jpeg', 'image'],
    ['/a.dir/b', '', 'image'],
  ] as const)('%s: extension %s, kind %s', (path, extension, kind) => {
    expect(extensionOf(path)).toBe(extension)
    expect(kindOfPath(path)).toBe(kind)
  })
})

describe('product files', () => {
  it('leaves out work files, hidden files and other formats, and filters by kind and name', () => {
    const entries = [
      '/lib/Mug/base.png',
      '/lib/Mug/.tmp/mask.png',
      'C:\\lib\\Mug\\.tmp\\pad.png',
      '/lib/Mug/.tmp',
      '/lib/Mug/.hidden.png',
      '/lib/Mug/anim.gif',
      '/lib/Mug/Side View.JPG',
      '/lib/Mug/clip.mp4',
    ].map((path) => ({ path, sizeBytes: 1 }))
    const all = productFileItems(entries, [...IMAGES, 'mp4'], { media: 'all', search: '' }, address)
    expect(all.map((item) => item.name)).toEqual(['base.png', 'Side View.JPG', 'clip.mp4'])
    expect(all[0]).toEqual({
      key: 'product:/lib/Mug/base.png',
      name: 'base.png',
      preview: 'asset:/lib/Mug/base.png',
      path: '/lib/Mug/base.png',
      kind: 'image',
      source: 'product',
    })
    expect(productFileItems(entries, [...IMAGES, 'mp4'], { media: 'video', search: '' }, address).map((i) => i.name)).toEqual(['clip.mp4'])
    expect(productFileItems(entries, IMAGES, { media: 'all', search: ' side ' }, address).map((i) => i.name)).toEqual(['Side View.JPG'])
  })
})

describe('assets', () => {
  const asset = (id: string, filePath: string, extra: Partial<AssetLibraryItem> = {}): AssetLibraryItem => ({
    id,
    name: `Asset ${id}`,
    mediaType: 'image',
    filePath,
    promptStatus: 'success',
    updatedAt: 7,
    ...extra,
  })
  const assets = [
    asset('a', '/assets/a.png'),
    asset('b', '   '),
    asset('c', '/assets/c.gif'),
    asset('d', '/assets/d.MOV', { mediaType: 'image' }),
    asset('e', '/assets/e.bin', { mediaType: 'video' }),
  ]
  const assignments = [{ assetId: 'a', tagId: 't1' }, { assetId: 'd', tagId: 't1' }]
  const versioned = (path: string, version: string | number) => `${path}?v=${version}`

  it('takes assets with a usable file; a .mov is a video whatever its record says', () => {
    const items = assetItems(assets, assignments, [], { media: 'all', tag: 'all', search: '' }, versioned)
    expect(items.map((item) => [item.key, item.kind])).toEqual([
      ['asset:a', 'image'],
      ['asset:c', 'image'],
      ['asset:d', 'video'],
      ['asset:e', 'video'],
    ])
    expect(items[0].preview).toBe('/assets/a.png?v=7')
  })

  it.each([
    [{ media: 'all', tag: 'all', search: '' }, IMAGES, ['asset:a']],
    [{ media: 'video', tag: 'all', search: '' }, ['mov', 'mp4'], ['asset:d']],
    [{ media: 'all', tag: 't1', search: '' }, [], ['asset:a', 'asset:d']],
    [{ media: 'image', tag: 't1', search: '' }, [], ['asset:a']],
    [{ media: 'all', tag: 'all', search: 'ASSET C' }, [], ['asset:c']],
  ] as const)('%j over %j gives %j', (filter, allowed, keys) => {
    expect(assetItems(assets, assignments, allowed, filter, versioned).map((item) => item.key)).toEqual(keys)
  })

  it('pages them by 30 with the shared pager rule', () => {
    expect(totalPagesOf(61, PICKER_PAGE_SIZE)).toBe(3)
    expect(pageButtons(12, 6)).toEqual([1, 'gap', 4, 5, 6, 7, 8, 'gap', 12])
    expect(pageButtons(9, 5)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9])
  })
})

describe('inspiration items', () => {
  const entry = (id: string, extra: Partial<InspirationItem>): InspirationItem => ({
    id,
    name: `Look ${id}`,
    mediaType: 'image',
    mediaUrl: `https://m.example.com/${id}.jpg`,
    ...extra,
  })
  const name = (setName: string, index: number) => `${setName} — image ${index}`
  const items = [
    entry('1', { coverUrl: 'https://m.example.com/1-cover.jpg' }),
    entry('2', { mediaType: 'video', mediaUrl: 'https://m.example.com/2.mp4' }),
    entry('3', { mediaUrl: '  ' }),
    entry('4', { mediaType: 'image_set', mediaUrl: 'https://m.example.com/a.gif@@https://m.example.com/b.png@@https://m.example.com/c' }),
    entry('5', { mediaType: 'image_set', mediaUrl: 'https://m.example.com/x.gif' }),
    entry('6', { mediaUrl: 'https://m.example.com/6.gif' }),
  ]

  it('keeps what the caller can take; an image set is a folder of its passing pictures', () => {
    const shown = inspirationItems(items, IMAGES, 'all', name)
    expect(shown.map((item) => item.key)).toEqual(['inspiration:1', 'inspiration-set-folder:4'])
    expect(shown[0]).toMatchObject({ preview: 'https://m.example.com/1-cover.jpg', path: 'https://m.example.com/1.jpg' })
    expect(shown[1].preview).toBe('https://m.example.com/b.png')
    expect(shown[1].folder).toMatchObject({ setId: '4', count: 2 })
    expect(shown[1].folder?.children.map((child) => [child.key, child.name])).toEqual([
      ['inspiration-set:4:2', 'Look 4 — image 2'],
      ['inspiration-set:4:3', 'Look 4 — image 3'],
    ])
  })

  it.each([
    ['video', [...IMAGES, 'mp4'], ['inspiration:2']],
    ['image', [...IMAGES, 'mp4'], ['inspiration:1', 'inspiration-set-folder:4']],
    ['all', [], ['inspiration:1', 'inspiration:2', 'inspiration-set-folder:4', 'inspiration-set-folder:5', 'inspiration:6']],
  ] as const)('filter %s over %j gives %j', (media, allowed, keys) => {
    expect(inspirationItems(items, allowed, media, name).map((item) => item.key)).toEqual(keys)
  })
})

describe('selection and slots', () => {
  it('keeps the order of choice and refuses one beyond the maximum', () => {
    let keys: readonly string[] = []
    for (const key of ['b', 'a', 'c']) keys = toggleSelection(keys, key, 2).keys
    expect(keys).toEqual(['b', 'a'])
    expect(toggleSelection(keys, 'c', 2)).toEqual({ keys: ['b', 'a'], refused: true })
    expect(toggleSelection(keys, 'b', 2)).toEqual({ keys: ['a'], refused: false })
  })

  it.each([
    [5, 3, ['1', '2', '3'], true],
    [2, 3, ['1', '2'], false],
    [2, 0, [], true],
  ])('%i paths in %i slots keep %j', (count, slots, kept, dropped) => {
    const paths = Array.from({ length: count }, (_, index) => String(index + 1))
    expect(keepWithinSlots(paths, slots)).toEqual({ kept, dropped })
  })

  it('opens on product files only with a product and its folder', () => {
    expect(firstTab('p1', '/lib/Mug')).toBe('product')
    expect(firstTab('p1', '  ')).toBe('asset')
    expect(firstTab('', '/lib/Mug')).toBe('asset')
  })
})

describe('the name a download is saved under', () => {
  it.each([
    ['a/b:c', 'https://m.example.com/x/photo.PNG?sig=1', 'image', 'a_b_c.png'],
    ['  ', 'https://m.example.com/x/clip', 'video', 'inspiration.mp4'],
    ['look', 'https://m.example.com/x/pic', 'image', 'look.jpg'],
    ['spring.webp', 'https://m.example.com/x/pic.jpg', 'image', 'spring.webp'],
    ['a\\b?c%d*e|f"g<h>i', 'https://m.example.com/1.jpg', 'image', 'a_b_c_d_e_f_g_h_i.jpg'],
  ] as const)('%j from %s is %s', (name, url, kind, expected) => {
    expect(suggestedDownloadName(name, url, kind)).toBe(expected)
  })

  it('is cut to 120 characters before the extension is added', () => {
    const name = suggestedDownloadName('x'.repeat(300), 'https://m.example.com/1.jpeg', 'image')
    expect(name).toBe(`${'x'.repeat(120)}.jpeg`)
  })
})
