import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PIPELINE_MESSAGES } from '../../app/videoPrecisePipeline/createPreciseAnalysisTask'
import { PRECISE_ANALYSIS_TASK, PRE_ANALYSIS_TASK } from '../../app/videoPrecisePipeline/pipelineKeys'
import { claimPreciseCreation, isInFlight, resetPipelineStoreForTesting } from '../../app/videoPrecisePipeline/pipelineStore'
import { runPipelineWatcher } from '../../app/videoPrecisePipeline/pipelineWatcher'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { Task, TaskStatus } from '../../shared/commands/types'
import {
  runPrecisePipeline,
  storyboardScriptPathOf,
  usePrecisePipelineRun,
  type PrecisePipelineRequest,
  type PrecisePipelineTarget,
} from './precisePipelineRun'
import { newSubmissionUuid } from './submissionUuid'

const TOKEN = 'access.u1.sig'
const ready = { status: 'ready', missingRuntime: false, missingWorkflow: false, missingModels: [] }

const request = (change: Partial<PrecisePipelineRequest> = {}): PrecisePipelineRequest => ({
  effectiveBaseImagePath: '/shop/p1/base.png',
  detailPaths: ['/shop/p1/side.png'],
  videoPath: '/videos/clip.mp4',
  replaceSubjectName: '  old bottle ',
  preModelKey: 'pre-model',
  preciseModelKey: 'wan-precise',
  preciseResolution: '720p',
  preciseRatio: '',
  videoDurationRounded: 8,
  supplementPrompt: ' keep it calm ',
  preCustomBaseNameUuid: 'uuid-1',
  ...change,
})

const target = (change: Partial<PrecisePipelineTarget> = {}): PrecisePipelineTarget => ({
  accessToken: TOKEN,
  productId: 'p1',
  productDirPath: '/shop/p1',
  ...change,
})

// The native side as the run sees it: a task list that `finish` moves on.
function world(overrides: Record<string, unknown> = {}) {
  const tasks = new Map<string, Task>()
  let made = 0
  const answers: Record<string, unknown> = {
    get_product_preparation_status: ready,
    download_inspiration_media: '/shop/.cache/inspirations/clip.mp4',
    build_video_frame_strip_png: (args: CommandArgs) => {
      const { outputDirRaw } = args.payload as { outputDirRaw: string }
      const join = outputDirRaw.includes('\\') ? '\\' : '/'
      const folder = outputDirRaw.replace(/[\\/]+$/, '')
      return { compositeAbsolutePath: `${folder}${join}.tmp${join}clip_strip.PNG`, durationSec: 7.6, cellWidth: 320, cellHeight: 180, gridCols: 4 }
    },
    generate_video_product_replace_storyboard_script: { prompt: ' shot 1: bottle on table ' },
    save_binary_file: null,
    sync_cloud_tasks: null,
    list_tasks: () => [...tasks.values()],
    get_task: (args: CommandArgs) => tasks.get((args.payload as { taskId: string }).taskId) ?? null,
    create_task: (args: CommandArgs) => {
      const { productType, input } = args.payload as { productType: string; input: Record<string, unknown> }
      made += 1
      const id = productType === PRE_ANALYSIS_TASK ? `pre-${made}` : `precise-${made}`
      const task: Task = { id, productType, status: 'running', input }
      tasks.set(id, task)
      return task
    },
    ...overrides,
  }
  const calls: RecordedCall[] = recordingBridge(answers)
  return {
    calls,
    tasks,
    commands: () => calls.map((call) => call.command),
    count: (command: string) => calls.filter((call) => call.command === command).length,
    payloadOf: (command: string, index = 0) => calls.filter((call) => call.command === command)[index]?.args.payload as Record<string, unknown>,
    creations: () =>
      calls.filter((call) => call.command === 'create_task').map((call) => call.args.payload as { productType: string; input: Record<string, unknown>; accessToken: string }),
    finish(id: string, status: TaskStatus, change: Partial<Task> = {}) {
      const task = tasks.get(id) as Task
      tasks.set(id, { ...task, status, output: status === 'success' ? { primaryPath: `/shop/p1/.tmp/${id}_replaced.png` } : null, ...change })
    },
  }
}

const advance = (milliseconds: number) => vi.advanceTimersByTimeAsync(milliseconds)

// Settles the run's promise into a value the test can look at later.
function started(run: Promise<unknown>) {
  const outcome: { value?: unknown; error?: string } = {}
  const settled = run.then(
    (value) => void (outcome.value = value),
    (failure: unknown) => void (outcome.error = failure instanceof Error ? failure.message : String(failure)),
  )
  return { outcome, settled }
}

beforeEach(() => {
  vi.useFakeTimers()
  resetPipelineStoreForTesting()
})
afterEach(() => {
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('the page run of a precise replace', () => {
  it('stages the strip and the script, waits for the pre-analysis and creates the precise task once it succeeded', async () => {
    const native = world()
    const { outcome, settled } = started(runPrecisePipeline(request(), target()))
    await advance(0)
    expect(native.commands()).toEqual([
      'get_product_preparation_status',
      'get_product_preparation_status',
      'build_video_frame_strip_png',
      'generate_video_product_replace_storyboard_script',
      'save_binary_file',
      'create_task',
      'sync_cloud_tasks',
      'get_task',
    ])
    expect(native.calls.slice(0, 2).map((call) => (call.args.payload as { productType: string }).productType)).toEqual([PRE_ANALYSIS_TASK, PRECISE_ANALYSIS_TASK])
    // A local video is used as it is; the strip goes under the product folder.
    expect(native.payloadOf('build_video_frame_strip_png')).toEqual({ sourceVideoPath: '/videos/clip.mp4', outputDirRaw: '/shop/p1' })
    expect(native.payloadOf('generate_video_product_replace_storyboard_script')).toEqual({
      accessToken: TOKEN,
      referenceVideoPath: '/videos/clip.mp4',
      durationSeconds: 8,
      replaceSubjectName: 'old bottle',
    })
    // The script beside the strip, named after it, in UTF-8.
    const saved = native.payloadOf('save_binary_file') as { filePath: string; bytes: number[] }
    expect(saved.filePath).toBe('/shop/p1/.tmp/clip_strip_storyboard.txt')
    expect(new TextDecoder().decode(new Uint8Array(saved.bytes))).toBe('shot 1: bottle on table')

    const [pre] = native.creations()
    expect(pre.productType).toBe(PRE_ANALYSIS_TASK)
    expect(pre.accessToken).toBe(TOKEN)
    expect(pre.input).toEqual({
      image: '/shop/p1/.tmp/clip_strip.PNG',
      replace_subject_name: 'old bottle',
      model_key: 'pre-model',
      image_ratio: '1:1',
      output_dir: '/shop/p1/.tmp',
      custom_base_name: 'uuid-1',
      __composite_staging_path: '/shop/p1/.tmp/clip_strip.PNG',
      __keep_composite_staging: true,
      strip_cell_width: 320,
      strip_cell_height: 180,
      strip_grid_cols: 4,
      __video_precise_pipeline: true,
      __pipeline_source_video_path: '/videos/clip.mp4',
      __pipeline_product_output_dir: '/shop/p1',
      __pipeline_storyboard_script: 'shot 1: bottle on table',
      __pipeline_storyboard_script_path: '/shop/p1/.tmp/clip_strip_storyboard.txt',
      __pipeline_precise_model_key: 'wan-precise',
      __pipeline_precise_resolution: '720p',
      __pipeline_precise_ratio: '',
      __pipeline_duration: 8,
      __pipeline_detail_image_paths: ['/shop/p1/side.png'],
      reference_image: '/shop/p1/base.png',
      reference_images: ['/shop/p1/base.png', '/shop/p1/side.png'],
      supplement_prompt: 'keep it calm',
    })
    // Held in flight for the whole wait.
    expect(isInFlight('pre-1')).toBe(true)
    await advance(5_000)
    expect(native.count('get_task')).toBe(2)
    native.finish('pre-1', 'success')
    await advance(5_000)
    await settled
    expect(outcome).toEqual({ value: { preciseTaskId: 'precise-2', preTaskId: 'pre-1', productOutputDir: '/shop/p1' } })
    const precise = native.creations()[1]
    expect(precise.productType).toBe(PRECISE_ANALYSIS_TASK)
    expect(precise.input).toMatchObject({
      image: '/shop/p1/.tmp/pre-1_replaced.png',
      __pipeline_pre_task_id: 'pre-1',
      model_key: 'wan-precise',
      resolution: '720p',
      // An empty precise ratio is portrait.
      ratio: '9:16',
      duration: 8,
      source_reference_video_path: '/videos/clip.mp4',
      extra_product_images: ['/shop/p1/side.png'],
      supplement_prompt: 'keep it calm',
    })
    expect(isInFlight('pre-1')).toBe(false)
  })

  it('a remote video is downloaded first, and remote extra pictures go as addresses in both steps', async () => {
    const native = world()
    const remote = 'https://cdn.example.com/v/clip.mp4'
    const { outcome, settled } = started(
      runPrecisePipeline(request({ videoPath: remote, videoDurationRounded: null, detailPaths: ['https://cdn.example.com/a.png', '/shop/p1/side.png'] }), target()),
    )
    await advance(0)
    expect(native.payloadOf('download_inspiration_media')).toEqual({ url: remote, suggestedName: 'clip.mp4' })
    expect(native.payloadOf('build_video_frame_strip_png').sourceVideoPath).toBe('/shop/.cache/inspirations/clip.mp4')
    // Without a probed length the strip's is asked for.
    expect(native.payloadOf('generate_video_product_replace_storyboard_script').durationSeconds).toBe(7.6)
    const pre = native.creations()[0].input
    expect(pre).toMatchObject({
      __pipeline_source_video_path: remote,
      __pipeline_downloaded_video_local_path: '/shop/.cache/inspirations/clip.mp4',
      __pipeline_duration: 8,
      reference_images: ['/shop/p1/base.png', '/shop/p1/side.png'],
      reference_image_urls: ['https://cdn.example.com/a.png'],
    })
    native.finish('pre-1', 'success')
    await advance(5_000)
    await settled
    expect(outcome.error).toBeUndefined()
    expect(native.creations()[1].input).toMatchObject({
      source_reference_video_path: '/shop/.cache/inspirations/clip.mp4',
      extra_product_images: ['/shop/p1/side.png'],
      extra_product_image_urls: ['https://cdn.example.com/a.png'],
    })
  })

  it('a folder written with backslashes stages in its own ".tmp" and is matched by a later watcher pass', async () => {
    const native = world()
    const folder = 'C:\\shop\\p1\\'
    void runPrecisePipeline(request(), target({ productDirPath: folder })).catch(() => undefined)
    await advance(0)
    const pre = native.creations()[0].input
    expect(pre.output_dir).toBe('C:\\shop\\p1\\.tmp')
    expect(pre.__pipeline_storyboard_script_path).toBe('C:\\shop\\p1\\.tmp\\clip_strip_storyboard.txt')
    // The page was left and reloaded: the chain is the watcher's now.
    resetPipelineStoreForTesting()
    native.finish('pre-1', 'success')
    const created: string[] = []
    await runPipelineWatcher({ accessToken: TOKEN, productDirPath: 'C:/shop/p1/', onPreciseTaskCreated: (made) => void created.push(made.preTaskId) })
    expect(created).toEqual(['pre-1'])
  })

  it('stops with the reason and creates no precise task when a step fails or the pre-analysis ends other than well', async () => {
    const cases: [string, Record<string, unknown>, ((native: ReturnType<typeof world>) => void) | null, string, Partial<PrecisePipelineTarget>?][] = [
      ['signed out', {}, null, 'Please sign in before submitting tasks.', { accessToken: ' ' }],
      ['no product folder', {}, null, 'Invalid product.', { productDirPath: '' }],
      [
        'pre-analysis not ready',
        { get_product_preparation_status: (args: CommandArgs) => ((args.payload as { productType: string }).productType === PRE_ANALYSIS_TASK ? { ...ready, status: 'not_ready', message: '' } : ready) },
        null,
        'Video replace pre-analysis product is not ready.',
      ],
      [
        'precise not ready, with its own message',
        { get_product_preparation_status: (args: CommandArgs) => ((args.payload as { productType: string }).productType === PRECISE_ANALYSIS_TASK ? { ...ready, status: 'not_ready', message: 'Models are still downloading' } : ready) },
        null,
        'Models are still downloading',
      ],
      ['a blank script', { generate_video_product_replace_storyboard_script: { prompt: '  ' } }, null, 'Failed to generate storyboard script. Please retry.'],
      ['a failing strip', { build_video_frame_strip_png: new Rejection('逐帧拼合失败: ffmpeg') }, null, '逐帧拼合失败: ffmpeg'],
      ['canceled', {}, (native) => native.finish('pre-1', 'canceled'), 'Task canceled.'],
      ['failed with its error', {}, (native) => native.finish('pre-1', 'failed', { error: 'subject not found in frames' }), 'subject not found in frames'],
      ['partial success', {}, (native) => native.finish('pre-1', 'partial_success'), 'Video pre-analysis did not complete.'],
      ['vanished', {}, (native) => native.tasks.delete('pre-1'), 'Video pre-analysis did not complete.'],
      ['no output picture', {}, (native) => native.finish('pre-1', 'success', { output: null }), PIPELINE_MESSAGES.missingOutput],
    ]
    for (const [name, overrides, end, text, targetChange] of cases) {
      resetPipelineStoreForTesting()
      const native = world(overrides)
      const { outcome, settled } = started(runPrecisePipeline(request(), target(targetChange)))
      await advance(0)
      end?.(native)
      await advance(5_000)
      await settled
      expect(outcome.error, name).toBe(text)
      expect(native.creations().filter((creation) => creation.productType === PRECISE_ANALYSIS_TASK), name).toEqual([])
      expect(isInFlight('pre-1'), name).toBe(false)
      // Nothing keeps looking after the run ended.
      const looks = native.count('get_task')
      await advance(20_000)
      expect(native.count('get_task'), name).toBe(looks)
    }
  })

  it('a creation claimed elsewhere that never appears ends with the still-creating message after 40 looks', async () => {
    const native = world()
    const { outcome, settled } = started(runPrecisePipeline(request(), target()))
    await advance(0)
    claimPreciseCreation('pre-1')
    native.finish('pre-1', 'success')
    const listsBefore = native.count('list_tasks')
    await advance(5_000 + 39 * 500)
    await settled
    expect(outcome.error).toBe(PIPELINE_MESSAGES.stillCreating)
    expect(native.count('list_tasks') - listsBefore).toBe(40)
    expect(native.count('create_task')).toBe(1)
  })

  it('the page run and the watcher on one task make one wait loop and one creation', async () => {
    const native = world()
    const { outcome, settled } = started(runPrecisePipeline(request(), target()))
    await advance(0)
    const busy: boolean[] = []
    // The watcher beside every page passes while the page waits.
    for (let pass = 0; pass < 3; pass += 1) {
      await runPipelineWatcher({ accessToken: TOKEN, onFlowBusyChange: (flag) => void busy.push(flag) })
      await advance(4_000)
    }
    expect(busy).toEqual([])
    // One get_task per 5 s round: the page's loop alone.
    expect(native.count('get_task')).toBe(3)
    native.finish('pre-1', 'success')
    await advance(5_000)
    await settled
    expect(outcome.value).toMatchObject({ preciseTaskId: 'precise-2' })
    await runPipelineWatcher({ accessToken: TOKEN })
    expect(native.creations().map((creation) => creation.productType)).toEqual([PRE_ANALYSIS_TASK, PRECISE_ANALYSIS_TASK])
  })
})

describe('names made for the run', () => {
  it('puts the script beside the strip, whatever the case of its extension', () => {
    const cases: [string, string][] = [
      ['/a/.tmp/s.png', '/a/.tmp/s_storyboard.txt'],
      ['C:\\a\\.tmp\\s.JPEG', 'C:\\a\\.tmp\\s_storyboard.txt'],
      ['/a/s.jpg', '/a/s_storyboard.txt'],
      ['/a/s.webp', '/a/s_storyboard.txt'],
      ['/a/s.png.bmp', '/a/s.png.bmp_storyboard.txt'],
    ]
    for (const [strip, script] of cases) expect(storyboardScriptPathOf(strip), strip).toBe(script)
  })

  it('a submission name is a UUID, else the time and hexadecimal digits', () => {
    expect(newSubmissionUuid()).toMatch(/^[0-9a-f-]{36}$/)
    const original = globalThis.crypto.randomUUID
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true })
    try {
      expect(newSubmissionUuid()).toMatch(/^\d+-[0-9a-f]{16}$/)
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true })
    }
  })
})

describe('the page’s runner', () => {
  it('is busy for the whole run, refuses a second run meanwhile and hands the precise task to the page', async () => {
    const native = world()
    const busy: boolean[] = []
    const made: string[] = []
    const { result } = renderHook(() =>
      usePrecisePipelineRun({
        accessToken: TOKEN,
        product: { id: 'p1', productDirPath: '/shop/p1' },
        busy: false,
        onBusyChange: (flag) => void busy.push(flag),
        onPreciseTaskCreated: (created) => void made.push(created.preciseTaskId),
      }),
    )
    let first: ReturnType<typeof started> | undefined
    let second: ReturnType<typeof started> | undefined
    await act(async () => {
      first = started(result.current.run(request()))
      second = started(result.current.run(request({ preCustomBaseNameUuid: 'uuid-2' })))
      await advance(0)
    })
    await second?.settled
    expect(second?.outcome.error).toBe('Analyzing video…')
    expect(busy).toEqual([true])
    native.finish('pre-1', 'success')
    await act(async () => {
      await advance(5_000)
      await first?.settled
    })
    expect(first?.outcome.error).toBeUndefined()
    expect(made).toEqual(['precise-2'])
    expect(busy).toEqual([true, false])
    expect(native.creations().filter((creation) => creation.productType === PRE_ANALYSIS_TASK)).toHaveLength(1)
  })

  it('a run that ends after its product was left puts no card on the product shown now', async () => {
    const native = world()
    const made: string[] = []
    const { result, rerender } = renderHook((productId: string) =>
      usePrecisePipelineRun({
        accessToken: TOKEN,
        product: { id: productId, productDirPath: `/shop/${productId}` },
        busy: false,
        onBusyChange: () => {},
        onPreciseTaskCreated: (created) => void made.push(created.preciseTaskId),
      }), { initialProps: 'p1' },
    )
    let run: ReturnType<typeof started> | undefined
    await act(async () => {
      run = started(result.current.run(request()))
      await advance(0)
    })
    rerender('p2')
    native.finish('pre-1', 'success')
    await act(async () => {
      await advance(5_000)
      await run?.settled
    })
    // The precise task exists all the same.
    expect(native.creations().map((creation) => creation.productType)).toEqual([PRE_ANALYSIS_TASK, PRECISE_ANALYSIS_TASK])
    expect(made).toEqual([])
  })
})
