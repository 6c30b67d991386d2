// The spoken commerce video: a presenter described by the chosen traits
// talks about the product; one prompt, one video task.
import { generateSpokenCommerceVideoPrompt } from '../../../shared/commands/analysis'
import { createTask } from '../../../shared/commands/tasks'
import type { ProductDefinition } from '../../../shared/commands/types'
import { translate } from '../../../shared/i18n'
import { fieldOptionsByKey } from '../../form/schema'
import { SPOKEN_VIDEO_DEFAULT_SECONDS, WORKFLOW_SECTION_PRODUCT_TYPES, clampVideoDuration } from '../workflowConfig'
import { nodeFailure, type WorkflowRun } from '../workflowRun'
import { followWorkflowTask } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.spokenCommerceVideo

// How the prompt names a presenter trait: the option's label, else the
// stored value, else "not specified".
function traitLabel(definition: ProductDefinition, key: string, value: string): string {
  const label = (fieldOptionsByKey(definition, key).find((option) => option.value === value)?.label ?? value).trim()
  return label === '' ? '（未指定）' : label
}

export function runSpokenCommerceVideoStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode(
    'spoken_commerce_video',
    '口播带货视频节点未配置或商品类型未加载',
    async (section, product, definition) => {
      const duration = clampVideoDuration(section.durationSeconds, section.modelKey, SPOKEN_VIDEO_DEFAULT_SECONDS)

      let prompt: string
      try {
        const answer = await generateSpokenCommerceVideoPrompt({
          accessToken: run.accessToken,
          baseImagePath: product.baseImagePath,
          extraProductImagePaths: [],
          productName: product.name,
          sellingPoints: product.sellingPoints,
          generationLanguage: section.generationLanguage,
          durationSeconds: duration,
          resolution: section.resolution,
          ratio: section.ratio,
          hostGenderLabel: traitLabel(definition, 'model_gender', section.modelGender),
          hostSkinLabel: traitLabel(definition, 'model_skin_tone', section.modelSkinTone),
          hostAgeLabel: traitLabel(definition, 'model_age_stage', section.modelAgeStage),
          hostRaceLabel: traitLabel(definition, 'model_race', section.modelRace),
        })
        prompt = typeof answer?.prompt === 'string' ? answer.prompt.trim() : ''
        if (prompt === '') throw new Error('口播视频提示词为空')
      } catch (failure) {
        throw nodeFailure('口播带货视频提示词生成失败：', failure)
      }

      await run.requireReady(PRODUCT_TYPE, (status) => `口播视频商品类型未就绪（当前：${status}），无法提交任务`)

      const input = {
        image: product.baseImagePath,
        model_key: section.modelKey,
        model_gender: section.modelGender,
        model_skin_tone: section.modelSkinTone,
        model_age_stage: section.modelAgeStage,
        model_race: section.modelRace,
        product_name: product.name,
        selling_points: product.sellingPoints,
        generation_language: section.generationLanguage,
        resolution: section.resolution,
        ratio: section.ratio,
        duration,
        output_dir: product.productDirPath.trim(),
        custom_base_name: translate('productWorkspace.features.spokenCommerceVideo'),
        extra_prompt: prompt,
      }
      let task
      try {
        task = await createTask(PRODUCT_TYPE, input, run.accessToken)
      } catch (failure) {
        throw nodeFailure('创建口播带货视频任务失败：', failure)
      }
      const { ok, bad } = await followWorkflowTask(product.id, task, '口播带货视频')
      await run.finishNodeFromChildren('spoken_commerce_video', ok, bad, '口播带货视频生成未成功，请到任务记录查看')
    },
  )
}
