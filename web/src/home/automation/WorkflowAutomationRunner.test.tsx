import { render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { recordingBridge } from '../../shared/commands/testBridge'
import { WorkflowAutomationRunner } from './WorkflowAutomationRunner'
import { DEFINITIONS } from './testNative'

const claims = (calls: { command: string }[]) => calls.filter((c) => c.command === 'try_claim_workflow_automation_task').length

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('WorkflowAutomationRunner', () => {
  it('claims only while signed in and mounted, and ignores a catalog read again unchanged', async () => {
    const calls = recordingBridge({ try_claim_workflow_automation_task: null })
    const view = render(<WorkflowAutomationRunner accessToken="  " enabled definitions={DEFINITIONS} />)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(claims(calls)).toBe(0)

    view.rerender(<WorkflowAutomationRunner accessToken="tok" enabled definitions={DEFINITIONS} />)
    await vi.advanceTimersByTimeAsync(0)
    expect(claims(calls)).toBe(1)
    // The same definitions in a new object: the loop keeps its rhythm.
    view.rerender(<WorkflowAutomationRunner accessToken="tok" enabled definitions={structuredClone(DEFINITIONS)} />)
    await vi.advanceTimersByTimeAsync(0)
    expect(claims(calls)).toBe(1)
    await vi.advanceTimersByTimeAsync(1_600)
    expect(claims(calls)).toBe(2)

    view.rerender(<WorkflowAutomationRunner accessToken="tok" enabled={false} definitions={DEFINITIONS} />)
    await vi.advanceTimersByTimeAsync(5_000)
    expect(claims(calls)).toBe(2)

    view.rerender(<WorkflowAutomationRunner accessToken="tok" enabled definitions={DEFINITIONS} />)
    await vi.advanceTimersByTimeAsync(0)
    expect(claims(calls)).toBe(3)
    view.unmount()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(claims(calls)).toBe(3)
  })
})
