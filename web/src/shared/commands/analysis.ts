import { call } from './bridge'
import { languageDisplayName } from '../i18n/languages'
import type { PlanCandidate, PromptResult } from './types'

export const analyzeProductImage = (accessToken: string, imagePath: string, generationLanguage?: string) =>
  call<{ productName: string; sellingPoints: string }>('analyze_product_image', {
    payload: { accessToken, imagePath, generationLanguage },
  })

export interface PlanRequest {
  accessToken: string
  platform: string
  productName: string
  sellingPoints: string
  productImagePath: string
  candidates: PlanCandidate[]
  planCount?: number
}

// Sent only for a finite count: floored and kept within 1..50.
export function planCountOf(count: number | undefined): number | undefined {
  if (typeof count !== 'number' || !Number.isFinite(count)) return undefined
  return Math.min(50, Math.max(1, Math.floor(count)))
}

function planPayload(request: PlanRequest) {
  return {
    accessToken: request.accessToken,
    platform: request.platform,
    productName: request.productName,
    sellingPoints: request.sellingPoints,
    productImagePath: request.productImagePath,
    candidates: request.candidates,
    planCount: planCountOf(request.planCount),
    promptLanguage: languageDisplayName(),
  }
}

export const planMainImageTypes = (request: PlanRequest) =>
  call<{ values: string[] }>('plan_main_image_types', { payload: planPayload(request) })
export const planDetailImageScreens = (request: PlanRequest) =>
  call<{ values: string[] }>('plan_detail_image_screens', { payload: planPayload(request) })
export const planAmazonAPlusModules = (request: PlanRequest) =>
  call<{ values: string[] }>('plan_amazon_a_plus_modules', { payload: planPayload(request) })

export interface ProductSetPromptsRequest {
  accessToken: string
  platform: string
  productName: string
  sellingPoints: string
  productImagePath: string
  extraProductImagePaths?: string[]
  referenceImagePaths?: string[]
  mainImageTypes: string[]
  detailImageTypes: string[]
  detailStructuredLayout?: boolean
  amazonAPlusModuleRules?: boolean
  marketingContentTypeRules?: boolean
  marketingAdPlatformTypeRules?: boolean
  generationLanguage?: string
}

export const generateProductSetPrompts = (request: ProductSetPromptsRequest) =>
  call<{
    mainPrompts: Record<string, string>
    detailPrompt: string
    detailUnifiedDesign: string
    detailScreenPrompts: string[]
  }>('generate_product_set_prompts', {
    payload: {
      ...request,
      extraProductImagePaths: request.extraProductImagePaths ?? [],
      referenceImagePaths: request.referenceImagePaths ?? [],
      promptLanguage: languageDisplayName(),
    },
  })

export interface DetailScreenPromptRequest {
  accessToken: string
  platform: string
  productName: string
  sellingPoints: string
  productImagePath: string
  extraProductImagePaths?: string[]
  referenceImagePaths?: string[]
  unifiedDesignSnapshot: string
  targetScreenIndex: number
  screenOrder: string[]
  screenPrompts: string[]
  generationLanguage?: string
}

export const generateDetailScreenPrompt = (request: DetailScreenPromptRequest) =>
  call<{ screenIndex: number; screenPrompt: string }>('generate_detail_screen_prompt', {
    payload: {
      ...request,
      extraProductImagePaths: request.extraProductImagePaths ?? [],
      referenceImagePaths: request.referenceImagePaths ?? [],
      promptLanguage: languageDisplayName(),
    },
  })

export const generateProductScenePrompt = (accessToken: string, baseImagePath: string, sceneImagePath: string) =>
  call<PromptResult>('generate_product_scene_prompt', {
    payload: { accessToken, baseImagePath, sceneImagePath, promptLanguage: languageDisplayName() },
  })

export interface MainProductVideoScriptRequest {
  accessToken: string
  baseImagePath: string
  firstFrameImagePath?: string | null
  extraProductImagePaths: string[]
  compositionModules: string[]
  durationSeconds: number
  generationLanguage: string
  narrationEnabled: boolean
  subtitlesEnabled: boolean
  productName: string
  sellingPoints: string
}

export const generateMainProductVideoScript = (request: MainProductVideoScriptRequest) => {
  const firstFrame = request.firstFrameImagePath?.trim()
  return call<PromptResult>('generate_main_product_video_script', {
    payload: { ...request, firstFrameImagePath: firstFrame ? firstFrame : null, promptLanguage: languageDisplayName() },
  })
}

// A finite duration of at least 2 s, at most 15 s; otherwise 5 s (not rounded).
export function storyboardDuration(seconds: number | undefined): number {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 2) return 5
  return Math.min(15, seconds)
}

export async function generateVideoProductReplaceStoryboardScript(
  accessToken: string,
  referenceVideoPath: string,
  durationSeconds: number | undefined,
  replaceSubjectName: string,
) {
  const subject = replaceSubjectName.trim()
  if (subject === '') throw '请填写被替换商品主体名称。'
  return call<PromptResult>('generate_video_product_replace_storyboard_script', {
    payload: { accessToken, referenceVideoPath, durationSeconds: storyboardDuration(durationSeconds), replaceSubjectName: subject },
  })
}

// Rounded to whole seconds; at least 4, at most 15; otherwise 5.
export function viralReplicaDuration(seconds: number | undefined): number {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return 5
  const rounded = Math.round(seconds)
  return rounded >= 4 ? Math.min(15, rounded) : 5
}

export interface ViralReplicaRequest {
  accessToken: string
  referenceVideoPath: string
  baseImagePath: string
  extraProductImagePaths: string[]
  characterImagePath?: string | null
  durationSeconds?: number
  productName?: string
  sellingPoints?: string
}

export const generateViralVideoReplicaStoryboardPrompt = (request: ViralReplicaRequest) =>
  call<PromptResult>('generate_viral_video_replica_storyboard_prompt', {
    payload: {
      accessToken: request.accessToken,
      referenceVideoPath: request.referenceVideoPath,
      baseImagePath: request.baseImagePath,
      extraProductImagePaths: request.extraProductImagePaths,
      characterImagePath: request.characterImagePath ?? null,
      durationSeconds: viralReplicaDuration(request.durationSeconds),
      productName: (request.productName ?? '').trim(),
      sellingPoints: (request.sellingPoints ?? '').trim(),
      promptLanguage: languageDisplayName(),
    },
  })

export interface SpokenCommerceRequest {
  accessToken: string
  baseImagePath: string
  extraProductImagePaths: string[]
  productName: string
  sellingPoints: string
  generationLanguage: string
  durationSeconds: number
  resolution: string
  ratio: string
  hostGenderLabel: string
  hostSkinLabel: string
  hostAgeLabel: string
  hostRaceLabel: string
}

export const generateSpokenCommerceVideoPrompt = (request: SpokenCommerceRequest) =>
  call<PromptResult>('generate_spoken_commerce_video_prompt', {
    payload: { ...request, promptLanguage: languageDisplayName() },
  })

export interface EcomModelDisplayRequest {
  accessToken: string
  baseImagePath: string
  referenceImagePath: string
  sceneImagePath?: string | null
  productName: string
  sellingPoints: string
}

export const generateEcomModelDisplayPrompt = (request: EcomModelDisplayRequest) =>
  call<PromptResult>('generate_ecom_model_display_prompt', {
    payload: { ...request, sceneImagePath: request.sceneImagePath ?? null, promptLanguage: languageDisplayName() },
  })

export interface SellingPointConversionRequest {
  accessToken: string
  baseImagePath: string
  extraProductImagePaths?: string[]
  platformId: string
  generationLanguage: string
  aspectRatio: string
  productName: string
  targetSellingPoint: string
}

export const generateSellingPointConversionPrompt = (request: SellingPointConversionRequest) =>
  call<PromptResult>('generate_selling_point_conversion_prompt', {
    payload: {
      ...request,
      extraProductImagePaths: request.extraProductImagePaths ?? [],
      promptLanguage: languageDisplayName(),
    },
  })
