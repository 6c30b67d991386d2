import { act, cleanup, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { Task } from '../../shared/commands/types'
import { i18n } from '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import type { WorkspaceTasksCreated } from '../featureDialogs'
import {
  runViralReplica,
  useViralReplicaFlow,
  type ViralReplicaFlowOptions,
  type ViralReplicaRequest,
  type ViralReplicaRunContext,
} from './viralReplicaRun'
import { newSubmissionUuid } from './submissionUuid'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const ready = { status: 'ready', missingRuntime: false, missingWorkflow: false, missingModels: [] }

const request: ViralReplicaRequest = {
  effectiveBaseImagePath: ' /shop/mug/base.png ',
  detailPaths: ['/shop/mug/side.png', 'https://cdn.example/top.png', '/shop/mug/back.png', '/shop/mug/fourth.png'],
  videoPath: '/clips/dance.mp4',
  characterReferencePath: ' /models/ann.png ',
  storyboardModelKey: 'sb-pro',
  mergedStoryboardScriptPrompt: 'Shot 1: the mug on a desk',
  videoModelKey: 'vidu-q2',
  resolution: '720p',
  ratio: '9:16',
  durationSeconds: 8,
  uuidBaseName: '7f0c7a52-1d2e-4a8b-9c55-3e1f2a4b6c7d',
}

const context: ViralReplicaRunContext = { accessToken: ' tok ', product: { id: 'p1', productDirPath: '/shop/mug' } }

const storyboardTask = (fields: Partial<Task>): Task => ({ id: 'sb-1', productType: 'cloud.video_script_storyboard', status: 'running', ...fields })
const storyboardDone = storyboardTask({ status: 'success', output: { primaryPath: ' /shop/mug/.tmp/7f0c.png ' } })

let calls: RecordedCall[] = []
const commands = () => calls.map((call) => call.command)
const created = () => calls.filter((call) => call.command === 'create_task').map((call) => call.args.payload as { productType: string; input: Record<string, unknown>; accessToken: string })

// The storyboard task goes through the given states, one per look.
function cloud(states: (Task | null)[], extra: Record<string, unknown> = {}) {
  let look = 0
  calls = recordingBridge({
    get_product_preparation_status: ready,
    sync_cloud_tasks: null,
    create_task: (args: CommandArgs) => {
      const { productType } = args.payload as { productType: string }
      return { id: productType === 'cloud.video_script_storyboard' ? 'sb-1' : 'video-1', productType, status: 'queued' }
    },
    get_task: () => states[Math.min(look++, states.length - 1)],
    ...extra,
  })
}

beforeEach(() => {
  vi.useFakeTimers()
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

// Runs the flow to its end, moving the clock on as the wait asks.
async function settle<T>(running: Promise<T>): Promise<T> {
  let outcome: { value?: T; failure?: unknown; done: boolean } = { done: false }
  running.then(
    (value) => (outcome = { value, done: true }),
    (failure) => (outcome = { failure, done: true }),
  )
  for (let round = 0; round < 50 && !outcome.done; round += 1) await vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.viralStoryboardWait)
  if (!outcome.done) throw new Error('the flow did not end')
  if ('failure' in outcome) throw outcome.failure
  return outcome.value as T
}

const failureOf = (running: Promise<unknown>) => settle(running).then(
  () => 'resolved',
  (failure: Error) => failure.message,
)

describe('the viral replica run', () => {
  it('checks both products, makes the storyboard in the staging folder, waits on it every 2 s and then makes the video task', async () => {
    cloud([storyboardTask({ status: 'queued' }), storyboardTask({ status: 'running' }), storyboardDone])
    const running = runViralReplica(request, context)
    await vi.advanceTimersByTimeAsync(0)
    expect(commands()).toEqual(['get_product_preparation_status', 'get_product_preparation_status', 'create_task', 'sync_cloud_tasks', 'get_task'])
    expect(calls.slice(0, 2).map((call) => (call.args.payload as { productType: string }).productType)).toEqual([
      'cloud.video_script_storyboard',
      'cloud.storyboard_to_video',
    ])
    // No look before the interval has passed.
    await vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.viralStoryboardWait - 1)
    expect(commands().filter((command) => command === 'get_task')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(commands().slice(-2)).toEqual(['sync_cloud_tasks', 'get_task'])

    expect(await settle(running)).toEqual({ taskId: 'video-1', typeLabel: 'Viral video replica' })
    expect(POLL_INTERVALS_MS.viralStoryboardWait).toBe(2_000)
    expect(commands().filter((command) => command === 'get_task')).toHaveLength(3)
    const [storyboard, video] = created()
    expect(storyboard).toEqual({
      productType: 'cloud.video_script_storyboard',
      accessToken: 'tok',
      input: {
        image: '/shop/mug/base.png',
        model_key: 'sb-pro',
        storyboard_script_prompt: 'Shot 1: the mug on a desk',
        ratio: '9:16',
        output_dir: '/shop/mug/.tmp',
        custom_base_name: '7f0c7a52-1d2e-4a8b-9c55-3e1f2a4b6c7d',
        // Three at most, local and remote apart.
        extra_product_images: ['/shop/mug/side.png', '/shop/mug/back.png'],
        extra_product_image_urls: ['https://cdn.example/top.png'],
        reference_image: '/models/ann.png',
      },
    })
    expect(video).toEqual({
      productType: 'cloud.storyboard_to_video',
      accessToken: 'tok',
      input: {
        image: '/shop/mug/.tmp/7f0c.png',
        model_key: 'vidu-q2',
        resolution: '720p',
        ratio: '9:16',
        duration: 8,
        narration_enabled: 'true',
        video_storyboard_script: 'Shot 1: the mug on a desk',
        custom_base_name: 'Viral video replica',
        output_dir: '/shop/mug',
      },
    })
  })

  it('leaves out the character and the extra images when there are none, and keeps a Windows folder’s separator', async () => {
    cloud([storyboardDone])
    await settle(runViralReplica({ ...request, detailPaths: [], characterReferencePath: '  ' }, { ...context, product: { id: 'p1', productDirPath: 'D:\\shop\\mug\\' } }))
    const [storyboard] = created()
    expect(storyboard.input).not.toHaveProperty('reference_image')
    expect(storyboard.input).not.toHaveProperty('extra_product_images')
    expect(storyboard.input).not.toHaveProperty('extra_product_image_urls')
    expect(storyboard.input.output_dir).toBe('D:\\shop\\mug\\.tmp')
  })

  it('names the video task in the interface language of the moment', async () => {
    cloud([storyboardDone])
    await i18n.changeLanguage('zh-CN')
    try {
      const made = await settle(runViralReplica(request, context))
      expect(made.typeLabel).toBe('爆款视频复刻')
      expect(created()[1].input).toMatchObject({ custom_base_name: '爆款视频复刻', narration_enabled: 'true' })
    } finally {
      await i18n.changeLanguage('en')
    }
  })

  it('stops before any task for a missing sign-in or product and for either product not being ready', async () => {
    const cases: [string, ViralReplicaRunContext, Record<string, unknown>, string][] = [
      ['token', { ...context, accessToken: ' ' }, {}, 'Please sign in before submitting tasks.'],
      ['product', { ...context, product: null }, {}, 'Invalid product.'],
      ['folder', { ...context, product: { id: 'p1', productDirPath: '  ' } }, {}, 'Invalid product.'],
      ['storyboard, no message', context, { get_product_preparation_status: { ...ready, status: 'not_ready', message: '' } }, 'Video script storyboard product is not ready.'],
      ['storyboard, own message', context, { get_product_preparation_status: { ...ready, status: 'preparing', message: 'Models are still downloading' } }, 'Models are still downloading'],
      [
        'video',
        context,
        {
          get_product_preparation_status: (args: CommandArgs) =>
            (args.payload as { productType: string }).productType === 'cloud.storyboard_to_video' ? { ...ready, status: 'not_ready', message: '' } : ready,
        },
        'Storyboard-to-video product is not ready.',
      ],
    ]
    for (const [name, given, answers, text] of cases) {
      cloud([storyboardDone], answers)
      expect(await failureOf(runViralReplica(request, given)), name).toBe(text)
      expect(created(), name).toEqual([])
    }
  })

  it('ends on a storyboard that does not succeed, vanishes or has no picture, and makes no video task', async () => {
    const cases: [string, (Task | null)[], string][] = [
      ['partial success with its text', [storyboardTask({ status: 'running' }), storyboardTask({ status: 'partial_success', error: ' 2 of 3 frames failed ' })], '2 of 3 frames failed'],
      ['partial success without text', [storyboardTask({ status: 'partial_success', error: null })], 'Storyboard generation did not complete.'],
      ['failed with its text', [storyboardTask({ status: 'failed', error: 'Content policy' })], 'Content policy'],
      ['failed without text', [storyboardTask({ status: 'failed', error: '' })], 'Storyboard generation did not complete.'],
      ['canceled', [storyboardTask({ status: 'canceled', error: 'user' })], 'Task canceled.'],
      // Deleted while waited on: the wait ends instead of looping forever.
      ['vanished', [storyboardTask({ status: 'running' }), null], 'Storyboard generation did not complete.'],
      ['no picture', [storyboardTask({ status: 'success', output: { primaryPath: ' ', savedPaths: [] } })], 'Storyboard output file not found.'],
      ['no output', [storyboardTask({ status: 'success', output: null })], 'Storyboard output file not found.'],
    ]
    for (const [name, states, text] of cases) {
      cloud(states)
      expect(await failureOf(runViralReplica(request, context)), name).toBe(text)
      expect(created().map((task) => task.productType), name).toEqual(['cloud.video_script_storyboard'])
    }
  })

  it('takes the first saved path, else the primary asset address, as the storyboard picture', async () => {
    cloud([storyboardTask({ status: 'success', output: { savedPaths: ['', '/shop/mug/.tmp/a.png'] } })])
    await settle(runViralReplica(request, context))
    expect(created()[1].input.image).toBe('/shop/mug/.tmp/a.png')
    cloud([storyboardTask({ status: 'success', output: { primaryAsset: { url: 'https://cdn.example/sb.png' } } })])
    await settle(runViralReplica(request, context))
    expect(created()[1].input.image).toBe('https://cdn.example/sb.png')
  })

  it('makes a UUID, or the time and random hexadecimal digits without a generator', () => {
    expect(newSubmissionUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
    vi.stubGlobal('crypto', {})
    try {
      expect(newSubmissionUuid()).toMatch(/^\d+-[0-9a-f]{16}$/)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('the page’s viral flow', () => {
  const frame = { x: 10, y: 20, width: 300, height: 400 }

  function mount(overrides: Partial<ViralReplicaFlowOptions> = {}) {
    const made: WorkspaceTasksCreated[] = []
    let frameReads = 0
    const initialProps: ViralReplicaFlowOptions = {
      accessToken: 'tok',
      product: { id: 'p1', productDirPath: '/shop/mug' },
      getPlaceholderFrame: () => {
        frameReads += 1
        return frameReads === 1 ? frame : { x: 0, y: 0, width: 1, height: 1 }
      },
      onTasksCreated: (created) => void made.push(created),
      ...overrides,
    }
    const hook = renderHook((props: ViralReplicaFlowOptions) => useViralReplicaFlow(props), { initialProps })
    return { ...hook, made, initialProps }
  }

  it('is busy while it runs, runs once for a double start, and gives the page the video task’s card at the frame of the start', async () => {
    cloud([storyboardTask({ status: 'running' }), storyboardDone])
    const { result, made } = mount()
    let first!: Promise<boolean>
    let second!: Promise<boolean>
    act(() => {
      first = result.current.start(request)
      second = result.current.start(request)
    })
    expect(result.current.busy).toBe(true)
    expect(await second).toBe(false)
    await act(async () => {
      expect(await settle(first)).toBe(true)
    })
    expect(result.current.busy).toBe(false)
    expect(created().map((task) => task.productType)).toEqual(['cloud.video_script_storyboard', 'cloud.storyboard_to_video'])
    expect(made).toEqual([{ rootTaskId: 'video-1', children: [{ taskId: 'video-1', typeLabel: 'Viral video replica' }], placeholderFrame: frame }])
    expect(toasts.calls).toEqual([['success', 'Storyboard complete. Viral video replica task created.']])
  })

  it('shows a failure’s text, else that the pipeline could not be made, and is free again', async () => {
    cloud([storyboardTask({ status: 'partial_success', error: '' })])
    const { result, made } = mount()
    await act(async () => {
      await settle(result.current.start(request))
    })
    cloud([storyboardDone], { create_task: new Rejection('') })
    await act(async () => {
      await settle(result.current.start(request))
    })
    expect(made).toEqual([])
    expect(toasts.calls).toEqual([
      ['error', 'Storyboard generation did not complete.'],
      ['error', 'Failed to create pipeline.'],
    ])
    expect(result.current.busy).toBe(false)
  })

  it('adds no card to another product opened meanwhile, yet still makes the video task', async () => {
    cloud([storyboardTask({ status: 'running' }), storyboardDone])
    const { result, rerender, made, initialProps } = mount()
    let running!: Promise<boolean>
    act(() => {
      running = result.current.start(request)
    })
    rerender({ ...initialProps, product: { id: 'p2', productDirPath: '/shop/lamp' } })
    await act(async () => {
      await settle(running)
    })
    expect(created().map((task) => task.productType)).toEqual(['cloud.video_script_storyboard', 'cloud.storyboard_to_video'])
    expect(created()[1].input.output_dir).toBe('/shop/mug')
    expect(made).toEqual([])
  })
})
