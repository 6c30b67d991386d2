// How the home page changes the document of a product whose canvas is not
// its own to hold: read the stored text, apply one pure change, and store
// the result only if nothing was stored in between. The cloud synchronisation
// rewrites the same text on its own thread; when it wins the race the change
// is applied again to what it stored, so neither change is lost.

import {
  getProductWorkspaceSnapshot,
  isWorkspaceSnapshotChanged,
  saveProductWorkspaceSnapshot,
} from '../commands/library'
import { runInSnapshotQueue } from './queue'

export const STORED_SNAPSHOT_ATTEMPTS = 5

export type SnapshotChange = (storedText: string) => string

// Resolves with the text now stored. A change that throws (a stored text
// that does not parse) stores nothing and rejects with its error; after
// five lost races the last conflict is the rejection.
export function updateStoredSnapshot(productId: string, change: SnapshotChange): Promise<string> {
  return runInSnapshotQueue(productId, async () => {
    let lastConflict: unknown
    for (let attempt = 0; attempt < STORED_SNAPSHOT_ATTEMPTS; attempt += 1) {
      const stored = (await getProductWorkspaceSnapshot(productId)) ?? ''
      const next = change(stored)
      if (next === stored) return stored
      try {
        await saveProductWorkspaceSnapshot(productId, next, stored)
        return next
      } catch (failure) {
        if (!isWorkspaceSnapshotChanged(failure)) throw failure
        lastConflict = failure
      }
    }
    throw lastConflict
  })
}
