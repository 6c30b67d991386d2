// Selling point conversion images: one image per selling point of the
// product, up to the configured count, each with its own prompt.
import { generateSellingPointConversionPrompt } from '../../../shared/commands/analysis'
import { createTaskGroup } from '../../../shared/commands/tasks'
import {
  WORKFLOW_SECTION_PRODUCT_TYPES,
  clampWorkflowCount,
  sellingPointChildLabel,
  sellingPointFileName,
  splitSellingPoints,
} from '../workflowConfig'
import { WorkflowNodeFailure, nodeFailure, type WorkflowRun } from '../workflowRun'
import { followWorkflowGroup } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.sellingPointConversion

export function runSellingPointConversionStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode('selling_point_conversion', '卖点转化图节点未配置或商品类型未加载', async (section, product) => {
    const allPoints = splitSellingPoints(product.sellingPoints)
    const count = Math.min(clampWorkflowCount(section.conversionCount), allPoints.length)
    if (count === 0) {
      throw new WorkflowNodeFailure('商品无有效卖点（请用中英文分号分隔多条卖点），无法生成卖点转化图')
    }
    const points = allPoints.slice(0, count)
    await run.requireReady(
      PRODUCT_TYPE,
      (status) => `卖点转化图商品类型未就绪（当前：${status}），无法提交任务`,
      count,
    )

    // One after another: the cloud writes these from the same image.
    const prompts: string[] = []
    for (const [index, point] of points.entries()) {
      let prompt: string
      try {
        const answer = await generateSellingPointConversionPrompt({
          accessToken: run.accessToken,
          baseImagePath: product.baseImagePath,
          extraProductImagePaths: [],
          platformId: section.platformId,
          generationLanguage: section.generationLanguage,
          aspectRatio: section.aspectRatio,
          productName: product.name,
          targetSellingPoint: point,
        })
        prompt = typeof answer?.prompt === 'string' ? answer.prompt.trim() : ''
      } catch (failure) {
        throw nodeFailure('卖点转化图提示词生成失败：', failure, count)
      }
      if (prompt === '') {
        throw new WorkflowNodeFailure(`第 ${index + 1} 条卖点提示词为空，请检查卖点内容或稍后重试`, count)
      }
      prompts.push(prompt)
    }

    const inputs = points.map((point, index) => ({
      image: product.baseImagePath,
      selling_points: point,
      generation_prompt: prompts[index],
      generation_language: section.generationLanguage,
      platform_id: section.platformId,
      model_key: section.modelKey,
      aspect_ratio: section.aspectRatio,
      output_dir: product.productDirPath.trim(),
      custom_base_name: sellingPointFileName(point),
    }))
    let group
    try {
      group = await createTaskGroup(PRODUCT_TYPE, inputs, run.accessToken)
    } catch (failure) {
      throw nodeFailure('创建卖点转化图任务组失败：', failure, count)
    }
    const { ok, bad } = await followWorkflowGroup(product.id, group, (index) =>
      sellingPointChildLabel(points[index], index + 1),
    )
    await run.finishNodeFromChildren('selling_point_conversion', ok, bad, '部分卖点转化图子任务未成功，请到任务记录查看')
  })
}
