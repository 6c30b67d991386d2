// Main images: one task per main image type, each with a prompt the cloud
// writes for that type, created as one group.
import { generateProductSetPrompts, planMainImageTypes } from '../../../shared/commands/analysis'
import { buildImageTaskInput } from '../../../shared/commands/composite'
import { createTaskGroup } from '../../../shared/commands/tasks'
import { WORKFLOW_OPTION_KEYS, WORKFLOW_SECTION_PRODUCT_TYPES, optionLabel } from '../workflowConfig'
import { WorkflowNodeFailure, nodeFailure, type WorkflowRun } from '../workflowRun'
import { selectWorkflowValues, workflowOptionList } from '../workflowSelection'
import { followWorkflowGroup } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.mainImage

export function runMainImageStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode('main_image', '主图节点未配置或套图商品类型未加载', async (section, product) => {
    const options = await workflowOptionList(run.accessToken, WORKFLOW_OPTION_KEYS.mainImageTypes)
    if (options.length === 0) throw new WorkflowNodeFailure('未获取到主图类型选项')
    const types = await selectWorkflowValues({
      accessToken: run.accessToken,
      product,
      platform: section.platformId,
      options,
      section,
      configuredValues: section.mainTypeValues,
      plan: planMainImageTypes,
      texts: {
        noPlan: 'AI 规划未返回主图类型',
        planFailurePrefix: '主图类型 AI 规划失败：',
        manualEmpty: '手动模式未选择有效主图类型',
      },
    })

    let prompts: string[]
    try {
      prompts = await Promise.all(
        types.map(async (type) => {
          const answer = await generateProductSetPrompts({
            accessToken: run.accessToken,
            platform: section.platformId,
            productName: product.name,
            sellingPoints: product.sellingPoints,
            productImagePath: product.baseImagePath,
            extraProductImagePaths: [],
            referenceImagePaths: [],
            mainImageTypes: [type],
            detailImageTypes: [],
            generationLanguage: section.language,
          })
          const prompt = answer?.mainPrompts?.[type]
          if (typeof prompt !== 'string' || prompt.trim() === '') throw new Error('主图提示词为空')
          return prompt
        }),
      )
    } catch (failure) {
      throw nodeFailure('主图套图提示词生成失败：', failure, types.length)
    }

    await run.requireReady(PRODUCT_TYPE, (status) => `套图商品类型未就绪（当前：${status}），无法提交主图生成任务`)

    const labels = types.map((type) => optionLabel(type, options).trim())
    const inputs = types.map((_type, index) =>
      buildImageTaskInput({
        productImagePath: product.baseImagePath,
        outputDir: product.productDirPath,
        platformId: section.platformId,
        modelKey: section.modelKey,
        language: section.language,
        imageRatio: section.imageRatio,
        imageKind: 'main',
        prompt: prompts[index],
        customBaseName: labels[index] || '主图',
      }),
    )
    let group
    try {
      group = await createTaskGroup(PRODUCT_TYPE, inputs, run.accessToken)
    } catch (failure) {
      throw nodeFailure('创建主图套图任务组失败：', failure, types.length)
    }
    const { ok, bad } = await followWorkflowGroup(product.id, group, (index) => labels[index] || `主图${index + 1}`)
    await run.finishNodeFromChildren('main_image', ok, bad, '部分主图子任务未成功，请到任务记录查看详情')
  })
}
