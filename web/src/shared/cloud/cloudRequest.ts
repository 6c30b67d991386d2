// The page's own road to the cloud service: sign-in, the profile and the
// inspiration catalog. Everything else reaches the cloud through native
// commands. The addresses come from the native configuration once at start,
// so both sides speak to the one service; never from the page's address, its
// storage or a cloud answer.
import { getPageCloudAddresses, type PageCloudAddresses } from '../commands/settings'
import { CLOUD_REQUEST_TIMEOUT_MS } from '../commands/polls'
import { translate } from '../i18n'
import { isLanguage, type Language } from '../i18n/languages'
import { STORAGE_KEYS, readStored } from '../storageKeys'

let addresses: PageCloudAddresses | undefined

function withoutTrailingSlash(address: string): string {
  return address.trim().replace(/\/+$/, '')
}

export function configureCloud(given: PageCloudAddresses): void {
  addresses = {
    cloudBaseUrl: withoutTrailingSlash(given.cloudBaseUrl),
    websiteBaseUrl: withoutTrailingSlash(given.websiteBaseUrl),
  }
}

// Asks the native side for the addresses and keeps them for every request.
export async function loadCloudAddresses(): Promise<PageCloudAddresses> {
  configureCloud(await getPageCloudAddresses())
  return cloudAddresses()
}

export function cloudAddresses(): PageCloudAddresses {
  if (!addresses) throw new Error('The cloud addresses are not loaded yet.')
  return addresses
}

// For tests: forget the addresses loaded so far.
export function resetCloudForTesting(): void {
  addresses = undefined
}

export interface CloudRequestOptions {
  method?: string
  headers?: Record<string, string>
  body?: string
  // Lets the caller give up on the request, as sign-out does with the login poll.
  signal?: AbortSignal
}

// A cloud request that failed with the text to show. `status` is the cloud's
// answer; it is absent when no answer came (out of reach, timed out, or an
// answer from elsewhere), so a caller can tell the cloud refusing from the
// cloud not being there.
export class CloudRequestError extends Error {
  readonly status: number | undefined

  constructor(message: string, status?: number) {
    super(message)
    this.name = 'CloudRequestError'
    this.status = status
  }
}

// The cloud answered that the credentials sent are not valid. Nothing else
// is: a cloud out of reach or failing on its side says nothing about them.
export function isAuthenticationRefusal(failure: unknown): boolean {
  return failure instanceof CloudRequestError && (failure.status === 401 || failure.status === 403)
}

export interface CloudFailureTexts {
  timedOut(seconds: number, baseUrl: string): string
  unreachable(baseUrl: string, path: string): string
  failed(): string
}

// The language the cloud answers in: the stored interface language, else one
// derived from the system's, so a Chinese system gets Chinese answers while
// the interface starts in English.
export function cloudLocale(
  stored: string | null = readStored(STORAGE_KEYS.appLocale),
  system: string = navigator.language,
): Language {
  if (isLanguage(stored)) return stored
  const tag = system ?? ''
  if (tag.startsWith('zh-TW') || tag.startsWith('zh-HK') || tag.toLowerCase().includes('hant')) return 'zh-TW'
  if (tag.startsWith('zh')) return 'zh-CN'
  const prefixes: [string, Language][] = [
    ['es', 'es'],
    ['pt', 'pt'],
    ['ja', 'ja-JP'],
    ['fr', 'fr'],
  ]
  return prefixes.find(([prefix]) => tag.startsWith(prefix))?.[1] ?? 'en'
}

const CLOUD_TEXTS: CloudFailureTexts = {
  timedOut: (seconds, baseUrl) => translate('auth.apiErrors.requestTimeout', { seconds, baseUrl }),
  unreachable: (baseUrl, path) => translate('auth.apiErrors.cannotConnect', { baseUrl, path }),
  failed: () => translate('auth.apiErrors.cloudRequestFailed'),
}

function originOf(address: string): string | undefined {
  try {
    return new URL(address).origin
  } catch {
    return undefined
  }
}

// An answer from anywhere but the cloud's own origin is no answer: a
// redirect could otherwise hand the page a sign-in it never asked for.
function fromCloud(response: Response, baseUrl: string): boolean {
  if (response.type === 'opaqueredirect' || response.redirected) return false
  const origin = originOf(response.url)
  return origin !== undefined && origin === originOf(baseUrl)
}

// One request with the given language and failure texts; the sign-in and
// profile requests and the catalog requests differ only in those.
export async function sendCloudRequest<T>(
  path: string,
  options: CloudRequestOptions,
  locale: string,
  texts: CloudFailureTexts,
): Promise<T> {
  const { cloudBaseUrl } = cloudAddresses()
  const timer = new AbortController()
  const timeout = setTimeout(() => timer.abort(), CLOUD_REQUEST_TIMEOUT_MS)
  const signal = options.signal ? AbortSignal.any([timer.signal, options.signal]) : timer.signal
  const failure = (): Error => {
    if (options.signal?.aborted) return options.signal.reason instanceof Error ? options.signal.reason : new Error('aborted')
    if (timer.signal.aborted) return new CloudRequestError(texts.timedOut(CLOUD_REQUEST_TIMEOUT_MS / 1000, cloudBaseUrl))
    return new CloudRequestError(texts.unreachable(cloudBaseUrl, path))
  }
  let status: number
  let text: string
  try {
    // The cloud client is the page's one road to the cloud; the bearer must
    // never follow a redirect, so redirects fail the request outright.
    const response = await fetch(cloudBaseUrl + path, {
      method: options.method ?? 'GET',
      headers: { 'Content-Type': 'application/json', 'x-locale': locale, ...options.headers },
      body: options.body,
      redirect: 'error',
      signal,
    })
    if (!fromCloud(response, cloudBaseUrl)) throw new Error('answer from another origin')
    status = response.status
    text = await response.text()
  } catch {
    throw failure()
  } finally {
    clearTimeout(timeout)
  }
  if (status < 200 || status > 299) throw new CloudRequestError(text !== '' ? text : texts.failed(), status)
  return JSON.parse(text) as T
}

export function cloudRequest<T = unknown>(path: string, options: CloudRequestOptions = {}): Promise<T> {
  return sendCloudRequest<T>(path, options, cloudLocale(), CLOUD_TEXTS)
}
