// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setBridgeForTesting } from '../commands/bridge'
import { WORKSPACE_SNAPSHOT_CHANGED } from '../commands/library'
import {
  appendSnapshotAssets,
  appendSnapshotPlaceholders,
  completeSnapshotPlaceholder,
  dedupeSnapshotItems,
  failSnapshotPlaceholder,
  parseWorkspaceSnapshot,
} from './index'
import { snapshotStoreBridge } from './testStore'
import { STORED_SNAPSHOT_ATTEMPTS, updateStoredSnapshot } from './updateStoredSnapshot'

afterEach(() => setBridgeForTesting(undefined))

const placeholder = (childTaskId: string) => ({ parentTaskId: 'root', childTaskId, typeLabel: 'Main image' })
const withTwoTasks = appendSnapshotPlaceholders(appendSnapshotAssets('', [{ path: '/p/base.png' }]), [
  placeholder('t1'),
  placeholder('t2'),
])
const summary = (text: string | undefined) =>
  parseWorkspaceSnapshot(text).items.map((item) => `${item.assetPath}${item.generating ? `:${item.generating.status}` : ''}`)

describe('updateStoredSnapshot', () => {
  it('keeps both changes when the synchronisation rewrites the text between the read and the save', async () => {
    const store = snapshotStoreBridge({ p: withTwoTasks })
    // The synchronisation fails t2 while the runner is completing t1.
    store.afterNextRead((productId) => store.write(productId, failSnapshotPlaceholder(store.stored(productId), 't2')))

    const result = await updateStoredSnapshot('p', (text) =>
      dedupeSnapshotItems(completeSnapshotPlaceholder(text, 't1', '/p/out/main.png')),
    )

    expect(summary(store.stored('p'))).toEqual(['/p/base.png', '/p/out/main.png', 'generating://t2:failed'])
    expect(result).toBe(store.stored('p'))
    expect(store.calls.map((call) => call.command)).toEqual(['get', 'save', 'get', 'save'])
    expect(store.saves().map((call) => call.expectedSnapshotJson)).toEqual([withTwoTasks, failSnapshotPlaceholder(withTwoTasks, 't2')])
  })

  it('sends "" as the expected text when nothing is stored', async () => {
    const store = snapshotStoreBridge()
    await updateStoredSnapshot('p', (text) => appendSnapshotAssets(text, [{ path: '/p/base.png' }]))
    expect(store.saves()).toEqual([
      { command: 'save', productId: 'p', snapshotJson: appendSnapshotAssets('', [{ path: '/p/base.png' }]), expectedSnapshotJson: '' },
    ])
  })

  it('gives up after five lost races with the conflict, leaving the other writer’s text', async () => {
    const store = snapshotStoreBridge({ p: withTwoTasks })
    for (let round = 0; round < STORED_SNAPSHOT_ATTEMPTS; round += 1) {
      store.afterNextRead((productId) => store.write(productId, `${store.stored(productId)} `))
    }
    await expect(updateStoredSnapshot('p', (text) => failSnapshotPlaceholder(text, 't1'))).rejects.toBe(WORKSPACE_SNAPSHOT_CHANGED)
    expect(store.saves()).toHaveLength(STORED_SNAPSHOT_ATTEMPTS)
    expect(store.stored('p')).toBe(`${withTwoTasks}${' '.repeat(STORED_SNAPSHOT_ATTEMPTS)}`)
  })

  it('stores nothing over a stored text that does not parse, and rejects with the parse error', async () => {
    const store = snapshotStoreBridge({ p: '{"items": [' })
    await expect(updateStoredSnapshot('p', (text) => failSnapshotPlaceholder(text, 't1'))).rejects.toThrow(SyntaxError)
    expect(store.saves()).toEqual([])
    expect(store.stored('p')).toBe('{"items": [')
  })

  it('sends nothing when the change is already there', async () => {
    const store = snapshotStoreBridge({ p: withTwoTasks })
    await expect(updateStoredSnapshot('p', (text) => appendSnapshotPlaceholders(text, [placeholder('t1')]))).resolves.toBe(withTwoTasks)
    expect(store.saves()).toEqual([])
  })

  it('lets a failed save reject with its text', async () => {
    const store = snapshotStoreBridge({ p: withTwoTasks })
    store.failNextSave('database is locked')
    await expect(updateStoredSnapshot('p', (text) => failSnapshotPlaceholder(text, 't1'))).rejects.toBe('database is locked')
    expect(store.stored('p')).toBe(withTwoTasks)
  })

  it('chains the page’s own writes per product: each reads what the one before stored', async () => {
    const store = snapshotStoreBridge({ p: withTwoTasks })
    const writes = [
      updateStoredSnapshot('p', (text) => completeSnapshotPlaceholder(text, 't1', '/p/out/1.png')),
      updateStoredSnapshot('p', (text) => failSnapshotPlaceholder(text, 't2')),
      updateStoredSnapshot('p', (text) => appendSnapshotPlaceholders(text, [placeholder('t3')])),
    ]
    await Promise.all(writes)
    expect(summary(store.stored('p'))).toEqual(['/p/base.png', '/p/out/1.png', 'generating://t2:failed', 'generating://t3:pending'])
    expect(store.calls.map((call) => call.command)).toEqual(['get', 'save', 'get', 'save', 'get', 'save'])
    const saves = store.saves()
    expect(saves.map((call) => call.expectedSnapshotJson)).toEqual([withTwoTasks, saves[0].snapshotJson, saves[1].snapshotJson])
  })

  it('goes on with the next write after one that failed', async () => {
    const store = snapshotStoreBridge({ p: '{"items": [' })
    const broken = updateStoredSnapshot('p', (text) => failSnapshotPlaceholder(text, 't1'))
    const next = updateStoredSnapshot('q', (text) => appendSnapshotAssets(text, [{ path: '/q/base.png' }]))
    const after = updateStoredSnapshot('p', () => withTwoTasks)
    await expect(broken).rejects.toThrow(SyntaxError)
    await next
    await after
    expect(store.stored('p')).toBe(withTwoTasks)
  })
})
