// A random UUID, else the time and random hexadecimal digits: the name only
// has to differ between two submissions.
export function newSubmissionUuid(): string {
  const randomUuid = globalThis.crypto?.randomUUID
  if (typeof randomUuid === 'function') return randomUuid.call(globalThis.crypto)
  const hex = Array.from({ length: 16 }, () => Math.floor(Math.random() * 16).toString(16)).join('')
  return `${Date.now()}-${hex}`
}
