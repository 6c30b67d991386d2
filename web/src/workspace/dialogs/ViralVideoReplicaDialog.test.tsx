import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { toasts } from '../../testing/toasts'
import { standInVideoElements, type StoodVideos } from '../../testing/videoElements'
import { emptyWorkspaceCatalog } from '../featureDefinitions'
import type { FeatureDialogProps } from '../featureDialogs'
import type { WorkspaceTasksCreated } from '../featureDialogs'
import { ViralReplicaFlowContext, useViralReplicaFlow, type ViralReplicaFlow, type ViralReplicaRequest } from '../flows/viralReplicaRun'
import { ViralVideoReplicaDialog } from './ViralVideoReplicaDialog'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const product: LibraryProduct = { id: 'p1', name: 'Mug', sellingPoints: 'Keeps warm；Dishwasher safe', baseImagePath: '/shop/mug/base.png', productDirPath: '/shop/mug' }

const options = (...values: string[]) => values.map((value) => ({ label: value.toUpperCase(), value }))
const storyboardDefinition = {
  productType: 'cloud.video_script_storyboard',
  name: 'Storyboard',
  form: { fields: [{ key: 'model_key', label: 'Model', type: 'select', options: options('sb-pro'), default: 'sb-pro' }] },
} as unknown as ProductDefinition
const videoDefinition = {
  productType: 'cloud.storyboard_to_video',
  name: 'Storyboard to video',
  form: {
    fields: [
      { key: 'model_key', label: 'Model', type: 'select', options: options('vidu-q2-pro-fast', 'kling'), default: 'vidu-q2-pro-fast' },
      { key: 'resolution', label: 'Resolution', type: 'select', dependsOn: 'model_key', optionsByModel: { 'vidu-q2-pro-fast': options('720p'), kling: options('1080p') } },
      { key: 'ratio', label: 'Ratio', type: 'select', options: options('9:16', '16:9') },
      { key: 'duration', label: 'Duration', type: 'select', options: options('12', '5'), default: '12' },
    ],
  },
} as unknown as ProductDefinition

// 10 for the storyboard and 20 × 2 for a 10 s video: 50 in all.
const pointsRules = [
  { productType: 'cloud.video_script_storyboard', modelKey: 'sb-pro', pointsCost: 10 },
  { productType: 'cloud.storyboard_to_video', modelKey: 'vidu-q2-pro-fast', pointsCost: 20, pointsCostParams: { duration: { '10': 2 } } },
] as unknown as ProductPointsRuleRow[]

const localVideo = '/clips/dance.mp4'
const remoteVideo = 'https://cdn.example/clips/dance.mp4'

interface State {
  token: string
  storyboard: ProductDefinition | null
  video: ProductDefinition | null
  productImage: string
  referenceVideo: string
  script: string
  // The local video as the probe reads it.
  durationSec: number
  balance: number
}
const passing: State = {
  token: 'tok',
  storyboard: storyboardDefinition,
  video: videoDefinition,
  productImage: '/shop/mug/base.png',
  referenceVideo: localVideo,
  script: '  Shot 1: the mug on a desk  ',
  durationSec: 6,
  balance: 50,
}

let calls: RecordedCall[] = []
let videos: StoodVideos
const commandsOf = (name: string) => calls.filter((call) => call.command === name)
const promptRequests = () => commandsOf('generate_viral_video_replica_storyboard_prompt').map((call) => call.args.payload as Record<string, unknown>)

function fakeFlow(busy = false) {
  const started: ViralReplicaRequest[] = []
  const flow: ViralReplicaFlow = {
    busy,
    start: async (request) => {
      started.push(request)
      return true
    },
  }
  return { flow, started }
}

function propsOf(state: State, overrides: Partial<FeatureDialogProps> = {}): FeatureDialogProps {
  const definitions = emptyWorkspaceCatalog().definitions
  definitions['cloud.video_script_storyboard'] = state.storyboard
  definitions['cloud.storyboard_to_video'] = state.video
  return {
    open: true,
    onOpenChange: () => {},
    product: { ...product, baseImagePath: state.productImage },
    baseImagePathOverride: null,
    initialVideoPath: state.referenceVideo,
    session: { accessToken: state.token, pointsBalance: state.balance },
    definitions,
    pointsRules,
    onTasksCreated: () => {},
    getPlaceholderFrame: () => null,
    ...overrides,
  }
}

function show(state: State, flow: ViralReplicaFlow | null = fakeFlow().flow, overrides: Partial<FeatureDialogProps> = {}) {
  videos.next = { duration: state.durationSec, width: 1280, height: 720, events: ['loadedmetadata'] }
  const view = (props: FeatureDialogProps) => (
    <ViralReplicaFlowContext.Provider value={flow}>
      <ViralVideoReplicaDialog {...props} />
    </ViralReplicaFlowContext.Provider>
  )
  const rendered = render(view(propsOf(state, overrides)))
  if (state.script !== '') fireEvent.change(screen.getByLabelText('Storyboard script prompt'), { target: { value: state.script } })
  return { ...rendered, rerenderWith: (props: FeatureDialogProps) => rendered.rerender(view(props)) }
}

const startButton = () => screen.getByRole('button', { name: /Start generation|Submitting…|Generating storyboard…/ }) as HTMLButtonElement

beforeEach(() => {
  toasts.calls = []
  calls = recordingBridge({ list_model_library_items: [], get_product_preparation_status: { status: 'ready' }, create_task: { id: 't1', status: 'queued' } })
  videos = standInVideoElements({ duration: 6, width: 1280, height: 720, events: ['loadedmetadata'] })
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  setBridgeForTesting(undefined)
})

describe('the viral replica’s submit checks', () => {
  // Each row: the state where every check before it holds and it fails.
  const order: [string, Partial<State>, string][] = [
    ['token', { token: ' ', storyboard: null, productImage: '', referenceVideo: '', durationSec: 1.9, balance: 0 }, 'Please sign in first.'],
    ['definitions', { video: null, productImage: '', referenceVideo: '', durationSec: 1.9, balance: 0 }, 'Product config not loaded. Please retry.'],
    ['product image', { productImage: ' ', referenceVideo: '', durationSec: 1.9, balance: 0 }, 'Base/selected image is missing.'],
    ['reference video', { referenceVideo: '', balance: 0 }, 'Please select a reference video first.'],
    ['local video check', { durationSec: 1.9, balance: 0 }, '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。'],
    ['credits', { balance: 49 }, 'Insufficient credits: need 50, balance 49.'],
  ]

  it.each(order)('stops at %s with its text, before any readiness query or task, and hands nothing to the page', async (_name, change, text) => {
    const { flow, started } = fakeFlow()
    show({ ...passing, ...change }, flow)
    fireEvent.click(startButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', text]]))
    expect(commandsOf('get_product_preparation_status')).toEqual([])
    expect(commandsOf('create_task')).toEqual([])
    expect(started).toEqual([])
  })

  it('keeps the button disabled while the script is blank, and only then lets the other checks speak', () => {
    const { flow, started } = fakeFlow()
    show({ ...passing, script: '   ', token: '', balance: 0 }, flow)
    expect(startButton().disabled).toBe(true)
    fireEvent.click(startButton())
    expect(toasts.calls).toEqual([])
    expect(started).toEqual([])
  })

  it('hands the page one request for a double press, with the trimmed script, the model-limited duration and a new UUID', async () => {
    const { flow, started } = fakeFlow()
    show(passing, flow, { baseImagePathOverride: ' /shop/mug/canvas-pick.png ' })
    expect(startButton().textContent).toContain('50')
    fireEvent.click(startButton())
    fireEvent.click(startButton())
    await waitFor(() => expect(started).toHaveLength(1))
    expect(started[0]).toEqual({
      effectiveBaseImagePath: '/shop/mug/canvas-pick.png',
      detailPaths: [],
      videoPath: localVideo,
      characterReferencePath: null,
      storyboardModelKey: 'sb-pro',
      mergedStoryboardScriptPrompt: 'Shot 1: the mug on a desk',
      videoModelKey: 'vidu-q2-pro-fast',
      resolution: '720p',
      ratio: '9:16',
      // "12" under the fast model's 10 s limit.
      durationSeconds: 10,
      uuidBaseName: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/),
    })
    expect(videos.addresses).toHaveLength(1)
    expect(toasts.calls).toEqual([])
  })

  it('does not check a remote reference video in the page', async () => {
    const { flow, started } = fakeFlow()
    show({ ...passing, referenceVideo: remoteVideo, durationSec: 1.9 }, flow)
    fireEvent.click(startButton())
    await waitFor(() => expect(started).toHaveLength(1))
    expect(started[0].videoPath).toBe(remoteVideo)
    expect(videos.addresses).toEqual([])
  })

  it('says the pipeline could not be made when no page flow is there', async () => {
    show(passing, null)
    fireEvent.click(startButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Failed to create pipeline.']]))
  })

  it('shows “Generating storyboard…” on a disabled button while the page’s flow runs', () => {
    show(passing, fakeFlow(true).flow)
    const button = startButton()
    expect(button.textContent).toContain('Generating storyboard…')
    expect(button.disabled).toBe(true)
  })
})

describe('the storyboard script', () => {
  const generate = () => fireEvent.click(screen.getByRole('button', { name: 'Generate prompt' }))
  const script = () => screen.getByLabelText('Storyboard script prompt') as HTMLTextAreaElement

  it('checks sign-in, the video, the product image and a local video in that order before asking', async () => {
    const cases: [Partial<State>, string][] = [
      [{ token: '', referenceVideo: '', productImage: '', durationSec: 1.9 }, 'Please sign in before generating prompts.'],
      [{ referenceVideo: '', productImage: '' }, 'Please select a reference video first.'],
      [{ productImage: '', durationSec: 1.9 }, 'Base/selected image is missing.'],
      [{ durationSec: 1.9 }, '视频时长须在 2～15 秒之间（当前约 1.90 秒），任务未创建。'],
    ]
    for (const [change, text] of cases) {
      toasts.calls = []
      show({ ...passing, ...change, script: '' })
      generate()
      await waitFor(() => expect(toasts.calls, text).toEqual([['error', text]]))
      expect(promptRequests()).toEqual([])
      cleanup()
    }
  })

  it('asks with the video, the pictures, the duration and the product, and fills the script', async () => {
    calls = recordingBridge({ list_model_library_items: [], generate_viral_video_replica_storyboard_prompt: { prompt: '  Scene 1: unbox the mug ' } })
    show({ ...passing, referenceVideo: remoteVideo, script: '' })
    generate()
    await waitFor(() => expect(script().value).toBe('Scene 1: unbox the mug'))
    expect(toasts.calls).toEqual([['success', 'Storyboard script prompt generated.']])
    expect(promptRequests()).toEqual([
      {
        accessToken: 'tok',
        referenceVideoPath: remoteVideo,
        baseImagePath: '/shop/mug/base.png',
        extraProductImagePaths: [],
        characterImagePath: null,
        durationSeconds: 10,
        productName: 'Mug',
        sellingPoints: 'Keeps warm；Dishwasher safe',
        promptLanguage: 'English',
      },
    ])
    expect(startButton().disabled).toBe(false)
  })

  it('reports a blank answer and a failure, and leaves the script as it was', async () => {
    const answers: unknown[] = [{ prompt: '   ' }, new Rejection('Quota exceeded'), new Rejection('')]
    calls = recordingBridge({
      list_model_library_items: [],
      generate_viral_video_replica_storyboard_prompt: () => {
        const answer = answers.shift()
        if (answer instanceof Rejection) throw answer.text
        return answer
      },
    })
    show({ ...passing, script: 'mine' })
    for (let press = 0; press < 3; press += 1) {
      generate()
      await waitFor(() => expect(toasts.calls).toHaveLength(press + 1))
      await waitFor(() => expect((screen.getByRole('button', { name: 'Generate prompt' }) as HTMLButtonElement).disabled).toBe(false))
    }
    expect(toasts.calls).toEqual([
      ['error', 'No valid storyboard script generated. Please retry.'],
      ['error', 'Quota exceeded'],
      ['error', 'Failed to generate prompt. Please retry.'],
    ])
    expect(script().value).toBe('mine')
  })

  it('drops an answer that arrives after the dialog was closed and opened again', async () => {
    let answer!: (value: unknown) => void
    calls = recordingBridge({
      list_model_library_items: [],
      generate_viral_video_replica_storyboard_prompt: () => new Promise((resolve) => (answer = resolve)),
    })
    const { rerenderWith } = show({ ...passing, referenceVideo: remoteVideo, script: '' })
    generate()
    await waitFor(() => expect(promptRequests()).toHaveLength(1))
    rerenderWith(propsOf(passing, { open: false }))
    rerenderWith(propsOf({ ...passing, referenceVideo: remoteVideo }))
    await act(async () => answer({ prompt: 'stale script' }))
    expect(script().value).toBe('')
    expect(toasts.calls).toEqual([])
  })
})

describe('the dialog with the page’s flow', () => {
  // The page's side as the page holds it: the flow beside the dialog.
  function Page(props: FeatureDialogProps) {
    const flow = useViralReplicaFlow({
      accessToken: props.session.accessToken,
      product: props.product,
      getPlaceholderFrame: () => ({ x: 1, y: 2, width: 3, height: 4 }),
      onTasksCreated: props.onTasksCreated,
    })
    return (
      <ViralReplicaFlowContext.Provider value={flow}>
        <ViralVideoReplicaDialog {...props} />
      </ViralReplicaFlowContext.Provider>
    )
  }

  it('shows “Generating storyboard…” while the storyboard is made, then the page gets the video task’s card', async () => {
    let release!: () => void
    const held = new Promise<void>((resolve) => (release = resolve))
    calls = recordingBridge({
      list_model_library_items: [],
      get_product_preparation_status: { status: 'ready' },
      sync_cloud_tasks: null,
      create_task: (args: { payload?: unknown }) => {
        const { productType } = args.payload as { productType: string }
        return { id: productType === 'cloud.storyboard_to_video' ? 'video-1' : 'sb-1', productType, status: 'queued' }
      },
      get_task: async () => {
        await held
        return { id: 'sb-1', productType: 'cloud.video_script_storyboard', status: 'success', output: { primaryPath: '/shop/mug/.tmp/sb.png' } }
      },
    })
    const made: WorkspaceTasksCreated[] = []
    videos.next = { duration: 6, width: 1280, height: 720, events: ['loadedmetadata'] }
    render(<Page {...propsOf(passing, { onTasksCreated: (created) => void made.push(created) })} />)
    fireEvent.change(screen.getByLabelText('Storyboard script prompt'), { target: { value: 'Shot 1' } })
    fireEvent.click(startButton())
    await waitFor(() => expect(commandsOf('get_task')).toHaveLength(1))
    expect(startButton().textContent).toContain('Generating storyboard…')
    expect(startButton().disabled).toBe(true)
    release()
    await waitFor(() => expect(made).toHaveLength(1))
    expect(made[0]).toEqual({ rootTaskId: 'video-1', children: [{ taskId: 'video-1', typeLabel: 'Viral video replica' }], placeholderFrame: { x: 1, y: 2, width: 3, height: 4 } })
    expect(commandsOf('create_task').map((call) => (call.args.payload as { productType: string }).productType)).toEqual([
      'cloud.video_script_storyboard',
      'cloud.storyboard_to_video',
    ])
    expect(toasts.calls).toEqual([['success', 'Storyboard complete. Viral video replica task created.']])
    await waitFor(() => expect(startButton().textContent).toContain('Start generation'))
  })
})
