// The viral video replica's two cloud steps, run by the page: a storyboard
// picture from the product image and the script, then the video from that
// picture and the same script. The page runs it rather than the dialog, so
// closing the dialog does not stop it; a pill says it is still working.
import { createContext, useCallback, useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { waitForTaskEnd } from '../../app/videoPrecisePipeline/waitForTaskEnd'
import { setExtraProductImages, temporaryFolderOf } from '../../shared/commands/composite'
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { getProductPreparationStatus } from '../../shared/commands/products'
import { taskOutputPath } from '../../shared/commands/taskOutput'
import { createTask } from '../../shared/commands/tasks'
import type { LibraryProduct } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError, mapPreparationMessage } from '../../shared/messages'
import type { Rect } from '../canvas/scene/geometry'
import type { WorkspaceTasksCreated } from '../featureDialogs'
import { WORKSPACE_TIMINGS } from '../timings'

export const STORYBOARD_TASK = 'cloud.video_script_storyboard'
export const STORYBOARD_VIDEO_TASK = 'cloud.storyboard_to_video'
const FEATURE_LABEL_KEY = 'productWorkspace.features.viralVideoReplica'
const EXTRA_IMAGE_LIMIT = 3

// What the dialog hands the page once its checks held.
export interface ViralReplicaRequest {
  effectiveBaseImagePath: string
  detailPaths: string[]
  videoPath: string
  characterReferencePath: string | null
  storyboardModelKey: string
  mergedStoryboardScriptPrompt: string
  videoModelKey: string
  resolution: string
  ratio: string
  durationSeconds: number
  // The storyboard's file name in the staging folder.
  uuidBaseName: string
}

export interface ViralReplicaRunContext {
  accessToken: string | null | undefined
  product: Pick<LibraryProduct, 'id' | 'productDirPath'> | null | undefined
  // Ends the storyboard wait, e.g. in tests; the page lets it run on.
  signal?: AbortSignal
}

export interface ViralReplicaVideoTask {
  taskId: string
  // The card's name: the feature's, in the interface language of the moment.
  typeLabel: string
}

function fail(key: string): never {
  throw new Error(translate(key))
}

async function requireReady(productType: string, notReadyKey: string): Promise<void> {
  const status = await getProductPreparationStatus(productType)
  if (status?.status === 'ready') return
  const message = mapPreparationMessage(status?.message ?? '').trim()
  throw new Error(message !== '' ? message : translate(notReadyKey))
}

export function storyboardTaskInput(request: ViralReplicaRequest, productFolder: string): Record<string, unknown> {
  const input: Record<string, unknown> = {
    image: request.effectiveBaseImagePath.trim(),
    model_key: request.storyboardModelKey,
    storyboard_script_prompt: request.mergedStoryboardScriptPrompt,
    ratio: request.ratio,
    // The storyboard is only a step on the way: it stays out of the
    // product's own files.
    output_dir: temporaryFolderOf(productFolder),
    custom_base_name: request.uuidBaseName,
  }
  setExtraProductImages(input, request.detailPaths, EXTRA_IMAGE_LIMIT)
  const character = (request.characterReferencePath ?? '').trim()
  if (character !== '') input.reference_image = character
  return input
}

export function storyboardVideoTaskInput(request: ViralReplicaRequest, storyboardPath: string, productFolder: string): Record<string, unknown> {
  return {
    image: storyboardPath.trim(),
    model_key: request.videoModelKey,
    resolution: request.resolution,
    ratio: request.ratio,
    duration: request.durationSeconds,
    narration_enabled: 'true',
    video_storyboard_script: request.mergedStoryboardScriptPrompt,
    // A running task is recognised as this feature's by this name when the
    // workspace is opened again, so it is the translated feature name.
    custom_base_name: translate(FEATURE_LABEL_KEY),
    output_dir: productFolder,
  }
}

// Both steps; rejects with the text to show. A storyboard task that
// vanishes from the task list ends the wait instead of waiting forever.
export async function runViralReplica(request: ViralReplicaRequest, context: ViralReplicaRunContext): Promise<ViralReplicaVideoTask> {
  const token = (context.accessToken ?? '').trim()
  if (token === '') fail('productWorkspace.page.loginRequiredSubmit')
  const folder = (context.product?.productDirPath ?? '').trim()
  if (!context.product || folder === '') fail('productWorkspace.page.invalidProduct')

  await requireReady(STORYBOARD_TASK, 'productWorkspace.page.storyboardProductNotReady')
  await requireReady(STORYBOARD_VIDEO_TASK, 'productWorkspace.page.storyboardToVideoNotReady')

  const storyboardTask = await createTask(STORYBOARD_TASK, storyboardTaskInput(request, folder), token)
  const ended = await waitForTaskEnd(storyboardTask.id, { intervalMs: POLL_INTERVALS_MS.viralStoryboardWait, signal: context.signal })
  if (ended === null) fail('productWorkspace.page.storyboardIncomplete')
  const finished = ended
  if (finished.status !== 'success') {
    if (finished.status === 'canceled') fail('productWorkspace.page.taskCanceled')
    const own = (finished.error ?? '').trim()
    throw new Error(own !== '' ? own : translate('productWorkspace.page.storyboardIncomplete'))
  }
  const storyboardPath = (taskOutputPath(finished) ?? '').trim()
  if (storyboardPath === '') fail('productWorkspace.page.storyboardOutputMissing')

  const videoInput = storyboardVideoTaskInput(request, storyboardPath, folder)
  const videoTask = await createTask(STORYBOARD_VIDEO_TASK, videoInput, token)
  return { taskId: videoTask.id, typeLabel: videoInput.custom_base_name as string }
}

// ---------------------------------------------------------------------------
// The page's side

export interface ViralReplicaFlow {
  // A flow is running; the dialog's submit waits and the pill shows.
  busy: boolean
  // Resolves once the flow has ended, whatever the outcome (the page shows
  // it); false when another flow was still running.
  start: (request: ViralReplicaRequest) => Promise<boolean>
}

export interface ViralReplicaFlowOptions {
  accessToken: string | null | undefined
  // The product the page shows now.
  product: Pick<LibraryProduct, 'id' | 'productDirPath'> | null
  getPlaceholderFrame: () => Rect | null
  // The page's own: the card, tracking, the balance, every dialog closed.
  onTasksCreated: (created: WorkspaceTasksCreated) => void
}

// The dialog reaches the page's flow through this.
export const ViralReplicaFlowContext = createContext<ViralReplicaFlow | null>(null)

// One viral flow at a time per page. It runs on when the dialog is closed;
// its card is added only while the page still shows the product it was
// started for (one left meanwhile gets it back when opened again).
export function useViralReplicaFlow(options: ViralReplicaFlowOptions): ViralReplicaFlow {
  const [busy, setBusy] = useState(false)
  const running = useRef(false)
  const latest = useRef(options)
  latest.current = options
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  const start = useCallback(async (request: ViralReplicaRequest) => {
    // Taken before the first await: a second press starts nothing.
    if (running.current) return false
    running.current = true
    setBusy(true)
    const { accessToken, product, getPlaceholderFrame } = latest.current
    const startedFor = product?.id ?? null
    // The card goes over the item the dialog was opened from.
    const frame = getPlaceholderFrame()
    try {
      const made = await runViralReplica(request, { accessToken, product })
      const now = latest.current
      if (mounted.current && startedFor !== null && now.product?.id === startedFor) {
        now.onTasksCreated({ rootTaskId: made.taskId, children: [made], placeholderFrame: frame })
      }
      toast.success(translate('productWorkspace.page.viralReplicaTaskCreated'))
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('productWorkspace.auto.k13')), { duration: WORKSPACE_TIMINGS.longNoticeMs })
    } finally {
      running.current = false
      if (mounted.current) setBusy(false)
    }
    return true
  }, [])

  return { busy, start }
}
