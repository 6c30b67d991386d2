// The page's own run of a precise video product replace: the video becomes
// a frame strip and a storyboard script, a pre-analysis task is created and
// waited on, and its finished output becomes the precise task. It belongs to
// the page, not to the dialog, so it goes on when the dialog is closed.
//
// The pre-analysis task is marked in flight for the whole wait, so the
// watcher beside every page leaves it alone instead of waiting on it a
// second time; the creation of the precise task is claimed once per page
// load whoever gets there first.
import { createContext, useCallback, useEffect, useMemo, useRef } from 'react'
import { createPreciseAnalysisTask, type PreciseTaskResult } from '../../app/videoPrecisePipeline/createPreciseAnalysisTask'
import { PRECISE_ANALYSIS_TASK, PRE_ANALYSIS_TASK, buildPipelineKeys } from '../../app/videoPrecisePipeline/pipelineKeys'
import { whileInFlight } from '../../app/videoPrecisePipeline/pipelineStore'
import { waitForTaskEnd } from '../../app/videoPrecisePipeline/waitForTaskEnd'
import { generateVideoProductReplaceStoryboardScript } from '../../shared/commands/analysis'
import { isRemote, setReferenceImages, temporaryFolderOf, videoSourceForTask } from '../../shared/commands/composite'
import { buildVideoFrameStripPng, saveTextFile } from '../../shared/commands/files'
import { getProductPreparationStatus } from '../../shared/commands/products'
import { createTask } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapPreparationMessage } from '../../shared/messages'

// What the dialog hands the page for one submission.
export interface PrecisePipelineRequest {
  effectiveBaseImagePath: string
  // The extra product pictures, in the order they were added.
  detailPaths: readonly string[]
  // As chosen: a local path or an http/https address.
  videoPath: string
  replaceSubjectName: string
  preModelKey: string
  preciseModelKey: string
  preciseResolution: string
  preciseRatio: string
  // The probed length in whole seconds; null when it could not be read.
  videoDurationRounded: number | null
  supplementPrompt: string
  // The pre-analysis output's base name, new for every submission.
  preCustomBaseNameUuid: string
}

export interface PrecisePipelineTarget {
  accessToken: string | null | undefined
  productId: string
  productDirPath: string
}

const STRIP_EXTENSION = /\.(png|jpe?g|webp)$/i

// The script lies beside the strip picture, named after it.
export function storyboardScriptPathOf(stripPath: string): string {
  const path = stripPath.trim()
  return STRIP_EXTENSION.test(path) ? path.replace(STRIP_EXTENSION, '_storyboard.txt') : `${path}_storyboard.txt`
}

async function requireReady(productType: string, notReadyKey: string): Promise<void> {
  const status = await getProductPreparationStatus(productType)
  if (status?.status === 'ready') return
  const message = mapPreparationMessage(status?.message ?? '').trim()
  throw new Error(message !== '' ? message : translate(notReadyKey))
}

// Why a pre-analysis that ended other than well stops the run.
export function preAnalysisFailure(task: Task | null): string {
  const error = typeof task?.error === 'string' ? task.error.trim() : ''
  if (error !== '') return error
  if (task?.status === 'canceled') return translate('productWorkspace.page.taskCanceled')
  return translate('productWorkspace.page.preAnalysisIncomplete')
}

// Steps one by one; a failure rejects with the text to show. The precise
// task is created, and the result returned, only once the pre-analysis
// task has succeeded.
export async function runPrecisePipeline(request: PrecisePipelineRequest, target: PrecisePipelineTarget): Promise<PreciseTaskResult> {
  const token = (target.accessToken ?? '').trim()
  if (token === '') throw new Error(translate('productWorkspace.page.loginRequiredSubmit'))
  const productDir = target.productDirPath.trim()
  if (target.productId.trim() === '' || productDir === '') throw new Error(translate('productWorkspace.page.invalidProduct'))

  await requireReady(PRE_ANALYSIS_TASK, 'productWorkspace.page.preAnalysisNotReady')
  await requireReady(PRECISE_ANALYSIS_TASK, 'productWorkspace.page.preciseAnalysisNotReady')

  const stagingDir = temporaryFolderOf(productDir)
  const sourceVideoPath = request.videoPath.trim()
  const localVideo = await videoSourceForTask(sourceVideoPath)
  const downloadedVideo = isRemote(sourceVideoPath) ? localVideo : null

  const strip = await buildVideoFrameStripPng(localVideo, productDir)
  const stripPath = strip.compositeAbsolutePath
  const duration = request.videoDurationRounded ?? strip.durationSec
  const answer = await generateVideoProductReplaceStoryboardScript(token, localVideo, duration, request.replaceSubjectName)
  const script = typeof answer?.prompt === 'string' ? answer.prompt.trim() : ''
  if (script === '') throw new Error(translate('productWorkspace.page.storyboardScriptFailed'))
  const scriptPath = storyboardScriptPathOf(stripPath)
  await saveTextFile(scriptPath, script)

  const input: Record<string, unknown> = {
    image: stripPath,
    replace_subject_name: request.replaceSubjectName.trim(),
    model_key: request.preModelKey,
    image_ratio: '1:1',
    output_dir: stagingDir,
    custom_base_name: request.preCustomBaseNameUuid,
    __composite_staging_path: stripPath,
    __keep_composite_staging: true,
    strip_cell_width: strip.cellWidth,
    strip_cell_height: strip.cellHeight,
    strip_grid_cols: strip.gridCols,
    ...buildPipelineKeys(sourceVideoPath, downloadedVideo, productDir, script, scriptPath, {
      preciseModelKey: request.preciseModelKey,
      preciseResolution: request.preciseResolution,
      preciseRatio: request.preciseRatio,
      videoDurationRounded: request.videoDurationRounded ?? Math.round(strip.durationSec),
      detailPaths: request.detailPaths,
    }),
  }
  setReferenceImages(input, request.effectiveBaseImagePath, [...request.detailPaths], 5)
  const supplement = request.supplementPrompt.trim()
  if (supplement !== '') input.supplement_prompt = supplement

  const preTask = await createTask(PRE_ANALYSIS_TASK, input, token)
  // Marked before anything else is awaited, and held until the precise task
  // exists: a watcher pass that lists the new task meanwhile skips it.
  return whileInFlight(preTask.id, async () => {
    const finished = await waitForTaskEnd(preTask.id)
    if (!finished || finished.status !== 'success') throw new Error(preAnalysisFailure(finished))
    return createPreciseAnalysisTask(finished, token)
  })
}

// ---------------------------------------------------------------------------
// The page's side

// What the precise dialog reaches the page through.
export interface PrecisePipelinePort {
  // A run of the page's, or a watcher pass of this product, is going on.
  busy: boolean
  // Resolves once the precise task exists and has its card; rejects with
  // the text to show. A second run while one goes on is refused.
  run: (request: PrecisePipelineRequest) => Promise<void>
}

export const PrecisePipelineContext = createContext<PrecisePipelinePort | null>(null)

export interface PrecisePipelineRunOptions {
  accessToken: string | null | undefined
  product: { id: string; productDirPath: string } | null
  // The page's busy flag for the precise flow, which its pill shows.
  busy: boolean
  onBusyChange: (busy: boolean) => void
  // Adds the card at the placeholder frame, tracks it and announces it.
  onPreciseTaskCreated: (result: PreciseTaskResult) => void
}

// The page's runner: one run at a time, taken before anything is awaited,
// marked busy until it ends. A run finished after its product was left
// puts no card on the product shown now.
export function usePrecisePipelineRun(options: PrecisePipelineRunOptions): PrecisePipelinePort {
  const latest = useRef(options)
  latest.current = options
  const running = useRef(false)
  const productId = options.product?.id ?? ''
  const shownProduct = useRef(productId)
  shownProduct.current = productId
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  const run = useCallback(async (request: PrecisePipelineRequest) => {
    if (running.current) throw new Error(translate('productWorkspace.shared.analyzingVideo'))
    const { accessToken, product, onBusyChange } = latest.current
    running.current = true
    onBusyChange(true)
    const target = { accessToken, productId: product?.id ?? '', productDirPath: product?.productDirPath ?? '' }
    try {
      const result = await runPrecisePipeline(request, target)
      if (mounted.current && shownProduct.current === target.productId) latest.current.onPreciseTaskCreated(result)
    } finally {
      running.current = false
      if (mounted.current) latest.current.onBusyChange(false)
    }
  }, [])

  return useMemo(() => ({ busy: options.busy, run }), [options.busy, run])
}
