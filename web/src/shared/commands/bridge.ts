// The page's one road to the native side. The window host marks the page's
// global object with where its bridge and asset protocol live; without that
// mark the page was served by the serve mode, whose bridge is on the page's
// own origin. Screens never know which.

import { SESSION_STORAGE_KEYS } from '../storageKeys'

export interface ShellMark {
  host: 'window'
  bridge: string
  assets: string
}

declare global {
  interface Window {
    __VANTRO_SHELL__?: ShellMark
  }
}

export type CommandArgs = Record<string, unknown>

export interface Bridge {
  kind: 'window' | 'serve'
  invoke(command: string, args: CommandArgs): Promise<unknown>
  assetAddress(path: string): string
}

// A failed command rejects with its error text itself, not an error object.
async function answerOf(response: Response): Promise<unknown> {
  const text = await response.text()
  let value: unknown
  try {
    value = text === '' ? null : JSON.parse(text)
  } catch {
    value = text
  }
  if (response.ok) return value
  throw typeof value === 'string' ? value : `HTTP ${response.status}`
}

function windowBridge(mark: ShellMark): Bridge {
  return {
    kind: 'window',
    // A plain-text body keeps this a simple request: no preflight is needed
    // to reach the bridge scheme.
    invoke: (command, args) =>
      fetch(mark.bridge + encodeURIComponent(command), { method: 'POST', body: JSON.stringify(args) }).then(answerOf),
    assetAddress: (path) => mark.assets + encodeURIComponent(path),
  }
}

function serveToken(): string {
  const fromAddress = new URLSearchParams(window.location.search).get('token')
  try {
    if (fromAddress) window.sessionStorage.setItem(SESSION_STORAGE_KEYS.serveToken, fromAddress)
    return fromAddress ?? window.sessionStorage.getItem(SESSION_STORAGE_KEYS.serveToken) ?? ''
  } catch {
    return fromAddress ?? ''
  }
}

function serveBridge(): Bridge {
  const token = serveToken()
  return {
    kind: 'serve',
    invoke: (command, args) =>
      fetch(`/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': token },
        body: JSON.stringify(args),
      }).then(answerOf),
    assetAddress: (path) => `${window.location.origin}/asset/${encodeURIComponent(path)}`,
  }
}

let found: Bridge | undefined

export function findBridge(): Bridge {
  if (!found) found = window.__VANTRO_SHELL__ ? windowBridge(window.__VANTRO_SHELL__) : serveBridge()
  return found
}

// For tests: forget the bridge found so far, or put one in its place.
export function setBridgeForTesting(bridge: Bridge | undefined): void {
  found = bridge
}

export function insideWindowShell(): boolean {
  return Boolean(window.__VANTRO_SHELL__)
}

// Hands the command and its arguments to the bridge unchanged; neither
// retries nor times out.
export function call<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  return findBridge().invoke(command, args) as Promise<T>
}

function isWebAddress(path: string): boolean {
  return /^https?:\/\//i.test(path)
}

// A local path as an address the web view loads; web addresses stay as they are.
export function fileAddress(path: string): string {
  if (path.trim() === '') return ''
  if (isWebAddress(path)) return path
  return findBridge().assetAddress(path)
}

function isAssetAddress(address: string): boolean {
  return address !== '' && address.startsWith(findBridge().assetAddress(''))
}

function withVersion(address: string, version: string): string {
  if (!isAssetAddress(address)) return address
  return `${address}${address.includes('?') ? '&' : '?'}v=${version}`
}

// As fileAddress, made fresh so a file rewritten under the same name loads again.
export function freshFileAddress(path: string): string {
  return withVersion(fileAddress(path), String(Date.now()))
}

// As fileAddress, changing only when the record's version does.
export function versionedFileAddress(path: string, version: string | number): string {
  return withVersion(fileAddress(path), encodeURIComponent(String(version)))
}
