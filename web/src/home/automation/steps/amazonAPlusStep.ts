// The Amazon A+ image: the modules planned or chosen become one prompt and
// one task.
import { generateProductSetPrompts, planAmazonAPlusModules } from '../../../shared/commands/analysis'
import { createTask } from '../../../shared/commands/tasks'
import { translate } from '../../../shared/i18n'
import { stemOf } from '../../form/pathParts'
import { WORKFLOW_OPTION_KEYS, WORKFLOW_SECTION_PRODUCT_TYPES } from '../workflowConfig'
import { nodeFailure, type WorkflowRun } from '../workflowRun'
import { selectWorkflowValues, workflowOptionList } from '../workflowSelection'
import { followWorkflowTask } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.amazonAPlus
const PLATFORM = 'amazon'

export function runAmazonAPlusStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode('amazon_a_plus', '亚马逊 A+ 节点未配置或商品类型未加载', async (section, product) => {
    const options = await workflowOptionList(run.accessToken, WORKFLOW_OPTION_KEYS.amazonAPlusModules)
    const modules = await selectWorkflowValues({
      accessToken: run.accessToken,
      product,
      platform: PLATFORM,
      options,
      section,
      configuredValues: section.moduleValues,
      plan: planAmazonAPlusModules,
      texts: {
        noPlan: 'AI 规划未返回 A+ 模块',
        planFailurePrefix: 'A+ 模块 AI 规划失败：',
        manualEmpty: '手动模式未选择有效 A+ 模块',
      },
    })

    let prompt: string
    try {
      const answer = await generateProductSetPrompts({
        accessToken: run.accessToken,
        platform: PLATFORM,
        productName: product.name,
        sellingPoints: product.sellingPoints,
        productImagePath: product.baseImagePath,
        extraProductImagePaths: [],
        referenceImagePaths: [],
        mainImageTypes: [],
        detailImageTypes: modules,
        amazonAPlusModuleRules: true,
        generationLanguage: section.language,
      })
      prompt = typeof answer?.detailPrompt === 'string' ? answer.detailPrompt.trim() : ''
      if (prompt === '') throw new Error('A+ 提示词为空')
    } catch (failure) {
      throw nodeFailure('A+ 套图提示词生成失败：', failure)
    }

    await run.requireReady(PRODUCT_TYPE, (status) => `A+ 商品类型未就绪（当前：${status}），无法提交生成任务`)

    const input = {
      image: product.baseImagePath,
      extra_product_images: [],
      image_text_language: section.language,
      aspect_ratio: section.aspectRatio,
      image_kind: 'detail',
      model_key: section.modelKey,
      prompt,
      custom_base_name: `${stemOf(product.baseImagePath) || '图片'}${translate('productWorkspace.shared.amazonAPlusFileSuffix')}`,
      output_dir: product.productDirPath,
    }
    let task
    try {
      task = await createTask(PRODUCT_TYPE, input, run.accessToken)
    } catch (failure) {
      throw nodeFailure('创建 A+ 生成任务失败：', failure)
    }
    const { ok, bad } = await followWorkflowTask(product.id, task, '亚马逊A+图')
    await run.finishNodeFromChildren('amazon_a_plus', ok, bad, 'A+ 生成任务未成功，请到任务记录查看')
  })
}
