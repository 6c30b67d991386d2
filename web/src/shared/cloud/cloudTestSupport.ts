// A stand-in for the network in the cloud client's tests: answers are queued
// per call, and every request is recorded so tests assert on what went out.
import { vi } from 'vitest'

export const CLOUD = 'https://cloud.example.test/api'
export const WEBSITE = 'https://www.example.test'

export interface SentRequest {
  url: string
  init: RequestInit
  headers: Record<string, string>
}

export type Reply = (url: string, init: RequestInit) => Promise<Response> | Response

// An answer as fetch would give it, from the address it came from.
export function answer(status: number, body: string, from: string = CLOUD): Response {
  const response = new Response(status === 204 ? null : body, { status })
  Object.defineProperty(response, 'url', { value: from })
  return response
}

export const json = (value: unknown, status = 200) => answer(status, JSON.stringify(value))

// A request that never answers until it is aborted.
export const hang: Reply = (_url, init) =>
  new Promise((_resolve, reject) => {
    init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
  })

export function stubFetch(...replies: Reply[]): SentRequest[] {
  const sent: SentRequest[] = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ url, init, headers: { ...(init.headers as Record<string, string>) } })
      const reply = replies.length > 1 ? replies.shift() : replies[0]
      if (!reply) throw new TypeError('no answer queued')
      return reply(url, init)
    }),
  )
  return sent
}
