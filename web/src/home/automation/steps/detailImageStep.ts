// Detail images: the cloud plans the page either as one design with a
// prompt per screen (one task per screen) or as one whole-page prompt (one
// task for the page, stitched when the model can).
import { generateProductSetPrompts, planDetailImageScreens } from '../../../shared/commands/analysis'
import { buildImageTaskInput } from '../../../shared/commands/composite'
import { createTask, createTaskGroup } from '../../../shared/commands/tasks'
import type { LibraryProduct } from '../../../shared/commands/types'
import { translate } from '../../../shared/i18n'
import {
  WORKFLOW_OPTION_KEYS,
  WORKFLOW_SECTION_PRODUCT_TYPES,
  classifyDetailAnswer,
  detailScreenPrompt,
  optionLabel,
  supportsDetailStitch,
  type DetailImageSection,
  type DetailPromptAnswer,
} from '../workflowConfig'
import { workflowFailureText } from '../workflowNodes'
import { WorkflowNodeFailure, nodeFailure, type WorkflowRun } from '../workflowRun'
import { selectWorkflowValues, workflowOptionList } from '../workflowSelection'
import { followWorkflowGroup, followWorkflowTask } from '../workflowTasks'

const PRODUCT_TYPE = WORKFLOW_SECTION_PRODUCT_TYPES.detailImage

type Usable = Exclude<DetailPromptAnswer, { kind: 'unusable' }>

// The structured layout first, the whole page second; what each attempt
// said is kept for the node's error when neither gives a usable answer.
async function detailPrompts(
  run: WorkflowRun,
  section: DetailImageSection,
  product: LibraryProduct,
  screens: string[],
): Promise<Usable> {
  const failures: string[] = []
  const attempts: [boolean, string][] = [
    [true, '结构化套图提示词：'],
    [false, '整页套图提示词：'],
  ]
  for (const [structured, prefix] of attempts) {
    try {
      const answer = await generateProductSetPrompts({
        accessToken: run.accessToken,
        platform: section.platformId,
        productName: product.name,
        sellingPoints: product.sellingPoints,
        productImagePath: product.baseImagePath,
        extraProductImagePaths: [],
        referenceImagePaths: [],
        mainImageTypes: [],
        detailImageTypes: screens,
        detailStructuredLayout: structured,
        generationLanguage: section.language,
      })
      const kind = classifyDetailAnswer(answer, screens.length)
      if (kind.kind !== 'unusable') return kind
    } catch (failure) {
      failures.push(`${prefix}${workflowFailureText(failure)}`)
    }
  }
  const detail =
    failures.length > 0
      ? failures.join('；')
      : '结构化与整页两次请求均未返回可用的详情提示词（detailPrompt / unifiedDesign）'
  throw new WorkflowNodeFailure(`详情套图提示词无效：${detail}`, screens.length)
}

export function runDetailImageStep(run: WorkflowRun): Promise<void> {
  return run.runGenerationNode('detail_image', '详情图节点未配置或详情商品类型未加载', async (section, product) => {
    const options = await workflowOptionList(run.accessToken, WORKFLOW_OPTION_KEYS.detailImageTypes)
    if (options.length === 0) throw new WorkflowNodeFailure('未获取到详情分屏类型选项')
    const screens = await selectWorkflowValues({
      accessToken: run.accessToken,
      product,
      platform: section.platformId,
      options,
      section,
      configuredValues: section.detailTypeValues,
      plan: planDetailImageScreens,
      texts: {
        noPlan: 'AI 规划未返回详情分屏',
        planFailurePrefix: '详情分屏 AI 规划失败：',
        manualEmpty: '手动模式未选择有效详情分屏',
      },
    })
    const answer = await detailPrompts(run, section, product, screens)
    await run.requireReady(PRODUCT_TYPE, (status) => `详情图商品类型未就绪（当前：${status}），无法提交生成任务`)

    const labels = screens.map((screen) => optionLabel(screen, options).trim())
    const short = translate('productWorkspace.shared.detailImageShort')
    const common = {
      productImagePath: product.baseImagePath,
      outputDir: product.productDirPath,
      platformId: section.platformId,
      modelKey: section.modelKey,
      language: section.language,
      imageRatio: section.unifiedImageRatio,
      imageKind: 'detail',
    }

    if (answer.kind === 'flat') {
      const several = screens.length > 1
      const name = several
        ? `${translate('productWorkspace.shared.detailImageFullPageFileStem')}_${screens.length}${translate('productWorkspace.shared.detailImageScreenUnit')}`
        : `${short}_${labels[0] || short}`
      const input = buildImageTaskInput({
        ...common,
        prompt: answer.prompt,
        customBaseName: name.trim() === '' ? '主图' : name,
        detailScreenCount: screens.length,
        detailVerticalStitch: several && supportsDetailStitch(section.modelKey),
      })
      let task
      try {
        task = await createTask(PRODUCT_TYPE, input, run.accessToken)
      } catch (failure) {
        throw nodeFailure('创建详情图整页任务失败：', failure, screens.length)
      }
      const label = several ? `详情图整页（${screens.length}屏）` : labels[0] || '详情图'
      const { ok, bad } = await followWorkflowTask(product.id, task, label)
      await run.finishNodeFromChildren('detail_image', ok, bad, '详情图整页生成未成功，请到任务记录查看')
      return
    }

    const inputs = screens.map((_screen, index) =>
      buildImageTaskInput({
        ...common,
        prompt: detailScreenPrompt(section.platformId, answer.unifiedDesign, index + 1, labels[index], answer.screenPrompts[index]),
        customBaseName: `${short}_${index + 1}_${labels[index] || index + 1}`,
        detailScreenCount: 1,
        detailMultiScreen: true,
      }),
    )
    let group
    try {
      group = await createTaskGroup(PRODUCT_TYPE, inputs, run.accessToken)
    } catch (failure) {
      throw nodeFailure('创建详情图分屏任务组失败：', failure, screens.length)
    }
    const { ok, bad } = await followWorkflowGroup(product.id, group, (index) => labels[index] || `第${index + 1}屏`)
    await run.finishNodeFromChildren('detail_image', ok, bad, '部分详情图子任务未成功，请到任务记录查看')
  })
}
