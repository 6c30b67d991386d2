// Rules of the product and asset libraries that need no screen: tag maps,
// filters, media kinds and the texts shown for failures.
import type { AssetLibraryItem, LibraryProduct } from '../../shared/commands/types'

// Item id -> its tag ids. An item without tags has no entry.
export type TagMap = Readonly<Record<string, readonly string[]>>

export const ALL = 'all'

export function tagMapOf<T>(assignments: readonly T[], itemId: (row: T) => string, tagId: (row: T) => string): TagMap {
  const map: Record<string, string[]> = {}
  for (const row of Array.isArray(assignments) ? assignments : []) {
    const item = itemId(row)
    const tag = tagId(row)
    if (typeof item !== 'string' || typeof tag !== 'string') continue
    const list = (map[item] ??= [])
    if (!list.includes(tag)) list.push(tag)
  }
  return map
}

// The map with one item's list replaced; an empty list removes the entry.
export function withTags(map: TagMap, itemId: string, tagIds: readonly string[]): TagMap {
  const next: Record<string, readonly string[]> = { ...map }
  if (tagIds.length === 0) delete next[itemId]
  else next[itemId] = [...tagIds]
  return next
}

// The map after a tag is deleted: gone from every list, and items left
// without tags lose their entry.
export function withoutTag(map: TagMap, tagId: string): TagMap {
  const next: Record<string, readonly string[]> = {}
  for (const [itemId, tags] of Object.entries(map)) {
    const kept = tags.filter((tag) => tag !== tagId)
    if (kept.length > 0) next[itemId] = kept
  }
  return next
}

export function toggledTag(tags: readonly string[], tagId: string): string[] {
  return tags.includes(tagId) ? tags.filter((tag) => tag !== tagId) : [...tags, tagId]
}

function matchesTag(map: TagMap, itemId: string, activeTag: string): boolean {
  return activeTag === ALL || (map[itemId]?.includes(activeTag) ?? false)
}

function matchesSearch(name: unknown, search: string): boolean {
  const wanted = search.trim().toLowerCase()
  if (wanted === '') return true
  return String(name ?? '').toLowerCase().includes(wanted)
}

export interface ProductFilter {
  activeTag: string
  search: string
}

export function filterProducts(products: readonly LibraryProduct[], map: TagMap, filter: ProductFilter): LibraryProduct[] {
  return products.filter(
    (product) => matchesTag(map, product.id, filter.activeTag) && matchesSearch(product.name, filter.search),
  )
}

export type MediaKind = 'all' | 'image' | 'video'

const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'webm'])

// A video is one recorded as such or one whose file says so, whatever the
// record says: clip.MOV stored as an image plays as a video.
export function isVideoAsset(asset: Pick<AssetLibraryItem, 'mediaType' | 'filePath'>): boolean {
  if (asset.mediaType === 'video') return true
  const path = String(asset.filePath ?? '')
  const dot = path.lastIndexOf('.')
  return dot >= 0 && VIDEO_EXTENSIONS.has(path.slice(dot + 1).toLowerCase())
}

// Ready for a same-style task: an analysed prompt, or a reuse prompt kept
// from an earlier analysis even when the last one failed.
export function isAssetReady(asset: Pick<AssetLibraryItem, 'promptStatus' | 'reusePrompt'>): boolean {
  return asset.promptStatus === 'success' || (asset.reusePrompt ?? '').trim() !== ''
}

export function isPromptPending(asset: Pick<AssetLibraryItem, 'promptStatus'>): boolean {
  return asset.promptStatus === 'pending' || asset.promptStatus === 'generating'
}

export interface AssetFilter extends ProductFilter {
  media: MediaKind
}

export function filterAssets(assets: readonly AssetLibraryItem[], map: TagMap, filter: AssetFilter): AssetLibraryItem[] {
  return assets.filter((asset) => {
    if (filter.media !== ALL && (filter.media === 'video') !== isVideoAsset(asset)) return false
    return matchesTag(map, asset.id, filter.activeTag) && matchesSearch(asset.name, filter.search)
  })
}

// The folder an asset's file lies in: the text up to its last separator, or
// the whole text when it has none.
export function containingFolder(filePath: string): string {
  const path = filePath.trim().replace(/[\\/]+$/, '')
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut < 0 ? path : path.slice(0, cut)
}

// The name an added asset starts with: the file's name without extension.
export function assetNameFromPath(path: string, untitled: string): string {
  const name = path.trim().split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  const stem = (dot > 0 ? name.slice(0, dot) : name).trim()
  return stem === '' ? untitled : stem
}

// A list the native side answered, or nothing when it answered something else.
export function listOf<T>(answer: unknown): T[] {
  return Array.isArray(answer) ? (answer as T[]) : []
}

export const TAG_NAME_MAX = 32
export const ASSET_NAME_MAX = 120
