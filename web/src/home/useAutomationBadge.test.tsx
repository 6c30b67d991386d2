import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, renderHook } from '@testing-library/react'
import { Rejection, recordingBridge } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { announceWorkflowAutomationUpdated } from '../shared/commands/automation'
import { automationBadgeText, useAutomationBadge } from './useAutomationBadge'

const COMMAND = 'count_workflow_automation_queued_running_tasks'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

async function settle() {
  await act(() => vi.advanceTimersByTimeAsync(0))
}

describe('the automation badge', () => {
  it.each([
    [-2, 0, undefined],
    ['3', 0, undefined],
    [2.7, 2, '2'],
    [99, 99, '99'],
    [150, 150, '99+'],
    [Number.NaN, 0, undefined],
    [new Rejection('db locked'), 0, undefined],
  ])('counts an answer of %s as %s and shows %s', async (answer, count, text) => {
    recordingBridge({ [COMMAND]: answer })
    const { result } = renderHook(() => useAutomationBadge(true))
    await settle()
    expect(result.current).toBe(count)
    expect(automationBadgeText(result.current)).toBe(text)
  })

  it('counts every 5 s and on each announced change, and stops when the page goes', async () => {
    let count = 1
    const calls = recordingBridge({ [COMMAND]: () => count })
    const { result, unmount } = renderHook(() => useAutomationBadge(true))
    await settle()
    const counted = () => calls.filter((call) => call.command === COMMAND).length
    expect(counted()).toBe(1)
    await act(() => vi.advanceTimersByTimeAsync(5_000))
    expect(counted()).toBe(2)
    count = 4
    act(() => announceWorkflowAutomationUpdated())
    await settle()
    expect(counted()).toBe(3)
    expect(result.current).toBe(4)
    unmount()
    announceWorkflowAutomationUpdated()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(counted()).toBe(3)
  })

  it('asks nothing and shows 0 while signed out', async () => {
    const calls = recordingBridge({ [COMMAND]: 7 })
    const { result, rerender } = renderHook(({ enabled }) => useAutomationBadge(enabled), {
      initialProps: { enabled: true },
    })
    await settle()
    expect(result.current).toBe(7)
    rerender({ enabled: false })
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    announceWorkflowAutomationUpdated()
    expect(result.current).toBe(0)
    expect(calls).toHaveLength(1)
  })
})
