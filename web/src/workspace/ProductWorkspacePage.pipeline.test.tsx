// The workspace page's one watcher pass over its product's folder: a
// precise replace cut off earlier is completed here, with its card.
import { act, cleanup, render, screen } from '@testing-library/react'
import { StrictMode, forwardRef, useImperativeHandle, type ReactNode } from 'react'
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetPipelineStoreForTesting } from '../app/videoPrecisePipeline/pipelineStore'
import { pipelineInput, pipelinePreTask } from '../app/videoPrecisePipeline/pipelineTestTasks'
import { setBridgeForTesting } from '../shared/commands/bridge'
import type { LibraryProduct, Task, TaskStatus } from '../shared/commands/types'
import '../shared/i18n'
import { snapshotStoreBridge } from '../shared/workspaceSnapshot/testStore'
import type { WorkspaceCanvasHandle, WorkspaceCanvasProps } from './canvas/WorkspaceCanvas'
import { ProductWorkspacePage } from './ProductWorkspacePage'
import { toasts } from '../testing/toasts'

vi.mock('sonner', () => import('../testing/toasts').then((module) => module.toastDouble))
vi.mock('../shared/cloud/profile', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shared/cloud/profile')>()),
  getProfile: () => new Promise(() => undefined),
}))

// The canvas engine needs a real browser: a stand-in records the cards.
const canvas = vi.hoisted(() => ({ cards: [] as unknown[][], frame: { x: 40, y: 60, width: 320, height: 568 } }))
vi.mock('./canvas/WorkspaceCanvas', () => ({
  WorkspaceCanvas: forwardRef<WorkspaceCanvasHandle, WorkspaceCanvasProps>(function StandIn(_props, ref) {
    useImperativeHandle(ref, () => {
      const handle: Partial<WorkspaceCanvasHandle> = {
        addGeneratingPlaceholder: (request) => void canvas.cards.push(['add', request]),
        replaceGeneratingItem: (childTaskId, outputPath) => void canvas.cards.push(['replace', childTaskId, outputPath]),
        markGeneratingFailed: (childTaskId) => void canvas.cards.push(['fail', childTaskId]),
        getGeneratingItems: () => [],
        getPlaceholderFrameForGenerating: () => canvas.frame,
      }
      return handle as WorkspaceCanvasHandle
    })
    return <div role="region" aria-label="Product canvas" />
  }),
}))

vi.setConfig({ testTimeout: 30_000 })

const product = (id: string, folder: string): LibraryProduct => ({
  id,
  name: `Lamp ${id}`,
  sellingPoints: '',
  baseImagePath: `${folder}/base.png`,
  productDirPath: folder,
  updatedAt: 1,
})
const PRODUCTS: Record<string, LibraryProduct> = { p1: product('p1', 'D:\\lib\\p1\\'), p2: product('p2', 'D:\\lib\\p2') }

const preTask = (id: string, status: TaskStatus, folder = 'D:/lib/p1') => pipelinePreTask(id, status, pipelineInput(folder))

// Lets a test move the page to another product, as a link would.
const router = { navigate: null as ReturnType<typeof useNavigate> | null }
function Navigator() {
  router.navigate = useNavigate()
  return null
}

function open(initial: Task[], accessToken: string | null = 'access.u1.sig', strict = false) {
  const tasks = new Map(initial.map((task) => [task.id, task]))
  const commands: { command: string; payload: Record<string, unknown> }[] = []
  const answer = (command: string, reply: (payload: Record<string, unknown>) => unknown) => (payload: Record<string, unknown>) => {
    commands.push({ command, payload })
    return reply(payload)
  }
  snapshotStoreBridge(
    {},
    {
      get_library_product: answer('get_library_product', (payload) => PRODUCTS[String(payload.id)] ?? null),
      list_products: answer('list_products', () => []),
      sync_cloud_tasks: answer('sync_cloud_tasks', () => null),
      list_tasks: answer('list_tasks', () => [...tasks.values()]),
      get_task: answer('get_task', (payload) => tasks.get(String(payload.taskId)) ?? null),
      create_task: answer('create_task', (payload) => {
        const task: Task = { id: `precise-${tasks.size}`, productType: String(payload.productType), status: 'running', input: payload.input as Record<string, unknown> }
        tasks.set(task.id, task)
        return task
      }),
    },
  )
  const session = { authPhase: 'authenticated', pointsBalance: 10, accessToken }
  const Wrap = strict ? StrictMode : ({ children }: { children: ReactNode }) => <>{children}</>
  const view = render(
    <Wrap>
      <MemoryRouter initialEntries={['/products/p1/workspace']}>
        <Navigator />
        <Routes>
          <Route path="/products/:productId/workspace" element={<ProductWorkspacePage session={session as never} onPatchSession={() => undefined} />} />
        </Routes>
      </MemoryRouter>
    </Wrap>,
  )
  const sent = (command: string) => commands.filter((call) => call.command === command).map((call) => call.payload)
  const finish = (id: string, status: TaskStatus) => {
    const task = tasks.get(id)
    if (task) tasks.set(id, { ...task, status, output: status === 'success' ? { primaryPath: '/out.png' } : null })
  }
  return { view, sent, finish, tasks }
}

const advance = (milliseconds: number) => act(() => vi.advanceTimersByTimeAsync(milliseconds))
const pill = () => screen.queryByText('Analyzing video…')

beforeEach(() => {
  vi.useFakeTimers()
  resetPipelineStoreForTesting()
  toasts.calls = []
  canvas.cards = []
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('the page\'s pipeline pass', () => {
  it('waits on the product\'s pre-analysis with the pill, then puts the precise task\'s card at the frame and says so', async () => {
    const { sent, finish } = open([preTask('pre-1', 'running'), preTask('other', 'running', 'D:/lib/p9')])
    await advance(0)
    expect(screen.getByRole('region', { name: 'Product canvas' })).toBeTruthy()
    expect(pill()).not.toBeNull()
    // Only this product's task is waited on.
    expect(sent('get_task').map((payload) => payload.taskId)).toEqual(['pre-1'])
    finish('pre-1', 'success')
    await advance(5_000)
    const [creation] = sent('create_task')
    expect(creation).toMatchObject({ productType: 'cloud.video_product_replace_precise_analysis', accessToken: 'access.u1.sig' })
    expect((creation.input as Record<string, unknown>).__pipeline_pre_task_id).toBe('pre-1')
    // The double names a new task by how many it holds.
    const preciseId = 'precise-2'
    expect(canvas.cards[0]).toEqual([
      'add',
      { parentTaskId: preciseId, childTaskId: preciseId, typeLabel: 'Precise video product replace', frame: canvas.frame },
    ])
    expect(toasts.calls).toContainEqual(['success', 'Video analysis complete. Starting precise product replace.'])
    expect(pill()).toBeNull()
    // The card is followed to its end.
    await advance(4_000)
    expect(sent('get_task').map((payload) => payload.taskId)).toContain(preciseId)
    expect(sent('create_task')).toHaveLength(1)
  })

  it.each([
    ['without a token', null],
    ['with a blank token', '  '],
  ])('%s no pass runs', async (_name, token) => {
    const { sent } = open([preTask('pre-1', 'success')], token)
    await advance(20_000)
    expect(sent('create_task')).toHaveLength(0)
    expect(canvas.cards).toEqual([])
  })

  it('runs once per product: its own busy changes do not start another pass', async () => {
    const { sent, finish } = open([preTask('pre-1', 'running'), preTask('pre-2', 'failed')])
    await advance(0)
    const listsBefore = sent('list_tasks').length
    finish('pre-1', 'failed')
    await advance(5_000)
    expect(pill()).toBeNull()
    await advance(0)
    // The restore of the cards lists once; a second pass would list again.
    expect([listsBefore, sent('list_tasks').length]).toEqual([1, 2])
    await advance(60_000)
    expect(sent('list_tasks')).toHaveLength(2)
    expect(sent('create_task')).toHaveLength(0)
  })

  it('under development mode\'s doubled effects the chain completes once', async () => {
    const { sent } = open([preTask('pre-1', 'success')], 'access.u1.sig', true)
    await advance(1_000)
    expect(sent('create_task')).toHaveLength(1)
    expect(canvas.cards.filter((card) => card[0] === 'add')).toHaveLength(1)
  })

  it('leaving the product stops its wait, and a later end adds no card to the next product', async () => {
    const { sent, finish } = open([preTask('pre-1', 'running')])
    await advance(0)
    expect(pill()).not.toBeNull()
    act(() => void router.navigate!('/products/p2/workspace'))
    await advance(0)
    const looks = sent('get_task').filter((payload) => payload.taskId === 'pre-1').length
    finish('pre-1', 'success')
    await advance(30_000)
    expect(sent('get_task').filter((payload) => payload.taskId === 'pre-1')).toHaveLength(looks)
    expect(sent('create_task')).toHaveLength(0)
    expect(canvas.cards).toEqual([])
  })
})
