// The open canvas's one road to storing its document. Emissions come fast
// (every pointer release, every import), so they are gathered for a moment
// and only the newest is stored; one save is in flight at a time, so an
// older document never lands after a newer one. Each save names the text
// this page last read or stored as the one it expects to replace: when the
// cloud synchronisation (or the home page) stored something since, the save
// stores nothing, and the canvas's document is merged with what is stored
// and saved again.

import {
  getProductWorkspaceSnapshot,
  isWorkspaceSnapshotChanged,
  saveProductWorkspaceSnapshot,
} from '../commands/library'
import { mergeWorkspaceSnapshots, type MergedSnapshot } from './merge'
import { runInSnapshotQueue } from './queue'

export const SNAPSHOT_SAVE_ATTEMPTS = 5

export interface SnapshotSaverOptions {
  productId: string
  // How long emissions are gathered before the newest is stored.
  coalesceMs: number
  // After a merge: the page shows the merged document and tracks the
  // placeholders only the stored text held.
  onMerged?: (merged: MergedSnapshot) => void
}

export interface SnapshotSaver {
  readonly productId: string
  // Reads the stored text (null when none) and takes it as the base.
  read(): Promise<string | null>
  // Reads the stored text without taking it as the base: a change the
  // canvas makes meanwhile is still saved against the text it was made from.
  peek(): Promise<string | null>
  // A text the native side is known to hold now, such as the one setting
  // the base image answers with.
  adoptStored(text: string): void
  emit(text: string): void
  // Sends what is pending now; resolves when it is stored or failed.
  flush(): Promise<void>
  // Flushes, then ignores later emissions.
  close(): Promise<void>
}

export function createSnapshotSaver({ productId, coalesceMs, onMerged }: SnapshotSaverOptions): SnapshotSaver {
  // The text last read or stored: what the next save expects to replace,
  // and the base of a merge. Unknown until the first read or save.
  let base: string | undefined
  let pending: string | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let draining: Promise<void> | null = null
  // A failed save keeps its text pending without retrying by itself: the
  // next emission or flush sends it.
  let stalled = false
  let closed = false

  const keep = (text: string) => {
    if (pending === null) pending = text
    stalled = true
  }

  const store = async (ours: string): Promise<boolean> => {
    let text = ours
    for (let attempt = 1; ; attempt += 1) {
      if (text === base) return true
      try {
        await saveProductWorkspaceSnapshot(productId, text, base ?? '')
        base = text
        return true
      } catch (failure) {
        if (!isWorkspaceSnapshotChanged(failure) || attempt >= SNAPSHOT_SAVE_ATTEMPTS) {
          keep(text)
          return false
        }
      }
      let theirs: string
      try {
        theirs = (await getProductWorkspaceSnapshot(productId)) ?? ''
      } catch {
        keep(text)
        return false
      }
      // A document emitted while this one was out is newer and replaces it.
      const newest = pending ?? text
      pending = null
      const merged = mergeWorkspaceSnapshots(base ?? '', newest, theirs)
      base = theirs
      text = merged.text
      onMerged?.(merged)
    }
  }

  const drain = async () => {
    while (pending !== null) {
      const ours = pending
      pending = null
      if (!(await store(ours))) return
    }
  }

  const startDrain = (): Promise<void> => {
    if (draining) return draining
    stalled = false
    draining = runInSnapshotQueue(productId, drain).finally(() => {
      draining = null
      if (pending !== null && !stalled) void startDrain()
    })
    return draining
  }

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  // Until nothing is pending or in flight, or a save failed.
  const settle = async () => {
    clearTimer()
    while (draining || pending !== null) {
      await startDrain()
      if (stalled) return
    }
  }

  return {
    productId,
    read: () =>
      runInSnapshotQueue(productId, async () => {
        const text = await getProductWorkspaceSnapshot(productId)
        base = text ?? ''
        return text
      }),
    peek: () => runInSnapshotQueue(productId, () => getProductWorkspaceSnapshot(productId)),
    adoptStored: (text) => {
      base = text
    },
    emit: (text) => {
      if (closed) return
      pending = text
      stalled = false
      if (draining || timer !== null) return
      timer = setTimeout(() => {
        timer = null
        void startDrain()
      }, coalesceMs)
    },
    flush: settle,
    close: () => {
      closed = true
      return settle()
    },
  }
}
