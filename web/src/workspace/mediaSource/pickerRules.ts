// What the media source picker may offer and return: the extension test of
// a path or address, the kind of a file, the items of each source, the
// selection kept within its slots and the name a download is saved under.
// No screen and no engine, so the rules are tested as tables.
import type { InspirationItem } from '../../shared/cloud/inspirations'
import { isRemote } from '../../shared/commands/composite'
import type { AssetLibraryItem, AssetTagAssignment, TaskFileEntry } from '../../shared/commands/types'
import { imageSetPictures } from '../../home/inspiration/inspirationItems'
import { ALL, filterAssets, isVideoAsset, tagMapOf, type MediaKind } from '../../home/libraries/libraryItems'

// The limits every workspace dialog gives its image fields.
export const WORKSPACE_IMAGE_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'webp', 'bmp']
export const WORKSPACE_IMAGE_MAX_BYTES = 10 * 1024 * 1024

export const PICKER_PAGE_SIZE = 30
const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'webm', 'm4v'])
const SUGGESTED_NAME_LIMIT = 120

export type PickerKind = 'image' | 'video'
export type PickerSource = 'product' | 'asset' | 'inspiration'

export interface PickerItem {
  key: string
  name: string
  preview: string
  // A local path or a remote address; empty for a folder.
  path: string
  kind: PickerKind
  source: PickerSource
  // An inspiration image set shown as a folder.
  folder?: { setId: string; count: number; children: PickerItem[] }
  // An asset's version, so its video plays through the same address as its card.
  version?: string | number
}

// The last part of a path after "/" or "\". The query and fragment of a
// web address are not part of its file name: a picture served as
// "…/shoe.jpg?w=800" is a .jpg.
export function fileNameOf(path: string): string {
  let text = path.trim()
  if (isRemote(text)) text = text.replace(/[?#].*$/, '')
  return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1)
}

// Lower case, without the dot; '' when the name has none.
export function extensionOf(path: string): string {
  const name = fileNameOf(path)
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function isVideoExtension(extension: string): boolean {
  return VIDEO_EXTENSIONS.has(extension.toLowerCase())
}

// An empty list admits everything. A web address without an extension (a
// served picture) passes when the caller takes some kind of picture.
export function passesExtensionTest(path: string, allowed: readonly string[]): boolean {
  if (allowed.length === 0) return true
  const extension = extensionOf(path)
  if (extension !== '' && allowed.includes(extension)) return true
  return extension === '' && isRemote(path.trim()) && allowed.some((entry) => !isVideoExtension(entry))
}

export function kindOfPath(path: string): PickerKind {
  return isVideoExtension(extensionOf(path)) ? 'video' : 'image'
}

function matchesName(name: string, search: string): boolean {
  const wanted = search.trim().toLowerCase()
  return wanted === '' || name.toLowerCase().includes(wanted)
}

function matchesKind(kind: PickerKind, filter: MediaKind): boolean {
  return filter === ALL || filter === kind
}

// Work files (".tmp" folders) and hidden files of a product folder are never offered.
export function isOfferedProductFile(path: string): boolean {
  const slashed = path.replace(/\\/g, '/')
  if (slashed.includes('/.tmp/') || slashed.endsWith('/.tmp')) return false
  return !fileNameOf(path).startsWith('.')
}

export interface PickerFilter {
  media: MediaKind
  search: string
}

export function productFileItems(
  entries: readonly TaskFileEntry[],
  allowed: readonly string[],
  filter: PickerFilter,
  address: (path: string) => string,
): PickerItem[] {
  return entries
    .map((entry) => (typeof entry?.path === 'string' ? entry.path : ''))
    .filter((path) => path.trim() !== '' && isOfferedProductFile(path) && passesExtensionTest(path, allowed))
    .map((path): PickerItem => ({
      key: `product:${path}`,
      name: fileNameOf(path),
      preview: address(path),
      path,
      kind: kindOfPath(path),
      source: 'product',
    }))
    .filter((item) => matchesKind(item.kind, filter.media) && matchesName(item.name, filter.search))
}

export interface AssetPickerFilter extends PickerFilter {
  tag: string
}

export function assetItems(
  assets: readonly AssetLibraryItem[],
  assignments: readonly AssetTagAssignment[],
  allowed: readonly string[],
  filter: AssetPickerFilter,
  address: (path: string, version: string | number) => string,
): PickerItem[] {
  const usable = (Array.isArray(assets) ? assets : []).filter((asset) => {
    const path = typeof asset?.filePath === 'string' ? asset.filePath : ''
    return path.trim() !== '' && passesExtensionTest(path, allowed)
  })
  const tags = tagMapOf(assignments, (row) => row.assetId, (row) => row.tagId)
  return filterAssets(usable, tags, { media: filter.media, activeTag: filter.tag, search: filter.search }).map((asset) => {
    const version = typeof asset.updatedAt === 'number' || typeof asset.updatedAt === 'string' ? asset.updatedAt : ''
    return {
      key: `asset:${asset.id}`,
      name: String(asset.name ?? ''),
      preview: address(asset.filePath, version),
      path: asset.filePath,
      kind: isVideoAsset(asset) ? 'video' : 'image',
      source: 'asset',
      version,
    }
  })
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

// The cloud filters the inspiration list itself; these rules drop what the
// caller cannot take. An image set is a folder of the pictures that pass.
export function inspirationItems(
  items: readonly InspirationItem[],
  allowed: readonly string[],
  media: MediaKind,
  setEntryName: (name: string, index: number) => string,
): PickerItem[] {
  const shown: PickerItem[] = []
  for (const item of items) {
    const id = String(item.id ?? '')
    const name = text(item.name)
    if (item.mediaType === 'image_set') {
      if (media === 'video') continue
      const children = imageSetPictures(item)
        .map((address, position): PickerItem => ({
          key: `inspiration-set:${id}:${position + 1}`,
          name: setEntryName(name, position + 1),
          preview: address,
          path: address,
          kind: 'image',
          source: 'inspiration',
        }))
        .filter((child) => passesExtensionTest(child.path, allowed))
      if (children.length === 0) continue
      const cover = text(item.coverUrl).trim()
      shown.push({
        key: `inspiration-set-folder:${id}`,
        name,
        preview: cover !== '' ? cover : children[0].preview,
        path: '',
        kind: 'image',
        source: 'inspiration',
        folder: { setId: id, count: children.length, children },
      })
      continue
    }
    const address = text(item.mediaUrl).trim()
    const kind: PickerKind = item.mediaType === 'video' ? 'video' : 'image'
    if (address === '' || !matchesKind(kind, media) || !passesExtensionTest(address, allowed)) continue
    const cover = text(item.coverUrl).trim()
    shown.push({
      key: `inspiration:${id}`,
      name,
      preview: cover !== '' ? cover : address,
      path: address,
      kind,
      source: 'inspiration',
    })
  }
  return shown
}

export type SelectionChange = { keys: string[]; refused: false } | { keys: readonly string[]; refused: true }

// Selected keys stay in the order they were chosen; one more than the
// maximum is refused and leaves the selection as it was.
export function toggleSelection(keys: readonly string[], key: string, max: number): SelectionChange {
  if (keys.includes(key)) return { keys: keys.filter((kept) => kept !== key), refused: false }
  if (keys.length >= max) return { keys, refused: true }
  return { keys: [...keys, key], refused: false }
}

// The first `slots` paths, and whether some had to be left out.
export function keepWithinSlots(paths: readonly string[], slots: number): { kept: string[]; dropped: boolean } {
  const room = Math.max(0, Math.floor(slots))
  return { kept: paths.slice(0, room), dropped: paths.length > room }
}

// The name a downloaded inspiration is saved under: characters no file name
// may hold become "_", at most 120 characters, and the address's extension
// (else one for its kind) when the name has none.
export function suggestedDownloadName(name: string, address: string, kind: PickerKind): string {
  const base = (name.trim() || 'inspiration').replace(/[/\\?%*:|"<>]/g, '_').slice(0, SUGGESTED_NAME_LIMIT)
  if (/\.[a-z0-9]{1,8}$/i.test(base)) return base
  const extension = extensionOf(address) || (kind === 'video' ? 'mp4' : 'jpg')
  return `${base}.${extension}`
}

// The tab a fresh opening shows.
export function firstTab(productId: string, productDirPath: string): 'product' | 'asset' {
  return productId.trim() !== '' && productDirPath.trim() !== '' ? 'product' : 'asset'
}
