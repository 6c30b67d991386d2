// Which pre-analysis tasks this page load is handling. One store per page
// load, shared by the watcher beside every page and by the workspace page's
// own run, so two callers never wait on or create for the same task. It is
// memory only: after a reload the look-up before every creation keeps a
// second precise task from being made.

// Pre-analysis tasks someone is waiting on now.
const inFlight = new Set<string>()
// Pre-analysis tasks whose precise task this page load has started to
// create; they stay claimed until the page is reloaded.
const claimed = new Set<string>()

// Takes the task for the caller; false when someone else already has it.
export function markInFlight(preTaskId: string): boolean {
  if (inFlight.has(preTaskId)) return false
  inFlight.add(preTaskId)
  return true
}

export function releaseInFlight(preTaskId: string): void {
  inFlight.delete(preTaskId)
}

export function isInFlight(preTaskId: string): boolean {
  return inFlight.has(preTaskId)
}

// Runs `during` with the task marked in flight, then lets it go, whether or
// not this caller took the mark first.
export async function whileInFlight<T>(preTaskId: string, during: () => Promise<T>): Promise<T> {
  const took = markInFlight(preTaskId)
  try {
    return await during()
  } finally {
    if (took) releaseInFlight(preTaskId)
  }
}

// Claims the creation of the task's precise task; false when this page load
// already claimed it.
export function claimPreciseCreation(preTaskId: string): boolean {
  if (claimed.has(preTaskId)) return false
  claimed.add(preTaskId)
  return true
}

export function isClaimed(preTaskId: string): boolean {
  return claimed.has(preTaskId)
}

// A fresh page load, for tests.
export function resetPipelineStoreForTesting(): void {
  inFlight.clear()
  claimed.clear()
}
