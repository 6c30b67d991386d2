import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { FormValues, PreparationProgress, PreparationStatus, ProductDefinition, Task } from '../../shared/commands/types'
import '../../shared/i18n'
import { PreparationPanel, progressBarPercent } from './PreparationPanel'
import { TaskDialog, type TaskDialogProps } from './TaskDialog'
import { ToolsView } from './ToolsView'
import { useProductPreparationWatcher } from './useProductPreparationWatcher'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

// Rendering whole screens in jsdom is slow on a busy machine; the cases wait
// for events, so a longer limit only keeps a loaded run from failing.
vi.setConfig({ testTimeout: 30_000 })

let hidden = false
beforeEach(() => {
  toasts.calls = []
  hidden = false
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden })
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

const readyStatus: PreparationStatus = {
  status: 'ready',
  missingRuntime: false,
  missingWorkflow: false,
  missingModels: [],
  missingCustomNodes: [],
  missingPythonPackages: [],
}

const progress = (extra: Partial<PreparationProgress> = {}): PreparationProgress => ({
  running: true,
  phase: 'models',
  message: 'queuedWaiting',
  logs: ['l1', 'l2', 'l3', 'l4', 'l5'],
  completedSteps: 1,
  totalSteps: 4,
  downloadedBytes: 1024,
  totalBytes: 4096,
  cancellable: true,
  error: null,
  currentItem: 'model.safetensors',
  ...extra,
})

const invert: ProductDefinition = {
  productType: 'image.invert',
  name: 'Invert colours',
  executionMode: 'local',
  productPackageRef: 'pkg-invert@1.0.0',
  form: {
    fields: [
      { key: 'image', label: 'Product image', type: 'image_select', required: true },
      { key: 'output_dir', label: 'Output folder', type: 'directory_path' },
    ],
  },
}

const cloudProduct: ProductDefinition = {
  productType: 'cloud.batch',
  name: 'Cloud batch',
  executionMode: 'cloud',
  form: { fields: [{ key: 'files', label: 'Files', type: 'taskfile', multiple: true }] },
  batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'files', inputField: 'image' },
}

function Harness(props: Partial<TaskDialogProps> & { initial?: FormValues }) {
  const [values, setValues] = useState<FormValues>(props.initial ?? { image: '/a.png', output_dir: '0' })
  const [open, setOpen] = useState(props.open ?? true)
  return (
    <TaskDialog
      open={open}
      onClose={() => setOpen(false)}
      session={{ authPhase: 'signedIn', accessToken: 'token-1', pointsBalance: 100 }}
      product={invert}
      productPackage={{ id: 'pkg-invert', version: '1.0.0' }}
      pointsRules={[{ productType: 'cloud.batch', pointsCost: 12 }]}
      formValues={values}
      onFormValuesChange={setValues}
      runtimeStatus={{ state: 'ready' }}
      preparationReloadKey={0}
      refreshDashboard={async () => undefined}
      setError={() => undefined}
      onTaskCreated={() => undefined}
      {...props}
    />
  )
}

function readyBridge(extra: Record<string, unknown | ((args: CommandArgs) => unknown)> = {}) {
  return recordingBridge({
    get_product_preparation_status: readyStatus,
    get_product_preparation_progress: null,
    list_product_preparation_history: [],
    create_task: { id: 'task-1', productType: 'image.invert', status: 'pending' },
    ...extra,
  })
}

const count = (calls: RecordedCall[], command: string) => calls.filter((entry) => entry.command === command).length

describe('TaskDialog', () => {
  it('creates one task for two clicks in a row, then selects it and closes', async () => {
    const calls = readyBridge()
    const createdTasks: Task[] = []
    render(<Harness onTaskCreated={(task) => createdTasks.push(task)} />)
    await flush()
    expect(screen.getByRole('dialog', { name: 'Invert colours' })).toBeTruthy()
    expect(screen.getByText('Local')).toBeTruthy()
    const run = screen.getByRole('button', { name: 'Run' })
    expect(screen.getByRole('button', { name: 'Plugins ready' })).toHaveProperty('disabled', true)
    // Both clicks land before React renders the disabled button.
    act(() => {
      run.click()
      run.click()
    })
    await flush()
    expect(count(calls, 'create_task')).toBe(1)
    expect(createdTasks.map((task) => task.id)).toEqual(['task-1'])
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve))
    })
    expect(screen.queryByRole('button', { name: 'Run' })?.hasAttribute('disabled') ?? true).toBe(true)
  })

  it('gives the focus back to the control that opened it', async () => {
    readyBridge()
    function Opener() {
      const [open, setOpen] = useState(false)
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Start · Invert colours
          </button>
          <Harness open={open} onClose={() => setOpen(false)} />
        </>
      )
    }
    render(<Opener />)
    const opener = screen.getByRole('button', { name: 'Start · Invert colours' })
    opener.focus()
    act(() => opener.click())
    await flush()
    expect(screen.getByRole('dialog', { name: 'Invert colours' }).contains(document.activeElement)).toBe(true)
    fireEvent.keyDown(document.activeElement as Element, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await waitFor(() => expect(document.activeElement).toBe(opener))
  })

  it.each([
    ['a local product', {}, { image: '/a.png', output_dir: '0' }, 'create_task', null],
    ['a cloud product', { product: cloudProduct }, { files: ['/1.png', '/2.png'] }, 'create_task_group', 'token-1'],
  ])('%s: the session token goes into every input, and beside it only for the cloud', async (_name, extra, initial, command, beside) => {
    const calls = readyBridge({ create_task_group: { root: { id: 'root-1', productType: 'cloud.batch', status: 'pending' }, children: [] } })
    render(<Harness {...extra} initial={initial} session={{ authPhase: 'signedIn', accessToken: ' token-1 ', pointsBalance: 100 }} />)
    await flush()
    act(() => screen.getByRole('button', { name: 'Run' }).click())
    await flush()
    const call = calls.find((entry) => entry.command === command)
    const payload = call?.args.payload as { input?: Record<string, unknown>; inputs?: Record<string, unknown>[]; accessToken: unknown }
    const inputs = payload.inputs ?? [payload.input as Record<string, unknown>]
    expect(inputs.map((input) => input.access_token)).toEqual(inputs.map(() => 'token-1'))
    expect(payload.accessToken).toBe(beside)
    // The page shows it nowhere, before or after the creation.
    expect(document.body.textContent).not.toContain('token-1')
  })

  it.each([
    ['runtime skipped', { runtimeStatus: { state: 'skipped' as const } }, 'Local engine not installed or in error'],
  ])('with the %s, neither setup nor Run can start', async (_name, extra, label) => {
    readyBridge({ get_product_preparation_status: { ...readyStatus, status: 'not_ready', message: 'reasonRuntimeNotReady' } })
    render(<Harness {...extra} />)
    await flush()
    expect(screen.getByRole('button', { name: label })).toHaveProperty('disabled', true)
    expect(screen.getByRole('button', { name: 'Run' })).toHaveProperty('disabled', true)
  })

  it('puts a creation failure about credits in a notice and keeps the values', async () => {
    const errors: (string | null)[] = []
    readyBridge({
      create_task: () => {
        throw '积分不足'
      },
    })
    render(<Harness setError={(text) => errors.push(text)} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Run' }))
    await flush()
    expect(toasts.calls).toEqual([['error', '积分不足']])
    expect(errors.filter((text) => text !== null)).toEqual([])
    expect(screen.getByRole('img').getAttribute('alt')).toBe('/a.png')
  })

  it('puts any other refusal in the banner', async () => {
    const errors: (string | null)[] = []
    readyBridge({
      create_task: () => {
        throw 'required task field is missing: image'
      },
    })
    render(<Harness setError={(text) => errors.push(text)} />)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Run' }))
    await flush()
    expect(errors.at(-1)).toBe('required task field is missing: image')
  })

  it('shows the credits of a cloud product, and "—" without a usable rule', async () => {
    readyBridge()
    const view = render(<Harness product={cloudProduct} productPackage={undefined} initial={{ files: ['/1.png', '/2.png', '/3.png'] }} />)
    await flush()
    expect(screen.getByTestId('points-summary').textContent).toBe('12 credits/task3 tasks, 36 credits total')
    view.unmount()
    render(<Harness product={cloudProduct} pointsRules={[]} initial={{ files: ['/1.png'] }} />)
    await flush()
    expect(screen.getByTestId('points-summary').textContent).toBe('— credits/task1 tasks, — credits total')
  })

  it('replaces values of another product by its defaults and keeps matching ones', async () => {
    readyBridge()
    const seen: FormValues[] = []
    function Spy({ initial }: { initial: FormValues }) {
      const [values, setValues] = useState(initial)
      seen.push(values)
      return <Harness initial={values} formValues={values} onFormValuesChange={setValues} />
    }
    render(<Spy initial={{ prompt: 'from another product' }} />)
    await flush()
    expect(seen.at(-1)).toEqual({ image: '', output_dir: '0' })
    cleanup()
    seen.length = 0
    render(<Spy initial={{ image: '/kept.png', output_dir: '/out' }} />)
    await flush()
    expect(seen.at(-1)).toEqual({ image: '/kept.png', output_dir: '/out' })
  })
})

describe('ToolsView', () => {
  const products: ProductDefinition[] = [invert, { ...cloudProduct, description: 'Many files at once' }]

  it('filters by name, and tells an empty search from an empty category', () => {
    const opened: string[] = []
    const view = render(<ToolsView error={null} refreshing={false} title="" products={products} onOpenDialog={(type) => opened.push(type)} onRefresh={() => undefined} />)
    expect(screen.getByRole('heading', { name: 'Tools' })).toBeTruthy()
    expect(screen.getByText('Local · no points')).toBeTruthy()
    expect(screen.getByText('This product supports configurable task creation and execution.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Start · Invert colours' }))
    expect(opened).toEqual(['image.invert'])
    fireEvent.change(screen.getByPlaceholderText('Search product name'), { target: { value: '  CLOUD ' } })
    expect(screen.queryByText('Invert colours')).toBeNull()
    fireEvent.change(screen.getByPlaceholderText('Search product name'), { target: { value: 'zzz' } })
    expect(screen.getByText('No products match your search. Try different keywords.')).toBeTruthy()
    view.rerender(<ToolsView error="failed to fetch cloud products catalog: x" refreshing title="Image tools" products={[]} onOpenDialog={() => undefined} onRefresh={() => undefined} />)
    expect(screen.getByText('No products available in this category.')).toBeTruthy()
    expect(screen.getByRole('alert').textContent).toBe('failed to fetch cloud products catalog: x')
    expect(screen.getByRole('button', { name: 'Updating…' })).toHaveProperty('disabled', true)
  })
})

describe('PreparationPanel', () => {
  it.each([
    [0, 4, 8],
    [1, 4, 25],
    [3, 0, 100],
    [5, 4, 100],
    [0, 0, 8],
  ])('%i of %i steps fill %i %%', (completedSteps, totalSteps, expected) => {
    expect(progressBarPercent({ completedSteps, totalSteps })).toBe(expected)
  })

  it('shows the phase, the steps, the item, the download and the last four log lines', () => {
    render(<PreparationPanel progress={progress()} />)
    expect(screen.getByText('Installing models')).toBeTruthy()
    expect(screen.getByText('1/4')).toBeTruthy()
    expect(screen.getByText('Current item: model.safetensors')).toBeTruthy()
    expect(screen.getByText('Download: 1.0 KB / 4.0 KB')).toBeTruthy()
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['l2', 'l3', 'l4', 'l5'])
  })
})

describe('the preparation watcher', () => {
  function pollingBridge() {
    return recordingBridge({
      get_product_preparation_status: { ...readyStatus, status: 'preparing' },
      get_product_preparation_progress: progress(),
      list_product_preparation_history: [{ runId: 'old' }],
    })
  }

  const progressCalls = (calls: RecordedCall[]) => count(calls, 'get_product_preparation_progress')

  async function advance(ms: number) {
    await act(async () => {
      vi.advanceTimersByTime(ms)
    })
    await flush()
  }

  it('polls every 2 s while preparing, waits while hidden, and stops when the dialog closes', async () => {
    vi.useFakeTimers()
    const calls = pollingBridge()
    const options = { open: true, productType: 'image.invert', refreshDashboard: async () => undefined, setError: () => undefined }
    const hook = renderHook((props) => useProductPreparationWatcher(props), { initialProps: options })
    await flush()
    await flush()
    expect(hook.result.current.preparing).toBe(true)
    expect(hook.result.current.history).toEqual([{ runId: 'old' }])
    const afterLoad = progressCalls(calls)
    await advance(2_000)
    expect(progressCalls(calls)).toBe(afterLoad + 1)
    hidden = true
    await advance(6_000)
    expect(progressCalls(calls)).toBe(afterLoad + 1)
    hidden = false
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'))
    })
    await flush()
    expect(progressCalls(calls)).toBe(afterLoad + 2)
    hook.rerender({ ...options, open: false })
    await flush()
    expect(hook.result.current.status).toBeNull()
    await advance(10_000)
    expect(progressCalls(calls)).toBe(afterLoad + 2)
  })

  it('reads the state again once the local engine is up, whose plugins it could not count before', async () => {
    let status = { ...readyStatus, status: 'missing', missingCustomNodes: ['InvertNode'] }
    const calls = recordingBridge({
      get_product_preparation_status: () => status,
      get_product_preparation_progress: null,
      list_product_preparation_history: [],
    })
    const options = { open: true, productType: 'image.invert', refreshDashboard: async () => undefined, setError: () => undefined, runtimeReady: false }
    const hook = renderHook((props) => useProductPreparationWatcher(props), { initialProps: options })
    await flush()
    await flush()
    expect(hook.result.current.status?.status).toBe('missing')
    status = readyStatus
    hook.rerender({ ...options, runtimeReady: true })
    await flush()
    await flush()
    expect(hook.result.current.status?.status).toBe('ready')
    expect(count(calls, 'get_product_preparation_status')).toBe(2)
  })

  it('ends the poll and drops late answers when the product changes', async () => {
    vi.useFakeTimers()
    let answer: ((value: PreparationProgress) => void) | undefined
    const calls = recordingBridge({
      get_product_preparation_status: { ...readyStatus, status: 'preparing' },
      get_product_preparation_progress: (args: CommandArgs) => {
        const type = (args.payload as { productType: string }).productType
        if (type === 'image.invert' && answer === undefined && progressCalls(calls) > 1) {
          return new Promise((resolve) => (answer = resolve))
        }
        return type === 'image.invert' ? progress() : null
      },
      list_product_preparation_history: [],
    })
    const options = { open: true, productType: 'image.invert', refreshDashboard: async () => undefined, setError: () => undefined }
    const hook = renderHook((props) => useProductPreparationWatcher(props), { initialProps: options })
    await flush()
    await flush()
    await advance(2_000)
    expect(answer).toBeDefined()
    hook.rerender({ ...options, productType: 'other.product' })
    await flush()
    await act(async () => answer?.(progress({ phase: 'workflow' })))
    await flush()
    expect(hook.result.current.progress).toBeNull()
    const before = calls.filter((entry) => (entry.args.payload as { productType?: string }).productType === 'image.invert').length
    await advance(6_000)
    expect(calls.filter((entry) => (entry.args.payload as { productType?: string }).productType === 'image.invert').length).toBe(before)
  })

  it('marks a status that cannot be read as broken with the mapped text', async () => {
    const errors: (string | null)[] = []
    recordingBridge({
      get_product_preparation_status: () => {
        throw ''
      },
    })
    const hook = renderHook(() =>
      useProductPreparationWatcher({ open: true, productType: 'image.invert', refreshDashboard: async () => undefined, setError: (text) => errors.push(text) }),
    )
    await flush()
    expect(hook.result.current.status?.status).toBe('broken')
    expect(errors).toEqual(['Failed to read product preparation status.'])
  })

  it('shows a placeholder run at once after Install plugins', async () => {
    const calls = recordingBridge({
      get_product_preparation_status: { ...readyStatus, status: 'not_ready' },
      // Nothing before the run; the poll's first answer is still on its way.
      get_product_preparation_progress: () => (count(calls, 'prepare_product') === 0 ? null : new Promise(() => undefined)),
      list_product_preparation_history: [],
      prepare_product: null,
    })
    const hook = renderHook(() =>
      useProductPreparationWatcher({ open: true, productType: 'image.invert', refreshDashboard: async () => undefined, setError: () => undefined }),
    )
    await flush()
    await act(async () => {
      void hook.result.current.startPreparation()
      void hook.result.current.startPreparation()
    })
    await flush()
    expect(count(calls, 'prepare_product')).toBe(1)
    expect(hook.result.current.progress?.runId).toMatch(/^temp-\d+$/)
    expect(hook.result.current.progress?.logs).toEqual(['queuedWaiting'])
    expect(hook.result.current.preparing).toBe(true)
  })
})
