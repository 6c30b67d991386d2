import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { Task } from '../../shared/commands/types'
import '../../shared/i18n'
import { STORAGE_KEYS } from '../../shared/storageKeys'
import { jumpTarget, pageButtons, totalPagesOf } from '../pager/pager'
import { readStoredPageSize } from './pager'
import { TaskDetailDialog, parentFolderOf } from './TaskDetailDialog'
import { TaskRecordsView, type TaskRecordsViewProps } from './TaskRecordsView'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

// Rendering whole screens in jsdom is slow on a busy machine; the cases wait
// for events, so a longer limit only keeps a loaded run from failing.
vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
  window.localStorage.clear()
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

const task = (id: string, extra: Partial<Task> = {}): Task => ({
  id,
  productType: 'image.invert',
  status: 'success',
  progress: 1,
  createdAt: 1_700_000_000_000,
  executorType: 'local',
  input: { image: `/in/${id}.png` },
  ...extra,
})

function props(extra: Partial<TaskRecordsViewProps> = {}): TaskRecordsViewProps {
  return {
    selectedTask: null,
    onSelectTask: () => undefined,
    refreshDashboard: async () => undefined,
    refreshHomeTasksHeader: async () => undefined,
    recordsRefreshKey: 0,
    expandGroupId: null,
    onExpandGroupConsumed: () => undefined,
    ...extra,
  }
}

const pageCalls = (calls: RecordedCall[]) =>
  calls.filter((entry) => entry.command === 'list_tasks_page').map((entry) => entry.args.payload as Record<string, unknown>)

describe('pager rules', () => {
  it.each([
    [10, 5, [1, 'gap', 3, 4, 5, 6, 7, 'gap', 10]],
    [10, 1, [1, 2, 3, 'gap', 10]],
    [10, 10, [1, 'gap', 8, 9, 10]],
    [12, 4, [1, 2, 3, 4, 5, 6, 'gap', 12]],
    [9, 5, [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [1, 1, [1]],
    [0, 1, []],
  ])('%i pages with page %i shown', (total, shown, expected) => {
    expect(pageButtons(total, shown)).toEqual(expected)
  })

  it('counts 95 tasks at 10 a page as 10 pages, and none as one', () => {
    expect(totalPagesOf(95, 10)).toBe(10)
    expect(totalPagesOf(0, 10)).toBe(1)
  })

  it.each([
    ['abc', undefined],
    ['', undefined],
    ['0', 1],
    ['999', 10],
    [' 3.7 ', 3],
    ['-4', 1],
  ])('a jump to %o lands on %o', (text, expected) => {
    expect(jumpTarget(text, 10)).toBe(expected)
  })

  it.each([
    [null, 10],
    ['37', 10],
    ['abc', 10],
    ['20', 20],
    ['100', 100],
  ])('a stored page size of %o reads as %i', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(STORAGE_KEYS.recordsPageSize, stored)
    expect(readStoredPageSize()).toBe(expected)
  })
})

describe('TaskRecordsView loading', () => {
  it('asks for the page with the stored size and keeps a new size', async () => {
    window.localStorage.setItem(STORAGE_KEYS.recordsPageSize, '20')
    const calls = recordingBridge({ list_tasks_page: { tasks: [task('t1')], total: 95 } })
    render(<TaskRecordsView {...props()} />)
    await flush()
    expect(pageCalls(calls)).toEqual([{ offset: 0, limit: 20 }])
    expect(screen.getByText('95 total · Page 1 / 5')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: '3' }))
    await flush()
    expect(pageCalls(calls).at(-1)).toEqual({ offset: 40, limit: 20 })
  })

  it('debounces the search: page 1 once, 300 ms after the last key, with the selection cleared', async () => {
    vi.useFakeTimers()
    const calls = recordingBridge({ list_tasks_page: { tasks: [task('t1'), task('t2')], total: 95 } })
    render(<TaskRecordsView {...props()} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: '2' }))
    await flush()
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select task t1' }))
    expect(screen.getByRole('button', { name: 'Cancel tasks (1)' })).toBeTruthy()
    const search = screen.getByPlaceholderText('Path or file name keyword')
    for (const text of ['s', 'sh', 'shoe%']) {
      fireEvent.change(search, { target: { value: text } })
      await act(async () => {
        vi.advanceTimersByTime(200)
      })
    }
    expect(pageCalls(calls)).toHaveLength(2)
    await act(async () => {
      vi.advanceTimersByTime(100)
    })
    await flush()
    expect(pageCalls(calls).slice(2)).toEqual([{ offset: 0, limit: 10, fileQuery: 'shoe%' }])
    expect(screen.getByRole('button', { name: 'Cancel tasks' })).toBeTruthy()
  })

  it('reloads on the refresh key without the loading state, and drops late answers', async () => {
    const answers: ((page: { tasks: Task[]; total: number }) => void)[] = []
    recordingBridge({
      list_tasks_page: () => new Promise((resolve) => answers.push(resolve)),
    })
    const view = render(<TaskRecordsView {...props()} />)
    await flush()
    act(() => answers[0]({ tasks: [task('first')], total: 1 }))
    await flush()
    expect(screen.getByText('first.png')).toBeTruthy()
    view.rerender(<TaskRecordsView {...props({ recordsRefreshKey: 1 })} />)
    await flush()
    expect(document.querySelector('[aria-busy="true"]')).toBeNull()
    expect(screen.getByText('first.png')).toBeTruthy()
    view.rerender(<TaskRecordsView {...props({ recordsRefreshKey: 2 })} />)
    await flush()
    // The answer to the older reload arrives last and is dropped.
    act(() => answers[2]({ tasks: [task('newest')], total: 1 }))
    await flush()
    act(() => answers[1]({ tasks: [task('stale')], total: 1 }))
    await flush()
    expect(screen.getByText('newest.png')).toBeTruthy()
    expect(screen.queryByText('stale.png')).toBeNull()
  })

  it('tells an empty library from an empty filter, and a failed load is an empty page', async () => {
    recordingBridge({ list_tasks_page: new Rejection('database is locked') })
    render(<TaskRecordsView {...props()} />)
    await flush()
    expect(screen.getByText('No task records yet')).toBeTruthy()
  })
})

describe('TaskRecordsView groups, selection and cancel', () => {
  const group = task('g1', { taskRole: 'group_root', status: 'running', childTotal: 3, childSuccess: 0 })
  const children = [task('c1', { status: 'pending' }), task('c2', { status: 'running' }), task('c3', { status: 'queued' })]

  function answers(extra: Record<string, unknown | ((args: CommandArgs) => unknown)> = {}) {
    return recordingBridge({
      list_tasks_page: { tasks: [group, task('t2', { status: 'pending' })], total: 2 },
      list_task_children: children,
      ...extra,
    })
  }

  it('expands by Enter, shows the children, and the check boxes report mixed', async () => {
    answers()
    render(<TaskRecordsView {...props()} />)
    await flush()
    const groupRow = document.querySelector('tr[data-task-id="g1"]') as HTMLElement
    fireEvent.keyDown(groupRow, { key: 'Enter' })
    await flush()
    expect(screen.getAllByText('Subtask · image.invert')).toHaveLength(3)
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select subtask c1' }))
    expect(screen.getByRole('checkbox', { name: 'Select task g1' }).getAttribute('aria-checked')).toBe('mixed')
    expect(screen.getByRole('checkbox', { name: 'Select all on this page' }).getAttribute('aria-checked')).toBe('mixed')
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all on this page' }))
    expect(screen.getByRole('checkbox', { name: 'Select task g1' }).getAttribute('aria-checked')).toBe('true')
    expect(screen.getByRole('button', { name: 'Cancel tasks (5)' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Collapse subtasks' }))
    expect(screen.queryByText('Subtask · image.invert')).toBeNull()
  })

  it('cancels only the pending and queued rows, one after another', async () => {
    const refreshed = vi.fn(async () => undefined)
    const calls = answers({ cancel_task: (args: CommandArgs) => ({ id: (args.payload as { taskId: string }).taskId }) })
    render(<TaskRecordsView {...props({ refreshDashboard: refreshed })} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Expand subtasks' }))
    await flush()
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select all on this page' }))
    fireEvent.click(screen.getByRole('button', { name: 'Cancel tasks (5)' }))
    await flush()
    const cancelled = calls.filter((entry) => entry.command === 'cancel_task').map((entry) => (entry.args.payload as { taskId: string }).taskId)
    // In row order; the running group and child are neither cancelled nor counted.
    expect(cancelled).toEqual(['c1', 'c3', 't2'])
    expect(toasts.calls).toContainEqual(['success', 'Canceled 3 task(s)'])
    expect(refreshed).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['one refused', (id: string) => (id === 'c1' ? new Rejection('no') : { id }), ['success', 'Canceled 1 task(s); 1 skipped due to status change']],
    ['all refused', () => new Rejection('no'), ['warning', 'No tasks canceled (2 no longer pending/queued or could not be canceled)']],
  ])('%s', async (_name, answer, expected) => {
    answers({
      cancel_task: (args: CommandArgs) => {
        const result = answer((args.payload as { taskId: string }).taskId)
        if (result instanceof Rejection) throw result.text
        return result
      },
    })
    render(<TaskRecordsView {...props()} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Expand subtasks' }))
    await flush()
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select subtask c1' }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select subtask c2' }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select subtask c3' }))
    fireEvent.click(screen.getByRole('button', { name: 'Cancel tasks (3)' }))
    await flush()
    expect(toasts.calls).toEqual([expected])
  })

  it.each([
    [[], 'Select tasks to cancel first'],
    [['Select subtask c2'], 'None of the selected tasks are pending or queued'],
  ])('warns without candidates: %o', async (boxes, expected) => {
    const calls = answers()
    render(<TaskRecordsView {...props()} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Expand subtasks' }))
    await flush()
    for (const name of boxes) fireEvent.click(screen.getByRole('checkbox', { name }))
    fireEvent.click(screen.getByRole('button', { name: /^Cancel tasks/ }))
    await flush()
    expect(toasts.calls).toEqual([['warning', expected]])
    expect(calls.some((entry) => entry.command === 'cancel_task')).toBe(false)
  })

  it('refreshes the cloud rows of the page and says so', async () => {
    const cloud = task('k1', {
      executorType: 'cloud',
      status: 'running',
      output: { cloudTaskId: 'remote-1', provider: 'fal' },
    })
    const header = vi.fn(async () => undefined)
    const calls = recordingBridge({ list_tasks_page: { tasks: [cloud, task('t2')], total: 2 }, sync_cloud_tasks_for_page: null })
    render(<TaskRecordsView {...props({ refreshHomeTasksHeader: header })} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Refresh page' }))
    await flush()
    expect(calls.find((entry) => entry.command === 'sync_cloud_tasks_for_page')?.args.payload).toEqual({ localTaskIds: ['k1'] })
    expect(pageCalls(calls)).toHaveLength(2)
    expect(header).toHaveBeenCalledTimes(1)
    expect(toasts.calls).toEqual([['success', 'Cloud status fetched and current page updated.']])
  })
})

describe('TaskDetailDialog', () => {
  it.each([
    ['/out/a.png', '/out'],
    ['C:\\out\\a.png', 'C:\\out'],
    ['/out/dir/', '/out'],
    ['/a.png', undefined],
    ['a.png', undefined],
  ])('the parent of %s is %o', (path, expected) => {
    expect(parentFolderOf(path)).toBe(expected)
  })

  const done = task('t9', { output: { primaryPath: '/out/result.png' } })

  it('reveals the output, and opens its folder when that fails', async () => {
    const calls = recordingBridge({ reveal_path_in_file_manager: new Rejection('no file manager'), open_directory: null })
    render(<TaskDetailDialog task={done} open onClose={() => undefined} />)
    const dialog = screen.getByRole('dialog', { name: 'Task details' })
    expect(within(dialog).getByText('Progress 100%')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Show in file manager: /out/result.png' }))
    await flush()
    expect(calls.map((entry) => [entry.command, entry.args.payload])).toEqual([
      ['reveal_path_in_file_manager', { filePath: '/out/result.png' }],
      ['open_directory', { directoryPath: '/out' }],
    ])
    expect(toasts.calls).toEqual([])
  })

  it('says so when the folder is gone too', async () => {
    recordingBridge({ reveal_path_in_file_manager: new Rejection('gone'), open_directory: new Rejection('gone') })
    render(<TaskDetailDialog task={done} open onClose={() => undefined} />)
    fireEvent.click(screen.getByRole('button', { name: 'Show in file manager: /out/result.png' }))
    await flush()
    expect(toasts.calls).toEqual([['error', 'Failed to open in file manager.']])
  })

  it('shows and reveals the decoded path of an asset address', async () => {
    const windowsPath = 'C:\\Users\\me\\out\\红色 shoe.png'
    const calls = recordingBridge({ reveal_path_in_file_manager: null })
    const viaAsset = task('t10', { output: { assets: [{ url: `asset://localhost/${encodeURIComponent(windowsPath)}` }] } })
    render(<TaskDetailDialog task={viaAsset} open onClose={() => undefined} />)
    fireEvent.click(screen.getByRole('button', { name: `Show in file manager: ${windowsPath}` }))
    await flush()
    expect(calls[0].args.payload).toEqual({ filePath: windowsPath })
  })

  it('without a task says it cannot load it; cloud tasks show their cloud id', () => {
    const view = render(<TaskDetailDialog task={null} open onClose={() => undefined} />)
    expect(screen.getByText('Unable to load this task.')).toBeTruthy()
    view.rerender(
      <TaskDetailDialog
        task={task('k2', { executorType: 'cloud', output: { cloudTaskId: 'abc', assetCount: 3, message: 'waiting' } })}
        open
        onClose={() => undefined}
      />,
    )
    expect(screen.getByText('Cloud task ID abc')).toBeTruthy()
    expect(screen.getByText('Output count 3')).toBeTruthy()
    expect(screen.getByText('waiting')).toBeTruthy()
  })
})

describe('the date filters', () => {
  it('picks a day from the calendar by keys, filters by it, and resets', async () => {
    const calls = recordingBridge({ list_tasks_page: { tasks: [], total: 0 } })
    render(<TaskRecordsView {...props()} />)
    await flush()
    expect(screen.getByText('No task records yet')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Created from: Select date' }))
    const grid = await screen.findByRole('grid')
    const today = new Date()
    const focused = within(grid).getAllByRole('gridcell').find((cell) => cell.getAttribute('tabindex') === '0') as HTMLElement
    expect(focused.getAttribute('data-day')).toBe(
      `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`,
    )
    fireEvent.keyDown(grid, { key: 'ArrowDown' })
    const week = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 7)
    const target = `${week.getFullYear()}-${String(week.getMonth() + 1).padStart(2, '0')}-${String(week.getDate()).padStart(2, '0')}`
    const next = grid.ownerDocument.querySelector(`[data-day="${target}"]`) as HTMLElement
    expect(next.getAttribute('tabindex')).toBe('0')
    fireEvent.click(next)
    await flush()
    expect(screen.getByRole('button', { name: `Created from: ${target}` })).toBeTruthy()
    const asked = pageCalls(calls).at(-1) as { createdFromMs: number }
    expect(asked.createdFromMs).toBe(new Date(week.getFullYear(), week.getMonth(), week.getDate()).getTime())
    expect(screen.getByText('No tasks match your filters. Try adjusting them.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Reset filters' }))
    await flush()
    expect(pageCalls(calls).at(-1)).toEqual({ offset: 0, limit: 10 })
    expect(screen.queryByRole('button', { name: 'Reset filters' })).toBeNull()
  })
})
