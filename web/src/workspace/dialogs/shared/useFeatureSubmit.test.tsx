import { act, cleanup, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../../shared/commands/testBridge'
import { translate } from '../../../shared/i18n'
import type { WorkspaceTasksCreated } from '../../featureDialogs'
import type { FeatureCheck } from './submission'
import { useFeatureSubmit, type FeatureSubmission, type FeatureSubmitOptions } from './useFeatureSubmit'
import { toasts } from '../../../testing/toasts'

vi.mock('sonner', () => import('../../../testing/toasts').then((module) => module.toastDouble))

let calls: RecordedCall[] = []
const commands = () => calls.map((call) => call.command)
const readinessAsked = () => calls.filter((call) => call.command === 'get_product_preparation_status').length
const creates = () => calls.filter((call) => call.command === 'create_task' || call.command === 'create_task_group')

const ready = { status: 'ready', missingRuntime: false, missingWorkflow: false, missingModels: [] }
const group = (args: CommandArgs) => {
  const inputs = (args.payload as { inputs: unknown[] }).inputs
  return { root: { id: 'root-1', status: 'queued' }, children: inputs.map((_input, index) => ({ id: `child-${index + 1}`, status: 'queued' })) }
}

beforeEach(() => {
  toasts.calls = []
  calls = recordingBridge({ get_product_preparation_status: ready, create_task_group: group, create_task: { id: 'task-1', status: 'queued' } })
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

function mount(options: Partial<FeatureSubmitOptions> = {}) {
  const created: WorkspaceTasksCreated[] = []
  const rendered = renderHook((props: FeatureSubmitOptions) => useFeatureSubmit(props), {
    initialProps: { open: true, productKey: 'p1', onTasksCreated: (made) => void created.push(made), ...options },
  })
  return { ...rendered, created }
}

// The main image dialog's conditions, each able to fail on its own.
interface State {
  token: string
  definition: unknown
  promptsFilled: boolean
  productImage: string
  selected: number
  balance: number
}
const passing: State = { token: 'tok', definition: {}, promptsFilled: true, productImage: '/p/base.png', selected: 2, balance: 100 }

const mainImageChecks = (state: State): FeatureCheck[] => [
  { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.shared.loginRequiredMainSet' },
  { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.shared.mainSetConfigMissing' },
  { kind: 'input', name: 'prompts', holds: state.promptsFilled, textKey: 'productWorkspace.shared.fillMainImagePrompts' },
  { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingProductImage' },
  { kind: 'input', name: 'selection', holds: state.selected > 0, textKey: 'productWorkspace.shared.selectAtLeastOneMainCategory' },
  { kind: 'readiness', productType: 'cloud.product_set_image', cannotVerifyKey: 'productWorkspace.auto.k47', notReadyKey: 'productWorkspace.shared.mainSetNotReady' },
  { kind: 'credits', perTask: 20, count: state.selected, balance: state.balance, textKey: 'productWorkspace.shared.mainSetPointsInsufficient' },
]

const mainImage = (state: State, extra: Partial<FeatureSubmission> = {}): FeatureSubmission => ({
  productType: 'cloud.product_set_image',
  accessToken: state.token,
  checks: mainImageChecks(state),
  creates: 'group',
  tasks: () => [
    { input: { prompt: 'one' }, label: 'White' },
    { input: { prompt: 'two' }, label: 'Lifestyle' },
  ],
  notice: (count) => translate('productWorkspace.shared.mainSetTasksCreated', { count }),
  failureKey: 'productWorkspace.shared.taskCreateFailed',
  ...extra,
})

describe('the submit checks', () => {
  it('stops at the first failing condition, in the dialog’s order, before any readiness query or creation', async () => {
    const failures: [string, Partial<State>, string][] = [
      ['token', { token: ' ' }, 'Please sign in before generating image set.'],
      ['definition', { definition: null }, 'Cloud image set config not loaded. Please retry.'],
      ['prompts', { promptsFilled: false, productImage: '', selected: 0 }, 'Generate or fill all main image prompts first.'],
      ['product image', { productImage: '  ', selected: 0 }, 'Product image path is missing.'],
      ['selection', { selected: 0 }, 'Select at least one main image category.'],
      ['credits', { balance: 39 }, 'Insufficient credits: need 40 (2 × 20 each), balance 39.'],
    ]
    for (const [name, change, text] of failures) {
      toasts.calls = []
      calls.length = 0
      const { result } = mount()
      await act(() => result.current.submit(mainImage({ ...passing, ...change })))
      expect(toasts.calls, name).toEqual([['error', text]])
      expect(creates(), name).toEqual([])
      // The readiness query runs only once every check before it held.
      expect(readinessAsked(), name).toBe(name === 'credits' ? 1 : 0)
      cleanup()
    }
  })

  it('tells a failing readiness query from a not-ready answer, and shows that answer’s own message first', async () => {
    const cases: [unknown, string][] = [
      [new Rejection('network down'), 'Cannot verify image set product environment. Please retry.'],
      [{ ...ready, status: 'not_ready', message: '' }, 'Image set product is not ready.'],
      [{ ...ready, status: 'preparing', message: 'Models are still downloading' }, 'Models are still downloading'],
      [{ ...ready, status: 'not_ready', message: 'reasonRuntimeNotReady' }, translate('task.preparationMessages.reasonRuntimeNotReady')],
    ]
    for (const [answer, text] of cases) {
      toasts.calls = []
      calls = recordingBridge({ get_product_preparation_status: answer, create_task_group: group })
      const { result } = mount()
      await act(() => result.current.submit(mainImage(passing)))
      expect(toasts.calls, text).toEqual([['error', text]])
      expect(creates()).toEqual([])
      cleanup()
    }
  })

  it('counts a missing balance as none, and runs a probe and an output name in their turn', async () => {
    const { result } = mount()
    await act(() => result.current.submit(mainImage({ ...passing, balance: undefined as unknown as number })))
    expect(toasts.calls).toEqual([['error', 'Insufficient credits: need 40 (2 × 20 each), balance 0.']])

    toasts.calls = []
    const baseNames: string[] = []
    calls = recordingBridge({ get_product_preparation_status: ready, create_task: { id: 'v1', status: 'queued' }, resolve_incremental_file_path: '/p/base_main product video (2).mp4' })
    const video = (probe: () => Promise<unknown>): FeatureSubmission => ({
      productType: 'cloud.product_image_video',
      accessToken: 'tok',
      checks: [
        { kind: 'productFolder', folder: '/p', textKey: 'productWorkspace.shared.invalidProductDir' },
        { kind: 'probe', run: probe, fallbackKey: 'productWorkspace.auto.k84' },
        { kind: 'outputName', request: { desiredPath: '/p/base_main product video.mp4', onBaseName: (name) => void baseNames.push(name) } },
      ],
      creates: 'task',
      tasks: () => [{ input: { custom_base_name: baseNames.at(-1) }, label: 'Main image video' }],
      notice: () => 'made',
      failureKey: 'productWorkspace.shared.taskCreateFailed',
      getPlaceholderFrame: () => ({ x: 1, y: 2, width: 3, height: 4 }),
    })
    await act(() => result.current.submit(video(() => Promise.reject(new Error('视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。')))))
    await act(() => result.current.submit(video(() => Promise.reject(new Error('')))))
    expect(toasts.calls).toEqual([
      ['error', '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。'],
      ['error', 'Video validation failed.'],
    ])
    expect(commands()).toEqual([])
    toasts.calls = []
    await act(() => result.current.submit(video(() => Promise.resolve())))
    expect(commands()).toEqual(['resolve_incremental_file_path', 'create_task'])
    expect((calls[1].args.payload as { input: unknown }).input).toEqual({ custom_base_name: 'base_main product video (2)' })
    expect(toasts.calls).toEqual([['success', 'made']])
  })
})

describe('creating the tasks', () => {
  it('makes one group for two presses, tells the page with the child labels and shows the notice', async () => {
    const { result, created } = mount()
    await act(async () => {
      const first = result.current.submit(mainImage(passing))
      const second = result.current.submit(mainImage(passing))
      expect(await second).toBe(false)
      expect(await first).toBe(true)
    })
    expect(creates()).toHaveLength(1)
    expect(creates()[0].args.payload).toEqual({
      productType: 'cloud.product_set_image',
      inputs: [{ prompt: 'one' }, { prompt: 'two' }],
      accessToken: 'tok',
    })
    expect(created).toEqual([
      {
        rootTaskId: 'root-1',
        children: [
          { taskId: 'child-1', typeLabel: 'White' },
          { taskId: 'child-2', typeLabel: 'Lifestyle' },
        ],
      },
    ])
    expect(toasts.calls).toEqual([['success', 'Created 2 main image task(s).']])
    // Free again once done.
    await act(() => result.current.submit(mainImage(passing)))
    expect(creates()).toHaveLength(2)
  })

  it('shows the command’s failure, or the dialog’s fallback, and tells the page nothing', async () => {
    for (const [rejection, text] of [
      [new Rejection('余额不足'), '余额不足'],
      [new Rejection(''), 'Failed to create task. Please retry.'],
    ] as const) {
      toasts.calls = []
      calls = recordingBridge({ get_product_preparation_status: ready, create_task_group: rejection })
      const { result, created } = mount()
      await act(() => result.current.submit(mainImage(passing)))
      expect(toasts.calls).toEqual([['error', text]])
      expect(created).toEqual([])
      cleanup()
    }
  })

  it('creates nothing when the dialog closed or changed product while the checks ran', async () => {
    for (const change of [{ open: false }, { productKey: 'p2' }]) {
      let release = () => {}
      calls = recordingBridge({
        get_product_preparation_status: () => new Promise((resolve) => (release = () => resolve(ready))),
        create_task_group: group,
      })
      toasts.calls = []
      const { result, created, rerender } = mount()
      let pending: Promise<boolean> | undefined
      await act(async () => {
        pending = result.current.submit(mainImage(passing))
        await vi.waitFor(() => expect(readinessAsked()).toBe(1))
      })
      rerender({ open: true, productKey: 'p1', onTasksCreated: () => {}, ...change })
      await act(async () => {
        release()
        await pending
      })
      expect(creates(), JSON.stringify(change)).toEqual([])
      expect(created).toEqual([])
      expect(toasts.calls).toEqual([])
      cleanup()
    }
  })

  it('hands the placeholder frame read at the press to the page with a video task', async () => {
    let frame = { x: 10, y: 20, width: 300, height: 200 }
    const { result, created } = mount()
    const submission: FeatureSubmission = {
      productType: 'cloud.spoken_commerce_video',
      accessToken: 'tok',
      checks: [{ kind: 'readiness', productType: 'cloud.spoken_commerce_video', cannotVerifyKey: 'x', notReadyKey: 'y' }],
      creates: 'task',
      tasks: () => [{ input: { duration: 10 }, label: 'Spoken commerce video' }],
      notice: () => 'Spoken commerce video task created.',
      failureKey: 'productWorkspace.shared.taskCreateFailed',
      getPlaceholderFrame: () => frame,
    }
    await act(async () => {
      const pending = result.current.submit(submission)
      frame = { x: 0, y: 0, width: 1, height: 1 }
      await pending
    })
    expect(created).toEqual([
      { rootTaskId: 'task-1', children: [{ taskId: 'task-1', typeLabel: 'Spoken commerce video' }], placeholderFrame: { x: 10, y: 20, width: 300, height: 200 } },
    ])
  })
})
