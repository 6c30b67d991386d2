import { afterEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import '../shared/i18n'
import { recordingBridge } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import type { Task } from '../shared/commands/types'
import { TaskMenu } from './TaskMenu'

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const TASKS: Task[] = [
  { id: 'old', productType: 'cloud.a', productName: ' Old ', status: 'success', createdAt: 1, updatedAt: 10, input: { product_image: '/p/old.png' } },
  { id: 'new', productType: 'cloud.b', status: 'running', createdAt: 2, updatedAt: 30, input: { image: '/p/new.JPG' } },
  { id: 'group', productType: 'cloud.c', status: 'queued', taskRole: 'group_root', childTotal: 2, createdAt: 3, updatedAt: 20 },
  { id: 'video', productType: 'cloud.d', status: 'failed', createdAt: 4, updatedAt: 5, input: { source_image: '/p/clip.mp4' } },
]
const SUMMARY = { total: 4, pending: 1, queued: 1, running: 1, success: 1, failed: 0, canceled: 0, partialSuccess: 0 }

describe('the task menu', () => {
  it('counts what is still to run, lists the newest first and checks the pictures once per list', async () => {
    const calls = recordingBridge({ validate_task_files: [{ path: '/p/new.JPG', sizeBytes: 5 }] })
    const onSelect = vi.fn()
    const { rerender } = render(<TaskMenu tasks={TASKS} summary={SUMMARY} onSelectTask={onSelect} onViewAll={() => undefined} />)
    const trigger = screen.getByRole('button', { name: /^Tasks\s*3$/ })
    await waitFor(() => expect(calls).toHaveLength(1))
    expect(calls[0].args.payload).toEqual({ paths: ['/p/old.png', '/p/new.JPG'], fileExt: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg'] })

    rerender(<TaskMenu tasks={[...TASKS]} summary={SUMMARY} onSelectTask={onSelect} onViewAll={() => undefined} />)
    fireEvent.click(trigger)
    const panel = await screen.findByRole('dialog', { name: 'Recent 10 tasks' })
    const rows = within(panel).getAllByRole('listitem')
    const names = ['cloud.b', 'cloud.c', 'Old', 'cloud.d']
    rows.forEach((row, index) => expect(row.textContent?.startsWith(names[index])).toBe(true))
    expect(rows[1].textContent).toContain('2 item(s) total · 0 succeeded')
    expect(rows[0].querySelector('img')).not.toBeNull()
    expect(rows[2].querySelector('img')).toBeNull() // not confirmed to exist
    expect(within(rows[2]).getByText('old.png').getAttribute('title')).toBe('/p/old.png')
    expect(calls).toHaveLength(1)

    fireEvent.click(within(rows[1]).getByRole('button'))
    expect(onSelect).toHaveBeenCalledWith(TASKS[2])
  })

  it('shows no badge and "No tasks yet." for an empty list, and asks nothing', async () => {
    const calls = recordingBridge()
    const onViewAll = vi.fn()
    render(<TaskMenu tasks={[]} summary={null} onSelectTask={() => undefined} onViewAll={onViewAll} />)
    fireEvent.click(screen.getByRole('button', { name: 'Tasks' }))
    expect(await screen.findByText('No tasks yet.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'View all task records' }))
    expect(onViewAll).toHaveBeenCalled()
    expect(calls).toHaveLength(0)
  })
})
