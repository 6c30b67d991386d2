// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../commands/bridge'
import { appendSnapshotAssets, appendSnapshotPlaceholders, completeSnapshotPlaceholder, parseWorkspaceSnapshot } from './index'
import type { MergedSnapshot } from './merge'
import { createSnapshotSaver, SNAPSHOT_SAVE_ATTEMPTS } from './saver'
import { snapshotStoreBridge } from './testStore'
import { updateStoredSnapshot } from './updateStoredSnapshot'

const COALESCE_MS = 250
const base = appendSnapshotAssets('', [{ path: '/p/base.png' }])
const placeholder = (childTaskId: string) => ({ parentTaskId: 'root', childTaskId, typeLabel: 'Main image' })
const withTask = appendSnapshotPlaceholders(base, [placeholder('t1')])
// A canvas document: the stored one with the base image moved to (x, 0).
const movedTo = (text: string, x: number) => {
  const document = parseWorkspaceSnapshot(text)
  return JSON.stringify({ ...document, items: document.items.map((item, at) => (at === 0 ? { ...item, x, y: 0 } : item)) })
}
const summary = (text: string | undefined) =>
  parseWorkspaceSnapshot(text).items.map((item) => `${item.assetPath}@${item.x}${item.generating ? `:${item.generating.status}` : ''}`)

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

function openSaver(productId = 'p', stored: Record<string, string> = { p: withTask }) {
  const store = snapshotStoreBridge(stored)
  const merges: MergedSnapshot[] = []
  const saver = createSnapshotSaver({ productId, coalesceMs: COALESCE_MS, onMerged: (merged) => merges.push(merged) })
  return { store, saver, merges }
}

describe('the snapshot saver', () => {
  it('gathers emissions for the coalescing time and stores only the newest, expecting the text it read', async () => {
    const { store, saver } = openSaver()
    await saver.read()
    saver.emit(movedTo(withTask, 1))
    saver.emit(movedTo(withTask, 2))
    await vi.advanceTimersByTimeAsync(COALESCE_MS - 1)
    saver.emit(movedTo(withTask, 3))
    expect(store.saves()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await store.savesReached(1)
    await saver.flush()
    expect(store.saves()).toEqual([
      { command: 'save', productId: 'p', snapshotJson: movedTo(withTask, 3), expectedSnapshotJson: withTask },
    ])
    expect(store.stored('p')).toBe(movedTo(withTask, 3))
  })

  it('keeps one save in flight; a newer document replaces the pending one and is stored last', async () => {
    const { store, saver } = openSaver()
    await saver.read()
    store.holdSaves()
    saver.emit(movedTo(withTask, 1))
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await store.savesReached(1)
    saver.emit(movedTo(withTask, 2))
    saver.emit(movedTo(withTask, 3))
    await vi.advanceTimersByTimeAsync(COALESCE_MS * 4)
    expect(store.saves()).toHaveLength(1)

    store.answerHeld()
    await store.savesReached(2)
    store.answerHeld()
    await saver.flush()
    expect(store.saves().map((call) => [call.snapshotJson, call.expectedSnapshotJson])).toEqual([
      [movedTo(withTask, 1), withTask],
      [movedTo(withTask, 3), movedTo(withTask, 1)],
    ])
    expect(store.mostInFlight()).toBe(1)
    expect(store.stored('p')).toBe(movedTo(withTask, 3))
  })

  it('sends no text equal to the one last read or stored', async () => {
    const { store, saver } = openSaver()
    await saver.read()
    saver.emit(withTask)
    await saver.flush()
    saver.emit(movedTo(withTask, 5))
    await saver.flush()
    saver.emit(movedTo(withTask, 5))
    await saver.flush()
    expect(store.saves().map((call) => call.snapshotJson)).toEqual([movedTo(withTask, 5)])
  })

  it('keeps a failed save pending without showing it, and sends it again on the next flush', async () => {
    const { store, saver, merges } = openSaver()
    await saver.read()
    store.failNextSave('database is locked')
    saver.emit(movedTo(withTask, 1))
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await store.savesReached(1)
    // No retry of its own: nothing more goes out until a flush or emission.
    await vi.advanceTimersByTimeAsync(COALESCE_MS * 10)
    expect(store.saves()).toHaveLength(1)
    expect(store.stored('p')).toBe(withTask)

    await saver.flush()
    expect(store.saves()).toHaveLength(2)
    expect(store.stored('p')).toBe(movedTo(withTask, 1))
    expect(merges).toEqual([])
  })

  it('merges with what the sync stored meanwhile and saves the merge expecting that text', async () => {
    const { store, saver, merges } = openSaver()
    await saver.read()
    const synced = completeSnapshotPlaceholder(withTask, 't1', '/p/out/r1.png')
    store.write('p', synced)
    saver.emit(movedTo(withTask, 7))
    await saver.flush()

    expect(summary(store.stored('p'))).toEqual(['/p/base.png@7', '/p/out/r1.png@736'])
    expect(merges.map((merged) => merged.text)).toEqual([store.stored('p')])
    expect(store.saves().map((call) => call.expectedSnapshotJson)).toEqual([withTask, synced])
    // The merge is the new base: the next change saves without a conflict.
    saver.emit(movedTo(store.stored('p')!, 9))
    await saver.flush()
    expect(store.saves()).toHaveLength(3)
    expect(summary(store.stored('p'))).toEqual(['/p/base.png@9', '/p/out/r1.png@736'])
  })

  it('merges a document emitted while the losing save was out, not the older one', async () => {
    const { store, saver, merges } = openSaver()
    await saver.read()
    const theirs = appendSnapshotPlaceholders(withTask, [placeholder('r1')])
    store.write('p', theirs)
    store.holdSaves()
    saver.emit(movedTo(withTask, 1))
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await store.savesReached(1)
    saver.emit(movedTo(withTask, 2))
    store.answerHeld()
    await store.savesReached(2)
    store.answerHeld()
    await saver.flush()
    expect(summary(store.stored('p'))).toEqual(['/p/base.png@2', 'generating://t1@736:pending', 'generating://r1@40:pending'])
    expect(store.saves().map((call) => call.expectedSnapshotJson)).toEqual([withTask, theirs])
    expect(merges.flatMap((merged) => merged.addedPlaceholders)).toEqual([placeholder('r1')])
  })

  it(`gives up after ${SNAPSHOT_SAVE_ATTEMPTS} lost races per emission, keeping the document pending`, async () => {
    const { store, saver, merges } = openSaver()
    await saver.read()
    for (let round = 0; round < SNAPSHOT_SAVE_ATTEMPTS + 1; round += 1) {
      store.afterNextRead((productId) => store.write(productId, appendSnapshotPlaceholders(store.stored(productId), [placeholder(`s${round}`)])))
    }
    store.write('p', appendSnapshotPlaceholders(withTask, [placeholder('first')]))
    saver.emit(movedTo(withTask, 1))
    await saver.flush()
    expect(store.saves()).toHaveLength(SNAPSHOT_SAVE_ATTEMPTS)
    expect(merges).toHaveLength(SNAPSHOT_SAVE_ATTEMPTS - 1)
    expect(summary(store.stored('p'))[0]).toBe('/p/base.png@40')
  })

  it('sends a pending document at once to its own product when the product changes', async () => {
    const store = snapshotStoreBridge({ p: withTask, q: base })
    const first = createSnapshotSaver({ productId: 'p', coalesceMs: COALESCE_MS })
    await first.read()
    first.emit(movedTo(withTask, 4))
    const closing = first.close()
    const second = createSnapshotSaver({ productId: 'q', coalesceMs: COALESCE_MS })
    await second.read()
    first.emit(movedTo(withTask, 99))
    second.emit(movedTo(base, 6))
    await closing
    expect(store.saves().map((call) => call.productId)).toEqual(['p'])
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await second.flush()
    expect(store.stored('p')).toBe(movedTo(withTask, 4))
    expect(store.stored('q')).toBe(movedTo(base, 6))
    expect(store.saves().map((call) => call.productId)).toEqual(['p', 'q'])
  })

  it('peeks at the stored text without taking it as what the next save replaces', async () => {
    const { store, saver, merges } = openSaver()
    await saver.read()
    const synced = appendSnapshotAssets(withTask, [{ path: '/p/result.png' }])
    store.write('p', synced)
    expect(await saver.peek()).toBe(synced)
    // A change made from the text read before still meets the sync's result.
    saver.emit(movedTo(withTask, 4))
    await saver.flush()
    expect(store.saves()[0].expectedSnapshotJson).toBe(withTask)
    expect(merges).toHaveLength(1)
    expect(summary(store.stored('p'))).toEqual(['/p/base.png@4', 'generating://t1@736:pending', '/p/result.png@40'])
  })

  it('expects the text setting the base image answered with', async () => {
    const { store, saver } = openSaver()
    await saver.read()
    const rewritten = appendSnapshotAssets('', [{ path: '/p/new-base.png' }])
    store.write('p', rewritten)
    saver.adoptStored(rewritten)
    saver.emit(movedTo(rewritten, 3))
    await saver.flush()
    expect(store.saves().map((call) => call.expectedSnapshotJson)).toEqual([rewritten])
  })

  it('shares the product’s queue with the home page’s writers, and their change survives the canvas’s next save', async () => {
    const { store, saver } = openSaver()
    await saver.read()
    store.holdSaves()
    saver.emit(movedTo(withTask, 2))
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await store.savesReached(1)
    const runner = updateStoredSnapshot('p', (text) => appendSnapshotPlaceholders(text, [placeholder('r1')]))
    await vi.advanceTimersByTimeAsync(0)
    expect(store.calls.map((call) => call.command)).toEqual(['get', 'save'])
    store.answerHeld()
    await store.savesReached(2)
    store.answerHeld()
    await runner

    saver.emit(movedTo(withTask, 3))
    await vi.advanceTimersByTimeAsync(COALESCE_MS)
    await store.savesReached(3)
    store.answerHeld()
    await store.savesReached(4)
    store.answerHeld()
    await saver.flush()
    expect(summary(store.stored('p'))).toEqual(['/p/base.png@3', 'generating://t1@736:pending', 'generating://r1@40:pending'])
  })
})
