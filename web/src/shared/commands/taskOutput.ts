// Where a task's output file is, read from its output record. Shared by the
// task views and by what runs beside every page, so it stays free of any
// page's code.
import type { Task } from './types'

type Fields = Record<string, unknown>

function isObject(value: unknown): value is Fields {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function nonBlankText(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined
}

// Windows long-path prefixes are an artefact of how the path was made, not
// part of what the user should see.
export function cleanWindowsPath(text: string): string {
  const trimmed = text.trim()
  if (trimmed.startsWith('\\\\?\\UNC\\')) return `\\\\${trimmed.slice('\\\\?\\UNC\\'.length)}`
  if (trimmed.startsWith('\\\\?\\')) return trimmed.slice('\\\\?\\'.length)
  return trimmed
}

const WINDOW_ASSET_PREFIX = 'asset://localhost/'

function servedAssetPrefix(): string | undefined {
  if (typeof window === 'undefined') return undefined
  const origin = window.location?.origin
  return origin && origin !== 'null' ? `${origin}/asset/` : undefined
}

// The local path behind an asset address of either host (the window's
// "asset://localhost/…" or the serve mode's "{origin}/asset/…"); none for
// anything else or an address that does not decode to a path.
export function assetUrlToPath(address: string): string | undefined {
  const served = servedAssetPrefix()
  let encoded: string | undefined
  if (address.startsWith(WINDOW_ASSET_PREFIX)) encoded = address.slice(WINDOW_ASSET_PREFIX.length)
  else if (served && address.startsWith(served)) encoded = address.slice(served.length)
  if (encoded === undefined) return undefined
  // The path itself is fully encoded, so a literal "?" starts the version
  // query that fresh addresses carry.
  const query = encoded.indexOf('?')
  if (query >= 0) encoded = encoded.slice(0, query)
  try {
    const path = decodeURIComponent(encoded)
    return path === '' ? undefined : path
  } catch {
    return undefined
  }
}

function isWebAddress(text: string): boolean {
  return /^https?:\/\//i.test(text.trim())
}

function isAssetAddress(text: string): boolean {
  const served = servedAssetPrefix()
  return text.startsWith(WINDOW_ASSET_PREFIX) || (served !== undefined && text.startsWith(served))
}

// An output url as a path: asset addresses are turned back into theirs.
function urlAsPath(url: string): string | undefined {
  if (isAssetAddress(url)) return assetUrlToPath(url)
  return url
}

export function taskOutputPath(task: Task): string | undefined {
  const output = isObject(task.output) ? task.output : undefined
  if (!output) return undefined
  const clean = (path: string | undefined) => (path === undefined ? undefined : cleanWindowsPath(path))
  const primaryPath = nonBlankText(output.primaryPath)
  if (primaryPath) return clean(primaryPath)
  if (Array.isArray(output.savedPaths)) {
    const saved = output.savedPaths.map(nonBlankText).find((path) => path !== undefined)
    if (saved) return clean(saved)
  }
  const primaryUrl = isObject(output.primaryAsset) ? nonBlankText(output.primaryAsset.url) : undefined
  if (primaryUrl) return clean(urlAsPath(primaryUrl))
  if (Array.isArray(output.assets)) {
    for (const asset of output.assets) {
      const url = isObject(asset) ? nonBlankText(asset.url) : undefined
      // The serve mode's asset addresses are http addresses too, yet local.
      if (url && (isAssetAddress(url) || !isWebAddress(url))) return clean(urlAsPath(url))
    }
  }
  return undefined
}
