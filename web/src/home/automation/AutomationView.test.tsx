import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { WORKFLOW_AUTOMATION_UPDATED_EVENT } from '../../shared/commands/automation'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { LibraryProduct, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import '../../shared/i18n'
import { STORAGE_KEYS } from '../../shared/storageKeys'
import { AutomationView, type AutomationViewProps } from './AutomationView'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

// The re-run itself is the runner's; here it is a promise the test settles.
const reruns = vi.hoisted(() => ({
  calls: [] as unknown[][],
  settle: [] as { resolve: () => void; reject: (failure: unknown) => void }[],
}))
vi.mock('./rerunWorkflowNode', () => ({
  rerunWorkflowNode: (...args: unknown[]) => {
    reruns.calls.push(args)
    return new Promise<void>((resolve, reject) => reruns.settle.push({ resolve, reject }))
  },
}))

vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
  reruns.calls = []
  reruns.settle = []
  window.localStorage.clear()
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

const node = (key: string, status: string, extra: Record<string, unknown> = {}) => ({
  key,
  enabled: true,
  status,
  generatedTotal: status === 'success' ? 1 : 0,
  failedTotal: status === 'failed' ? 1 : 0,
  ...extra,
})

let counter = 0
function row(extra: Partial<WorkflowAutomationTaskRow> = {}): WorkflowAutomationTaskRow {
  counter += 1
  return {
    id: `wf-${counter}`,
    batchId: 'batch',
    sourceImagePath: `/photos/photo-${counter}.png`,
    productId: '',
    productName: '',
    productBaseImagePath: '',
    status: 'queued',
    configJson: '{}',
    nodesStateJson: '[]',
    executedNodes: 0,
    failedNodes: 0,
    errorMessage: null,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000 + counter,
    ...extra,
  }
}

const product = (id: string, name: string): LibraryProduct => ({
  id,
  name,
  sellingPoints: '',
  baseImagePath: `/lib/${id}/base.png`,
  productDirPath: `/lib/${id}`,
  updatedAt: 42,
})

function props(extra: Partial<AutomationViewProps> = {}): AutomationViewProps {
  return {
    session: { authPhase: 'signed_in', accessToken: 'tok', pointsBalance: 100 },
    definitions: {},
    pointsRules: [],
    onOpenWorkspace: () => undefined,
    ...extra,
  }
}

const listCalls = (calls: RecordedCall[]) => calls.filter((entry) => entry.command === 'list_workflow_automation_tasks').length
const rowOf = (name: string) => screen.getByText(name).closest('tr') as HTMLElement

describe('AutomationView list', () => {
  it('names each record by what is known of its product', async () => {
    const pending = new Promise<LibraryProduct | null>(() => undefined)
    const records = [
      row({ productName: '  Red shoe  ' }),
      row({ productId: 'p-loaded' }),
      row({ productId: 'p-slow' }),
      row({ productId: 'p-gone' }),
      row({ productId: 'p-error' }),
      row({ sourceImagePath: 'C:\\photos\\mug.jpg' }),
      row({ sourceImagePath: '' }),
    ]
    recordingBridge({
      list_workflow_automation_tasks: records,
      get_library_product: (args: CommandArgs) => {
        const id = (args.payload as { id: string }).id
        if (id === 'p-loaded') return product(id, 'Blue mug')
        if (id === 'p-slow') return pending
        if (id === 'p-error') throw 'database is locked'
        return null
      },
    })
    render(<AutomationView {...props()} />)
    await flush()
    const names = screen.getAllByRole('rowheader').map((header) => header.textContent)
    expect(names).toEqual([
      'Red shoe',
      'Blue mug',
      'Loading product…',
      'Product record deleted',
      'Product record deleted',
      'Pending import · mug.jpg',
      'Pending import · —',
    ])
    // The loaded product's picture at its own version; else the source photo at the record's.
    const pictures = [...document.querySelectorAll('img')].map((image) => image.getAttribute('src'))
    expect(pictures).toContain(`http://127.0.0.1:9/asset/${encodeURIComponent('/lib/p-loaded/base.png')}?v=42`)
    expect(pictures).toContain(`http://127.0.0.1:9/asset/${encodeURIComponent('/photos/photo-1.png')}?v=${records[0].updatedAt}`)
  })

  it('filters by search and status, and says why the list is empty', async () => {
    recordingBridge({
      list_workflow_automation_tasks: [
        row({ productName: 'Red shoe', status: 'completed_success' }),
        row({ sourceImagePath: '/shots/Kettle-01.PNG', status: 'queued' }),
        row({ productName: 'Green hat', status: 'completed_failed' }),
      ],
    })
    render(<AutomationView {...props()} />)
    await flush()
    const search = screen.getByRole('searchbox', { name: 'Search by product name or source image path' })
    fireEvent.change(search, { target: { value: '  kettle-01 ' } })
    expect(screen.getAllByRole('row')).toHaveLength(2)
    expect(screen.getByText('Pending import · Kettle-01.PNG')).toBeTruthy()
    fireEvent.change(search, { target: { value: '/shots/' } })
    expect(screen.getAllByRole('row')).toHaveLength(2)
    fireEvent.change(search, { target: { value: 'nothing like it' } })
    expect(screen.getByText('No tasks match your filters. Adjust search or status.')).toBeTruthy()
    fireEvent.change(search, { target: { value: '' } })
    expect(screen.getAllByRole('row')).toHaveLength(4)
    expect(within(rowOf('Red shoe')).getByText('All succeeded')).toBeTruthy()
    expect(within(rowOf('Green hat')).getByText('All failed')).toBeTruthy()
  })

  it('shows the empty text, and an empty list when loading fails', async () => {
    recordingBridge({ list_workflow_automation_tasks: new Rejection('database is locked') })
    render(<AutomationView {...props()} />)
    expect(screen.getByRole('status').textContent).toContain('Loading…')
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(true)
    await flush()
    expect(screen.getByText('No automation tasks yet. Click New workflow in the top right to start.')).toBeTruthy()
    expect(screen.queryByRole('searchbox')).toBeNull()
    expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(false)
  })

  it.each([
    ['25', 20, 2],
    ['abc', 20, 2],
    ['10', 10, 3],
    ['100', 25, 1],
  ])('with %o stored, shows %i rows a page over %i pages', async (stored, rows, pages) => {
    window.localStorage.setItem(STORAGE_KEYS.workflowAutomationPageSize, stored)
    recordingBridge({ list_workflow_automation_tasks: Array.from({ length: 25 }, () => row()) })
    render(<AutomationView {...props()} />)
    await flush()
    expect(screen.getAllByRole('row')).toHaveLength(rows + 1)
    expect(screen.getByText(`25 items · page 1 / ${pages}`)).toBeTruthy()
  })

  it('reloads on the update event, and an older answer never replaces a newer one', async () => {
    const answers: ((rows: WorkflowAutomationTaskRow[]) => void)[] = []
    const calls = recordingBridge({
      list_workflow_automation_tasks: () => new Promise((resolve) => answers.push(resolve)),
    })
    render(<AutomationView {...props()} />)
    await flush()
    act(() => window.dispatchEvent(new Event(WORKFLOW_AUTOMATION_UPDATED_EVENT)))
    await flush()
    expect(listCalls(calls)).toBe(2)
    await act(async () => answers[1]([row({ productName: 'Newer' })]))
    await act(async () => answers[0]([row({ productName: 'Older' })]))
    expect(screen.getByText('Newer')).toBeTruthy()
    expect(screen.queryByText('Older')).toBeNull()
  })

  it('opens the workspace of a record that has a product', async () => {
    recordingBridge({
      list_workflow_automation_tasks: [row({ productId: 'p1', productName: 'Made' }), row({ productName: 'Not yet' })],
      get_library_product: product('p1', 'Made'),
    })
    const onOpenWorkspace = vi.fn()
    render(<AutomationView {...props({ onOpenWorkspace })} />)
    await flush()
    expect(within(rowOf('Not yet')).queryByRole('button', { name: 'Workspace' })).toBeNull()
    fireEvent.click(within(rowOf('Made')).getByRole('button', { name: 'Workspace' }))
    expect(onOpenWorkspace).toHaveBeenCalledWith('p1')
  })
})

describe('AutomationView node details and retry', () => {
  const failedRecord = (status: string, extra: Partial<WorkflowAutomationTaskRow> = {}) =>
    row({
      productId: 'p1',
      productName: `Record ${status}`,
      status,
      errorMessage: 'outer failure',
      nodesStateJson: JSON.stringify([
        node('product_creation', 'success'),
        node('main_image', 'failed', { errorMessage: '主图类型 AI 规划失败：timeout' }),
        node('detail_image', 'success'),
        node('selling_point_conversion', 'failed'),
        { ...node('amazon_a_plus', 'failed'), enabled: false },
      ]),
      ...extra,
    })

  const openDetails = (name: string) => {
    const toggle = within(rowOf(name)).getByRole('button', { name: 'Node details' })
    fireEvent.click(toggle)
    const details = document.getElementById(toggle.getAttribute('aria-controls') ?? '') as HTMLElement
    return within(details).getByRole('list', { name: 'Node details' })
  }

  it('offers Retry only on failed, enabled nodes of a finished record', async () => {
    recordingBridge({
      list_workflow_automation_tasks: [failedRecord('completed_partial'), failedRecord('running')],
      get_library_product: product('p1', 'x'),
    })
    render(<AutomationView {...props()} />)
    await flush()
    expect(screen.getAllByText('outer failure')).toHaveLength(2)
    const finished = openDetails('Record completed_partial')
    const lines = within(finished).getAllByRole('listitem')
    expect(lines.map((line) => line.textContent)).toEqual([
      'Product creationSuccessSuccess 1 / Failed 0',
      'Main image generationFailedSuccess 0 / Failed 1主图类型 AI 规划失败：timeoutRetry',
      'Detail image generationSuccessSuccess 1 / Failed 0',
      'Selling point conversionFailedSuccess 0 / Failed 1Retry',
      'Amazon A+ imageFailedSuccess 0 / Failed 1',
    ])
    const running = openDetails('Record running')
    expect(within(running).queryAllByRole('button', { name: 'Retry' })).toHaveLength(0)
  })

  it('re-runs once per press, disables every Retry meanwhile, then announces', async () => {
    recordingBridge({ list_workflow_automation_tasks: [failedRecord('completed_partial')], get_library_product: product('p1', 'x') })
    const heard = vi.fn()
    window.addEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, heard)
    render(<AutomationView {...props({ definitions: { mainImage: null } })} />)
    await flush()
    const list = openDetails('Record completed_partial')
    const [mainRetry, sellingRetry] = within(list).getAllByRole('button', { name: 'Retry' }) as HTMLButtonElement[]
    fireEvent.click(mainRetry)
    fireEvent.click(mainRetry)
    fireEvent.click(sellingRetry)
    await flush()
    expect(reruns.calls).toEqual([['wf-' + String(counter), 'main_image', 'tok', { mainImage: null }]])
    expect(mainRetry.disabled).toBe(true)
    expect(sellingRetry.disabled).toBe(true)
    await act(async () => reruns.settle[0].resolve())
    expect(toasts.calls).toContainEqual(['success', 'Main image generation re-run completed.'])
    expect(heard).toHaveBeenCalledTimes(1)
    window.removeEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, heard)
  })

  it.each([
    [new Error('任务执行中，请稍后再试。'), '任务执行中，请稍后再试。'],
    ['a command failure text', 'Re-run failed'],
  ])('shows a refused re-run (%o) as %o and reloads', async (failure, shown) => {
    const calls = recordingBridge({ list_workflow_automation_tasks: [failedRecord('completed_failed')], get_library_product: product('p1', 'x') })
    render(<AutomationView {...props()} />)
    await flush()
    const list = openDetails('Record completed_failed')
    fireEvent.click(within(list).getAllByRole('button', { name: 'Retry' })[0])
    await flush()
    const before = listCalls(calls)
    await act(async () => reruns.settle[0].reject(failure))
    expect(toasts.calls).toContainEqual(['error', shown])
    expect(listCalls(calls)).toBe(before + 1)
  })

  it('asks to sign in first without a token', async () => {
    recordingBridge({ list_workflow_automation_tasks: [failedRecord('completed_failed')], get_library_product: product('p1', 'x') })
    render(<AutomationView {...props({ session: { authPhase: 'signed_out', accessToken: '  ' } })} />)
    await flush()
    fireEvent.click(within(openDetails('Record completed_failed')).getAllByRole('button', { name: 'Retry' })[0])
    await flush()
    expect(toasts.calls).toContainEqual(['error', 'Please sign in first.'])
    expect(reruns.calls).toHaveLength(0)
  })
})
