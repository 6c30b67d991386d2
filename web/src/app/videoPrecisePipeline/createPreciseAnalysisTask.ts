// Creates the precise task of a finished pre-analysis task, once per
// pre-analysis task whoever asks: the claim is taken before anything is
// awaited, and the tasks already there are looked through before anything
// is created, so neither a second caller in this page load nor a caller
// after a reload makes a second, paid, task.
import {
  POLL_INTERVALS_MS,
  VIDEO_PRECISE_LOOKUP_ROUNDS,
} from '../../shared/commands/polls'
import { taskOutputPath } from '../../shared/commands/taskOutput'
import { createTask, listTasks, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { PRECISE_ANALYSIS_TASK, isPreciseTaskOf, readPipelineContext } from './pipelineKeys'
import { claimPreciseCreation } from './pipelineStore'
import { buildPreciseInput } from './preciseInput'
import { pause } from './waitForTaskEnd'

export const PIPELINE_MESSAGES = {
  missingContext: '预分析任务缺少流水线接续信息，无法创建精确分析任务。',
  stillCreating: '精确分析任务正在创建中，请稍候在任务列表查看。',
  missingOutput: '未找到预分析输出的已替换逐帧参考图路径。',
} as const

export interface PreciseTaskResult {
  preciseTaskId: string
  preTaskId: string
  productOutputDir: string
}

async function syncQuietly(): Promise<void> {
  await syncCloudTasks().catch(() => undefined)
}

function findPrecise(tasks: readonly Task[], preTaskId: string): Task | undefined {
  return tasks.find((task) => isPreciseTaskOf(task, preTaskId))
}

// Another caller of this page load is creating it: wait for it to appear.
async function lookUpPrecise(preTaskId: string): Promise<Task | undefined> {
  for (let round = 0; round < VIDEO_PRECISE_LOOKUP_ROUNDS; round += 1) {
    if (round > 0) await pause(POLL_INTERVALS_MS.videoPreciseTaskLookup)
    await syncQuietly()
    // A look that fails is a look that found nothing; the next one may not.
    const tasks = await listTasks().catch(() => [] as Task[])
    const found = findPrecise(tasks ?? [], preTaskId)
    if (found) return found
  }
  return undefined
}

export async function createPreciseAnalysisTask(preTask: Task, accessToken: string | null): Promise<PreciseTaskResult> {
  const context = readPipelineContext(preTask.input)
  if (!context) throw new Error(PIPELINE_MESSAGES.missingContext)
  const resultOf = (precise: Task): PreciseTaskResult => ({
    preciseTaskId: precise.id,
    preTaskId: preTask.id,
    productOutputDir: context.productOutputDir,
  })

  if (!claimPreciseCreation(preTask.id)) {
    const found = await lookUpPrecise(preTask.id)
    if (found) return resultOf(found)
    throw new Error(PIPELINE_MESSAGES.stillCreating)
  }

  await syncQuietly()
  const existing = findPrecise((await listTasks()) ?? [], preTask.id)
  if (existing) return resultOf(existing)

  const outputPicture = taskOutputPath(preTask)?.trim() ?? ''
  if (outputPicture === '') throw new Error(PIPELINE_MESSAGES.missingOutput)
  const input = buildPreciseInput(
    preTask,
    context,
    outputPicture,
    translate('productWorkspace.features.videoProductPreciseReplace'),
  )
  return resultOf(await createTask(PRECISE_ANALYSIS_TASK, input, accessToken))
}
