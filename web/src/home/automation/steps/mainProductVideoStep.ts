// The main product video: the chosen shots become a script and one video
// task, saved under a free name beside the product's other files.
import { generateMainProductVideoScript } from '../../../shared/commands/analysis'
import { resolveIncrementalFilePath } from '../../../shared/commands/files'
import { createTask } from '../../../shared/commands/tasks'
import { translate } from '../../../shared/i18n'
import { joinPath, stemOf } from '../../form/pathParts'
import {
  MAIN_VIDEO_DEFAULT_SECONDS,
  WORKFLOW_OPTION_KEYS,
  WORKFLOW_SECTION_PRODUCT_TYPES,
  clampVideoDuration,
  knownConfiguredValues,
} from '../workflowConfig'
import { WorkflowNodeFailure, nodeFailure, type WorkflowRun } from '../workflowRun'
import { workflowOptionList } from '../workflowSelection'
import { followWorkflowTask } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.mainProductVideo

const isOn = (text: string) => text === 'true' || text === '1'

export function runMainProductVideoStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode('main_product_video', '主图视频节点未配置或商品类型未加载', async (section, product) => {
    const options = await workflowOptionList(run.accessToken, WORKFLOW_OPTION_KEYS.mainVideoTypes)
    const shots = knownConfiguredValues(section.compositionModuleValues, options)
    if (shots.length === 0) throw new WorkflowNodeFailure('未选择有效的主图视频镜头模块')
    const duration = clampVideoDuration(section.durationSeconds, section.modelKey, MAIN_VIDEO_DEFAULT_SECONDS)

    let prompt: string
    try {
      const answer = await generateMainProductVideoScript({
        accessToken: run.accessToken,
        baseImagePath: product.baseImagePath,
        extraProductImagePaths: [],
        compositionModules: shots,
        durationSeconds: duration,
        generationLanguage: section.generationLanguage,
        narrationEnabled: isOn(section.narrationEnabled),
        subtitlesEnabled: isOn(section.subtitlesEnabled),
        productName: product.name,
        sellingPoints: product.sellingPoints,
      })
      prompt = typeof answer?.prompt === 'string' ? answer.prompt.trim() : ''
      if (prompt === '') throw new Error('主图视频脚本为空')
    } catch (failure) {
      throw nodeFailure('主图视频脚本/提示词生成失败：', failure)
    }

    await run.requireReady(PRODUCT_TYPE, (status) => `主图视频商品类型未就绪（当前：${status}），无法提交任务`)

    const desired = joinPath(
      product.productDirPath,
      `${stemOf(product.baseImagePath) || '商品图'}${translate('productWorkspace.shared.mainProductVideoFileSuffix')}.mp4`,
    )
    let baseName: string
    try {
      baseName = stemOf(await resolveIncrementalFilePath(desired))
    } catch (failure) {
      throw nodeFailure('解析输出路径失败：', failure)
    }

    const input = {
      image: product.baseImagePath,
      model_key: section.modelKey,
      generation_language: section.generationLanguage,
      product_name: product.name,
      selling_points: product.sellingPoints,
      prompt,
      resolution: section.resolution,
      ratio: section.ratio,
      duration,
      narration_enabled: section.narrationEnabled,
      subtitles_enabled: section.subtitlesEnabled,
      custom_base_name: baseName,
      output_dir: product.productDirPath,
      composition_modules: JSON.stringify(shots),
    }
    let task
    try {
      task = await createTask(PRODUCT_TYPE, input, run.accessToken)
    } catch (failure) {
      throw nodeFailure('创建主图视频任务失败：', failure)
    }
    const { ok, bad } = await followWorkflowTask(product.id, task, '主图视频')
    await run.finishNodeFromChildren('main_product_video', ok, bad, '主图视频生成未成功，请到任务记录查看')
  })
}
