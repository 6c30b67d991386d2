import { act, cleanup, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from '../../shared/cloud/cloudRequest'
import { CLOUD, WEBSITE } from '../../shared/cloud/cloudTestSupport'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import type { Task } from '../../shared/commands/types'
import '../../shared/i18n'
import { parseWorkspaceSnapshot } from '../../shared/workspaceSnapshot'
import { FEATURE_CHINESE_NAMES, loadFeatureLabels, shownTaskLabel, type FeatureLabels } from './featureLabels'
import { openFailureHelp, regeneratePlaceholder } from './placeholderActions'
import { addPlaceholderToText, documentPlaceholderOperations, requeuePlaceholderInText } from './placeholderDocument'
import {
  PRECISE_ANALYSIS_TASK,
  STORYBOARD_VIDEO_TASK,
  pendingCardsOf,
  restorePlaceholders,
  sameFolder,
  useRestorePlaceholders,
} from './restorePlaceholders'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

const FOLDER = 'C:\\Work\\Mug'
let labels: FeatureLabels

beforeEach(async () => {
  toasts.calls = []
  labels ??= await loadFeatureLabels()
  configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` })
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  setBridgeForTesting(undefined)
})

const card = (childTaskId: string, status: 'pending' | 'failed', extra: Record<string, unknown> = {}) => ({
  assetPath: `generating://${childTaskId}`,
  assetName: `Card ${childTaskId}`,
  mediaType: 'image',
  x: 40,
  y: 40,
  scaleX: 0.4,
  scaleY: 0.4,
  generating: { parentTaskId: 'root', childTaskId, typeLabel: `Label ${childTaskId}`, status },
  ...extra,
})
const documentOf = (...items: unknown[]) => JSON.stringify({ zoomScale: 1, items })

describe('feature names', () => {
  it.each([
    ['Precise video product replace', 'Precise video product replace'],
    ['  影片商品精準替換 ', 'Precise video product replace'],
    [FEATURE_CHINESE_NAMES.videoProductPreciseReplace, 'Precise video product replace'],
    ['Réplica de vídeo viral', 'Viral video replica'],
    ['バズ動画の再現', 'Viral video replica'],
    [FEATURE_CHINESE_NAMES.spokenCommerceVideo, 'Spoken commerce video'],
    ['Remplacement du sujet dans la vidéo', 'Video subject replace'],
    ['  My clip  ', 'My clip'],
    ['   ', 'Precise video product replace'],
    [undefined, 'Precise video product replace'],
  ])('%j is shown as %s', (name, shown) => {
    expect(shownTaskLabel(labels, name, 'videoProductPreciseReplace')).toBe(shown)
  })
})

describe('cards in the document', () => {
  it('places a card over the item it started from, or on the grid after the cards there', () => {
    const two = documentOf(card('a', 'pending'), { assetPath: '/p/x.png', x: 0, y: 0 }, card('b', 'failed'))
    const framed = parseWorkspaceSnapshot(
      addPlaceholderToText(two, { parentTaskId: 'r', childTaskId: 'c', typeLabel: 'Scene', frame: { x: 100, y: 100, width: 1280, height: 640 } }),
    ).items.at(-1)
    expect(framed).toMatchObject({ assetPath: 'generating://c', x: 420, y: 100, scaleX: 1, scaleY: 1 })
    const loose = parseWorkspaceSnapshot(addPlaceholderToText(two, { parentTaskId: 'r', childTaskId: 'd', typeLabel: 'Scene' })).items.at(-1)
    expect(loose).toMatchObject({
      x: 40,
      y: 736,
      generating: { parentTaskId: 'r', childTaskId: 'd', typeLabel: 'Scene', status: 'pending' },
    })
    expect(addPlaceholderToText(two, { parentTaskId: 'r', childTaskId: 'a', typeLabel: 'Again' })).toBe(two)
  })

  it('completes, fails and re-queues a card through the document the page holds', () => {
    let text = documentOf(card('a', 'pending'), card('b', 'pending'))
    const written: string[] = []
    const operations = documentPlaceholderOperations({
      read: () => text,
      write: (next) => {
        text = next
        written.push(next)
      },
    })
    operations.complete('a', '/out/result.mp4')
    operations.fail('b')
    operations.fail('b')
    const [completed, failed] = parseWorkspaceSnapshot(text).items
    expect(completed).toMatchObject({ assetPath: '/out/result.mp4', assetName: 'result.mp4', mediaType: 'video', x: 40 })
    expect(completed.generating).toBeUndefined()
    expect(failed.generating?.status).toBe('failed')
    expect(written).toHaveLength(2)
    operations.requeue({ parentTaskId: 'root', childTaskId: 'b', typeLabel: 'Generate' })
    expect(parseWorkspaceSnapshot(text).items[1].generating).toEqual({
      parentTaskId: 'root',
      childTaskId: 'b',
      typeLabel: 'Generate',
      status: 'pending',
    })
    expect(requeuePlaceholderInText(text, { parentTaskId: 'r', childTaskId: 'zz', typeLabel: 'x' })).toBe(text)
  })

  it('leaves a document that does not parse alone', () => {
    const write = vi.fn()
    documentPlaceholderOperations({ read: () => '[1, 2', write }).fail('a')
    expect(write).not.toHaveBeenCalled()
  })
})

const remoteTask = (id: string, productType: string, status: Task['status'], input: Record<string, unknown>, output?: Record<string, unknown>): Task => ({
  id,
  productType,
  status,
  input,
  output: output ?? null,
})

describe('finding the waiting tasks of a reopened product', () => {
  it('reads the waiting cards of the document: failed ones are the user’s', () => {
    const text = documentOf(
      card('a', 'pending'),
      card('b', 'failed'),
      { assetPath: 'generating://c', assetName: 'Named card', generating: { status: 'pending' } },
      { assetPath: 'generating://d', generating: { status: 'pending' } },
      { assetPath: 'generating://e' },
      { assetPath: '/p/x.png', generating: { childTaskId: 'f', status: 'pending' } },
    )
    expect(pendingCardsOf(text)).toEqual([
      { childTaskId: 'a', typeLabel: 'Label a', parentTaskId: 'root' },
      { childTaskId: 'c', typeLabel: 'Named card', parentTaskId: 'c' },
      { childTaskId: 'd', typeLabel: 'Generating', parentTaskId: 'd' },
    ])
    expect(pendingCardsOf('not json')).toEqual([])
  })

  it.each([
    ['C:\\Work\\Mug', 'C:/Work/Mug/', true],
    [' /lib/Mug// ', '/lib/Mug', true],
    ['/lib/Mug', '/lib/mug', false],
    ['', '', false],
    [undefined, '/lib/Mug', false],
  ])('folder %j is %j: %s', (a, b, same) => {
    expect(sameFolder(a, b)).toBe(same)
  })

  it('adds a card for each precise replace or viral replica task of this folder that the canvas does not show', async () => {
    const here = { output_dir: 'C:/Work/Mug/' }
    const calls = recordingBridge({
      sync_cloud_tasks: null,
      list_tasks: [
        remoteTask('p1', PRECISE_ANALYSIS_TASK, 'running', { ...here, custom_base_name: '影片商品精準替換' }),
        remoteTask('p2', PRECISE_ANALYSIS_TASK, 'queued', { ...here, custom_base_name: 'Spring clip' }),
        // Its output not saved yet.
        remoteTask('p3', PRECISE_ANALYSIS_TASK, 'success', here),
        remoteTask('p4', PRECISE_ANALYSIS_TASK, 'success', here, { primaryPath: 'C:/Work/Mug/out.mp4' }),
        remoteTask('p5', PRECISE_ANALYSIS_TASK, 'failed', here),
        remoteTask('p6', PRECISE_ANALYSIS_TASK, 'running', { output_dir: 'C:/Work/Other' }),
        remoteTask('p7', PRECISE_ANALYSIS_TASK, 'pending', here),
        // Saved, and no file came of it: nothing will ever fill a card.
        remoteTask('p8', PRECISE_ANALYSIS_TASK, 'success', here, { primaryAsset: null, assets: [], assetCount: 0 }),
        remoteTask('a', PRECISE_ANALYSIS_TASK, 'running', here),
        remoteTask('b', PRECISE_ANALYSIS_TASK, 'running', here),
        remoteTask('v1', STORYBOARD_VIDEO_TASK, 'running', { ...here, custom_base_name: FEATURE_CHINESE_NAMES.viralVideoReplica }),
        remoteTask('v2', STORYBOARD_VIDEO_TASK, 'running', { ...here, custom_base_name: 'Spoken commerce video' }),
        remoteTask('x1', 'cloud.remove_background', 'running', here),
      ],
    })
    const restored = await restorePlaceholders(
      { productDirPath: FOLDER, documentText: documentOf(card('a', 'pending'), card('b', 'failed')), canvasGenerating: [] },
      labels,
    )
    expect(calls.map((call) => call.command)).toEqual(['sync_cloud_tasks', 'list_tasks'])
    expect(restored.added).toEqual([
      { parentTaskId: 'p1', childTaskId: 'p1', typeLabel: 'Precise video product replace' },
      { parentTaskId: 'p2', childTaskId: 'p2', typeLabel: 'Spring clip' },
      { parentTaskId: 'p3', childTaskId: 'p3', typeLabel: 'Precise video product replace' },
      { parentTaskId: 'p7', childTaskId: 'p7', typeLabel: 'Precise video product replace' },
      { parentTaskId: 'v1', childTaskId: 'v1', typeLabel: 'Viral video replica' },
    ])
    expect(restored.tracked.map((entry) => entry.childTaskId)).toEqual(['a', 'p1', 'p2', 'p3', 'p7', 'v1'])
  })

  it('still tracks the waiting cards when the task list cannot be read', async () => {
    recordingBridge({ sync_cloud_tasks: new Rejection('offline'), list_tasks: new Rejection('database busy') })
    const restored = await restorePlaceholders(
      { productDirPath: FOLDER, documentText: documentOf(card('a', 'pending')), canvasGenerating: [{ childTaskId: 'k', typeLabel: 'Canvas card' }] },
      labels,
    )
    expect(restored).toEqual({
      added: [],
      tracked: [
        { childTaskId: 'k', typeLabel: 'Canvas card' },
        { childTaskId: 'a', typeLabel: 'Label a' },
      ],
    })
  })

  it('runs once per product, 500 ms after it has loaded, then reads the document again', async () => {
    vi.useFakeTimers()
    const calls = recordingBridge({
      sync_cloud_tasks: null,
      list_tasks: [remoteTask('p1', PRECISE_ANALYSIS_TASK, 'running', { output_dir: FOLDER })],
    })
    const add = vi.fn()
    const track = vi.fn()
    const reread = vi.fn()
    const { rerender } = renderHook((props: { productId: string; loaded: boolean }) =>
      useRestorePlaceholders({
        ...props,
        productDirPath: FOLDER,
        current: () => ({ documentText: documentOf(card('a', 'pending')) }),
        add,
        track,
        reread,
      }),
    { initialProps: { productId: 'prod-1', loaded: false } })
    await act(async () => vi.advanceTimersByTimeAsync(1_000))
    expect(calls).toEqual([])
    rerender({ productId: 'prod-1', loaded: true })
    await act(async () => vi.advanceTimersByTimeAsync(499))
    expect(calls).toEqual([])
    await act(async () => vi.advanceTimersByTimeAsync(1))
    await vi.waitFor(() => expect(reread).toHaveBeenCalledTimes(1))
    expect(add).toHaveBeenCalledWith({ parentTaskId: 'p1', childTaskId: 'p1', typeLabel: 'Precise video product replace' })
    expect(track).toHaveBeenCalledWith([
      { childTaskId: 'a', typeLabel: 'Label a' },
      { childTaskId: 'p1', typeLabel: 'Precise video product replace' },
    ])
    rerender({ productId: 'prod-1', loaded: false })
    rerender({ productId: 'prod-1', loaded: true })
    await act(async () => vi.advanceTimersByTimeAsync(2_000))
    expect(reread).toHaveBeenCalledTimes(1)
  })
})

describe('a failure card', () => {
  it('regenerates through a retry, pending again and tracked', async () => {
    const calls = recordingBridge({ retry_task: { id: 'b', status: 'queued' } })
    const requeue = vi.fn()
    const onRetried = vi.fn()
    const queued = await regeneratePlaceholder({ parentTaskId: 'root', childTaskId: 'b', typeLabel: ' ' }, { requeue, onRetried })
    expect(queued).toBe(true)
    expect(calls.map((call) => [call.command, call.args.payload])).toEqual([['retry_task', { taskId: 'b' }]])
    expect(requeue).toHaveBeenCalledWith({ parentTaskId: 'root', childTaskId: 'b', typeLabel: 'Generate' })
    expect(onRetried).toHaveBeenCalledWith({ childTaskId: 'b', typeLabel: 'Generate' })
    expect(toasts.calls).toEqual([['success', 'Regeneration queued.']])
  })

  it.each([
    ['the command text', 'Task not found', 'Task not found'],
    ['the fallback', '', 'Regeneration failed.'],
  ])('shows %s when the retry is refused and leaves the card failed', async (_name, refusal, shown) => {
    recordingBridge({ retry_task: new Rejection(refusal) })
    const requeue = vi.fn()
    expect(await regeneratePlaceholder({ parentTaskId: 'r', childTaskId: 'b', typeLabel: 'Scene' }, { requeue, onRetried: vi.fn() })).toBe(false)
    expect(requeue).not.toHaveBeenCalled()
    expect(toasts.calls).toEqual([['error', shown]])
  })

  it('opens the failure help page, or says it could not', async () => {
    recordingBridge()
    const open = vi.fn(() => ({ opener: {} }))
    vi.stubGlobal('open', open)
    await openFailureHelp()
    expect(open).toHaveBeenCalledWith(`${WEBSITE}/help#fail`, '_blank')
    expect(toasts.calls).toEqual([])
    open.mockReturnValue(null as never)
    await openFailureHelp()
    expect(toasts.calls).toEqual([['error', 'Cannot open help page. Please retry.']])
  })
})
