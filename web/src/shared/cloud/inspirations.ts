// The inspiration catalog. Its requests speak the interface language and
// fail with their own fixed texts.
import { INSPIRATION_PAGE_SIZE } from '../commands/polls'
import { currentLanguage } from '../i18n/languages'
import { sendCloudRequest, type CloudFailureTexts, type CloudRequestOptions } from './cloudRequest'
import { bearer } from './profile'

export interface InspirationCategory {
  id: string
  name: string
}

export type InspirationMediaType = 'image' | 'video' | 'image_set'

// For image sets, mediaUrl, presetPrompt and presetConfig hold one entry per
// picture joined by "@@"; each presetConfig entry is a JSON object of texts.
export interface InspirationItem {
  id: string
  name: string
  categoryName?: string
  mediaType: InspirationMediaType
  mediaUrl: string
  coverUrl?: string
  presetPrompt?: string
  presetConfig?: string
}

export interface InspirationPage {
  items: InspirationItem[]
  page: number
  hasMore: boolean
}

export interface InspirationQuery {
  page: number
  pageSize?: number
  categoryId?: string
  mediaType?: string
  q?: string
}

export { INSPIRATION_PAGE_SIZE }
const ALL = 'all'

const INSPIRATION_TEXTS: CloudFailureTexts = {
  timedOut: (seconds, baseUrl) => `请求超时（${seconds} 秒）。请确认 cloud-api 已启动且地址 ${baseUrl} 可达。`,
  unreachable: (baseUrl, path) => `无法连接云端接口 ${baseUrl}${path}。请确认 cloud-api 服务已启动。`,
  failed: () => '云端接口请求失败。',
}

export function inspirationRequest<T = unknown>(path: string, options: CloudRequestOptions = {}): Promise<T> {
  return sendCloudRequest<T>(path, options, currentLanguage(), INSPIRATION_TEXTS)
}

// The categories of an answer: objects with an id, the id as text and the
// name defaulting to it; anything else is skipped.
export function inspirationCategoriesOf(answer: unknown): InspirationCategory[] {
  const list: unknown[] = Array.isArray(answer) ? answer : []
  return list
    .filter((entry): entry is Record<string, unknown> => typeof entry === 'object' && entry !== null)
    .filter((entry) => entry.id !== undefined && entry.id !== null && String(entry.id) !== '')
    .map((entry) => ({ id: String(entry.id), name: typeof entry.name === 'string' ? entry.name : String(entry.id) }))
}

export function listInspirationCategories(accessToken: string): Promise<InspirationCategory[]> {
  return inspirationRequest<InspirationCategory[]>('/inspirations/categories', { headers: bearer(accessToken) })
}

// "all" filters and a blank search are left out of the query.
export function inspirationQueryString(query: InspirationQuery): string {
  const params = new URLSearchParams()
  params.set('page', String(query.page))
  params.set('pageSize', String(query.pageSize ?? INSPIRATION_PAGE_SIZE))
  if (query.categoryId && query.categoryId !== ALL) params.set('categoryId', query.categoryId)
  if (query.mediaType && query.mediaType !== ALL) params.set('mediaType', query.mediaType)
  const search = query.q?.trim() ?? ''
  if (search !== '') params.set('q', search)
  return params.toString()
}

export function listInspirations(accessToken: string, query: InspirationQuery): Promise<InspirationPage> {
  return inspirationRequest<InspirationPage>(`/inspirations?${inspirationQueryString(query)}`, {
    headers: bearer(accessToken),
  })
}
