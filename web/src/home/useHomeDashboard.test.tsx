import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, renderHook } from '@testing-library/react'
import { translate } from '../shared/i18n'
import { Rejection, recordingBridge, type RecordedCall } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { useHomeDashboard } from './useHomeDashboard'

const getProfile = vi.hoisted(() => vi.fn())
vi.mock('../shared/cloud/profile', async (original) => ({
  ...(await original<typeof import('../shared/cloud/profile')>()),
  getProfile,
}))

const SUMMARY = { total: 1, pending: 0, queued: 1, running: 0, success: 0, failed: 0, canceled: 0, partialSuccess: 0 }
const CATALOG = { products: [{ productType: 'a', name: 'A', executionMode: 'cloud' }], productPackages: [], categories: [], productCategoryRefs: [] }

let hidden = false
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden })

function setHidden(value: boolean) {
  hidden = value
  document.dispatchEvent(new Event('visibilitychange'))
}

const snapshots = (calls: RecordedCall[]) => calls.filter((call) => call.command === 'task_summary_counts').length

function nativeSide(overrides: Record<string, unknown> = {}) {
  return recordingBridge({
    list_products: CATALOG,
    sync_products_from_cloud: CATALOG,
    task_summary_counts: SUMMARY,
    list_tasks_recent: [{ id: 't1', productType: 'a', status: 'queued' }],
    get_runtime_status: { state: 'ready' },
    ...overrides,
  })
}

async function started() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0)
  })
}

beforeEach(() => {
  vi.useFakeTimers()
  hidden = false
  getProfile.mockReset()
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('the home dashboard', () => {
  it('loads the catalog and a snapshot, then polls every 8 s, never while hidden, at once when shown again', async () => {
    const calls = nativeSide()
    const { result } = renderHook(() => useHomeDashboard(undefined))
    await started()
    expect(calls.find((call) => call.command === 'list_tasks_recent')?.args).toEqual({ payload: { limit: 10 } })
    expect(result.current.products).toHaveLength(1)
    expect(result.current.homeTasks.map((task) => task.id)).toEqual(['t1'])
    expect(result.current.runtimeStatus?.state).toBe('ready')
    expect(snapshots(calls)).toBe(1)
    const keyAfterStart = result.current.recordsRefreshKey
    expect(keyAfterStart).toBe(1)

    await act(() => vi.advanceTimersByTimeAsync(8_000))
    expect(snapshots(calls)).toBe(2)
    expect(result.current.recordsRefreshKey).toBe(keyAfterStart + 1)

    act(() => setHidden(true))
    await act(() => vi.advanceTimersByTimeAsync(40_000))
    expect(snapshots(calls)).toBe(2)

    act(() => setHidden(false))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(snapshots(calls)).toBe(3)
  })

  it('runs a round as soon as the window is shown again, even when none fell due while it was hidden', async () => {
    const calls = nativeSide()
    renderHook(() => useHomeDashboard(undefined))
    await started()
    expect(snapshots(calls)).toBe(1)

    act(() => setHidden(true))
    await act(() => vi.advanceTimersByTimeAsync(3_000))
    expect(snapshots(calls)).toBe(1)
    act(() => setHidden(false))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(snapshots(calls)).toBe(2)
    // The next round comes a whole interval after the one the showing ran.
    await act(() => vi.advanceTimersByTimeAsync(7_999))
    expect(snapshots(calls)).toBe(2)
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(snapshots(calls)).toBe(3)
  })

  it('asks nothing more once the page has gone', async () => {
    const calls = nativeSide()
    const { unmount } = renderHook(() => useHomeDashboard(undefined))
    await started()
    await act(() => vi.advanceTimersByTimeAsync(8_000))
    const before = calls.length
    unmount()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(calls.length).toBe(before)
  })

  it.each([
    ['the command text', new Rejection('数据库不可用'), '数据库不可用'],
    ['the fallback for an empty text', new Rejection(''), translate('toolsPage.loadPageFailed')],
  ])('clears everything on a failed start and shows %s', async (_name, failure, shown) => {
    nativeSide({ task_summary_counts: failure })
    const { result } = renderHook(() => useHomeDashboard(undefined))
    await started()
    expect(result.current.products).toEqual([])
    expect(result.current.homeTasks).toEqual([])
    expect(result.current.runtimeStatus).toBeNull()
    expect(result.current.error).toBe(shown)
  })

  it('synchronises cloud tasks before a refresh and ignores that failure', async () => {
    const calls = nativeSide({ sync_cloud_tasks: new Rejection('cloud down') })
    const { result } = renderHook(() => useHomeDashboard(undefined))
    await started()
    act(() => result.current.setError('old'))
    const from = calls.length
    await act(() => result.current.refreshDashboard())
    expect(calls.slice(from).map((call) => call.command)).toEqual([
      'sync_cloud_tasks',
      'task_summary_counts',
      'list_tasks_recent',
      'get_runtime_status',
    ])
    expect(result.current.error).toBeNull()
  })

  it('refreshes a stale catalog at most once a minute after an attempt and five minutes after a success', async () => {
    let fail = true
    const calls = nativeSide({
      sync_products_from_cloud: () => {
        if (fail) throw 'offline'
        return CATALOG
      },
    })
    const { result } = renderHook(() => useHomeDashboard(undefined))
    await started()
    const syncs = () => calls.filter((call) => call.command === 'sync_products_from_cloud').length
    const tryRefresh = async () => {
      act(() => result.current.maybeRefreshProductsIfStale())
      await act(() => vi.advanceTimersByTimeAsync(0))
    }

    await tryRefresh()
    expect(syncs()).toBe(1)
    expect(result.current.error).toBeNull() // silent
    await act(() => vi.advanceTimersByTimeAsync(59_000))
    await tryRefresh()
    expect(syncs()).toBe(1)
    await act(() => vi.advanceTimersByTimeAsync(2_000))
    fail = false
    await tryRefresh()
    expect(syncs()).toBe(2)
    await act(() => vi.advanceTimersByTimeAsync(200_000))
    await tryRefresh()
    expect(syncs()).toBe(2)
    await act(() => vi.advanceTimersByTimeAsync(101_000))
    await tryRefresh()
    expect(syncs()).toBe(3)
  })

  it('shows a failed loud catalog refresh with its fallback', async () => {
    nativeSide({ sync_products_from_cloud: new Rejection('') })
    const { result } = renderHook(() => useHomeDashboard(undefined))
    await started()
    await act(() => result.current.refreshProducts())
    expect(result.current.error).toBe('Failed to refresh the product catalog. Please try again later.')
    expect(result.current.refreshing).toBe(false)
  })

  it('patches the session with the profile after each look, only while signed in', async () => {
    nativeSide()
    getProfile.mockResolvedValue({ nickname: 'Mei', pointsBalance: 12, unknown: 'x' })
    const patch = vi.fn()
    renderHook(() => useHomeDashboard('  ', patch))
    await started()
    expect(getProfile).not.toHaveBeenCalled()

    const signedIn = renderHook(() => useHomeDashboard('access.token.value', patch))
    await started()
    expect(getProfile).toHaveBeenCalledWith('access.token.value')
    expect(patch).toHaveBeenLastCalledWith(expect.objectContaining({ nickname: 'Mei', pointsBalance: 12 }))
    expect(patch.mock.lastCall?.[0]).not.toHaveProperty('unknown')
    signedIn.unmount()
  })
})
