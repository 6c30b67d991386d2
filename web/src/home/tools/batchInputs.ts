// How one submission becomes tasks: the batch colour and product
// replacements, the video pre-analysis, the per-file split and the single
// task, with the output names of the batch items.
import { squarePadInput } from '../../shared/commands/composite'
import {
  buildVideoFrameStripPng,
  prepareBrushEditSquareAssets,
  removeFileIfExists,
  resolveIncrementalFilePath,
} from '../../shared/commands/files'
import { createTask, createTaskGroup } from '../../shared/commands/tasks'
import type { ProductDefinition, Task } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { extensionOf, folderOf, joinPath, safeNameComponent, stemOf } from '../form/pathParts'
import {
  BATCH_COLOR_REPLACE,
  BATCH_VARIANT_REPLACE,
  VIDEO_PRE_ANALYSIS,
  batchSplitOf,
  parseBrushMaskValue,
  parseColorPalette,
  pathsOf,
  type BrushMaskValue,
} from '../form/schema'
import type { TaskInput } from './taskInput'

// Failure texts the batch products report as they are, in the product's
// own language.
export const BATCH_TEXTS = {
  colorMaskMissing: '请导入模特展示原图并涂抹需换色的产品区域。',
  colorMissing: '请至少添加一个配色。',
  variantMaskMissing: '请导入模特展示原图并涂抹需替换的产品区域。',
  variantImageMissing: '请至少选择一张产品图片。',
  videoMissing: '请先选择视频文件。',
  referenceMissing: '请选择替换商品主图。',
} as const

const COLOR_TEMPLATE = '{baseName}_color_{colorSuffix}'
const VARIANT_TEMPLATE = '{baseName}_variant_replaced'
const MAX_REFERENCE_IMAGES = 4

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

function isFolderChoice(outputDir: string): boolean {
  return outputDir !== '' && outputDir !== '0' && outputDir !== '1'
}

export interface NamedItem {
  sourcePath: string
  colorSuffix?: string
}

// The custom_base_name of every item: the person's own name for a single
// item, else the template over the source's stem, made free in the chosen
// folder or unique within the submission.
export async function itemBaseNames(
  items: NamedItem[],
  template: string,
  customBaseName: string,
  outputDirValue: unknown,
): Promise<string[]> {
  if (items.length === 1 && customBaseName.trim() !== '') return [safeNameComponent(customBaseName.trim())]
  const outputDir = typeof outputDirValue === 'string' ? outputDirValue.trim() : '0'
  const taken = new Set<string>()
  const names: string[] = []
  for (const item of items) {
    const stem = stemOf(item.sourcePath).trim()
    const base = stem === '' ? 'output' : stem
    const name = safeNameComponent(
      template.replace('{baseName}', base).replace('{colorSuffix}', item.colorSuffix ?? ''),
    )
    if (isFolderChoice(outputDir)) {
      const extension = extensionOf(item.sourcePath) || 'png'
      const free = await resolveIncrementalFilePath(joinPath(outputDir, `${name}.${extension}`))
      names.push(stemOf(free))
      continue
    }
    let unique = name
    for (let counter = 2; taken.has(unique); counter += 1) unique = `${name}_${counter}`
    taken.add(unique)
    names.push(unique)
  }
  return names
}

export interface Creation {
  productType: string
  inputs: TaskInput[]
  accessToken: string | null
}

// One input is one task; more are one group, whose root stands for them.
export async function createFromInputs({ productType, inputs, accessToken }: Creation): Promise<Task> {
  if (inputs.length === 1) return createTask(productType, inputs[0], accessToken)
  const group = await createTaskGroup(productType, inputs, accessToken)
  return group.root
}

function templateOf(definition: ProductDefinition, fallback: string): string {
  const own = text(definition.outputPolicy?.fileNameTemplate)
  return own === '' ? fallback : own
}

function completeMask(value: unknown, missingText: string): BrushMaskValue {
  const mask = parseBrushMaskValue(value)
  if (!mask || mask.maskImage === '') throw missingText
  return mask
}

async function brushEditShared(built: TaskInput, mask: BrushMaskValue): Promise<TaskInput> {
  const assets = await prepareBrushEditSquareAssets(mask.sourceImage, mask.maskImage, folderOf(mask.sourceImage))
  return {
    model_display: JSON.stringify({ sourceImage: mask.sourceImage, maskImage: mask.maskImage }),
    color_palette: built.color_palette,
    model_key: built.model_key,
    output_dir: built.output_dir,
    extra_prompt: typeof built.extra_prompt === 'string' ? built.extra_prompt : '',
    image: assets.paddedImagePath,
    reference_image: assets.paddedMaskPath,
    source_image: mask.sourceImage,
    model_display_image: mask.sourceImage,
    model_display_mask: mask.maskImage,
    square_pad: squarePadInput(assets.squarePad),
  }
}

export async function colorReplaceInputs(definition: ProductDefinition, built: TaskInput): Promise<TaskInput[]> {
  const mask = completeMask(built.model_display, BATCH_TEXTS.colorMaskMissing)
  const colours = parseColorPalette(built.color_palette)
  if (colours.length === 0) throw BATCH_TEXTS.colorMissing
  const shared = await brushEditShared(built, mask)
  const items = colours.map((colour) => ({ sourcePath: mask.sourceImage, colorSuffix: colour.slice(1).toUpperCase() }))
  const names = await itemBaseNames(items, templateOf(definition, COLOR_TEMPLATE), text(built.custom_base_name), built.output_dir)
  return colours.map((colour, index) => ({ ...shared, target_color: colour, custom_base_name: names[index] }))
}

export async function variantReplaceInputs(definition: ProductDefinition, built: TaskInput): Promise<TaskInput[]> {
  const mask = completeMask(built.model_display, BATCH_TEXTS.variantMaskMissing)
  const split = batchSplitOf(definition, built)
  const images = split && split.paths.length > 0 ? split.paths : pathsOf(built.product_image)
  if (images.length === 0) throw BATCH_TEXTS.variantImageMissing
  const shared = await brushEditShared(built, mask)
  const names = await itemBaseNames(
    images.map((path) => ({ sourcePath: path })),
    templateOf(definition, VARIANT_TEMPLATE),
    text(built.custom_base_name),
    built.output_dir,
  )
  return images.map((path, index) => ({
    ...shared,
    replacement_image: path,
    product_image: path,
    custom_base_name: names[index],
  }))
}

async function removeAll(paths: string[]): Promise<void> {
  for (const path of paths) await removeFileIfExists(path).catch(() => undefined)
}

// Frame strips are made one video after another; whatever goes wrong, the
// strips of this submission are removed again before the failure is told.
export async function createVideoPreAnalysis(definition: ProductDefinition, built: TaskInput, accessToken: string | null): Promise<Task> {
  const split = batchSplitOf(definition, built)
  const policy = definition.batchPolicy
  const sourceKey = text(policy?.sourceField) || text(policy?.inputField) || 'image'
  const videos = split && split.paths.length > 0 ? split.paths : pathsOf(built[sourceKey])
  if (videos.length === 0) throw BATCH_TEXTS.videoMissing
  const references = [text(built.reference_image), ...pathsOf(built.extra_product_images)]
    .filter((path) => path !== '')
    .slice(0, MAX_REFERENCE_IMAGES)
  if (references.length === 0) throw BATCH_TEXTS.referenceMissing
  const composites: string[] = []
  try {
    for (const video of videos) {
      const strip = await buildVideoFrameStripPng(video, text(built.output_dir))
      composites.push(strip.compositeAbsolutePath)
    }
    const inputs = composites.map((composite) => ({
      ...built,
      image: composite,
      reference_images: references,
      image_ratio: '9:16',
      __composite_staging_path: composite,
    }))
    if (inputs.length === 0) throw new Error(translate('task.dialog.noValidVideoPath'))
    return await createFromInputs({ productType: definition.productType, inputs, accessToken })
  } catch (failure) {
    await removeAll(composites)
    throw failure
  }
}

export function perFileInputs(definition: ProductDefinition, built: TaskInput): TaskInput[] {
  const split = batchSplitOf(definition, built)
  if (!split || split.paths.length === 0) return [built]
  return split.paths.map((path) => {
    const input: TaskInput = { ...built, [split.inputField]: path }
    if (split.sourceField !== split.inputField) delete input[split.sourceField]
    return input
  })
}

// Creates the task or tasks of a submission; resolves to the created task or
// the group's root.
export async function createSubmission(definition: ProductDefinition, built: TaskInput, sessionToken: string | null): Promise<Task> {
  const productType = definition.productType
  const accessToken = definition.executionMode === 'cloud' ? sessionToken : null
  if (productType === BATCH_COLOR_REPLACE) {
    const inputs = await colorReplaceInputs(definition, built)
    if (inputs.length === 0) throw new Error(translate('task.dialog.addAtLeastOneColor'))
    return createFromInputs({ productType, inputs, accessToken: sessionToken })
  }
  if (productType === BATCH_VARIANT_REPLACE) {
    const inputs = await variantReplaceInputs(definition, built)
    if (inputs.length === 0) throw new Error(translate('task.dialog.selectAtLeastOneImage'))
    return createFromInputs({ productType, inputs, accessToken: sessionToken })
  }
  if (productType === VIDEO_PRE_ANALYSIS) return createVideoPreAnalysis(definition, built, accessToken)
  return createFromInputs({ productType, inputs: perFileInputs(definition, built), accessToken })
}
