// Which of the workspace's generation dialogs are open, and what each was
// opened with. A toolbar entry opens a dialog as it is; the canvas's item
// menu opens it with the item: a picture becomes the dialog's product image,
// a video its initial (reference) video. Closing forgets what it was opened
// with, so the next opening starts clean.
import type { LibraryProduct, ProductPointsRuleRow } from '../shared/commands/types'
import type { CanvasFeatureRequest } from './canvas/ContextMenu'
import type { WorkspaceCanvasProps } from './canvas/WorkspaceCanvas'
import type { Rect } from './canvas/scene/geometry'
import type { WorkspaceDefinitions, WorkspaceProductType } from './featureDefinitions'

// Each name is also the dialog's label key under productWorkspace.features.
export const FEATURE_DIALOGS = [
  'mainImage',
  'sellingPointConversion',
  'detailImage',
  'amazonAPlus',
  'modelDisplay',
  'sceneImage',
  'marketingContent',
  'marketingAdPlatform',
  'mainProductVideo',
  'spokenCommerceVideo',
  'viralVideoReplica',
  'videoProductReplace',
  'videoProductPreciseReplace',
] as const

export type FeatureDialog = (typeof FEATURE_DIALOGS)[number]

export const featureLabelKey = (dialog: FeatureDialog) => `productWorkspace.features.${dialog}`

// The catalog products a dialog cannot work without.
export const FEATURE_DIALOG_PRODUCT_TYPES: Record<FeatureDialog, readonly WorkspaceProductType[]> = {
  mainImage: ['cloud.product_set_image'],
  sellingPointConversion: ['cloud.selling_point_conversion_image'],
  detailImage: ['cloud.product_detail_image'],
  amazonAPlus: ['cloud.amazon_a_plus_image'],
  modelDisplay: ['cloud.ecom_model_display_image'],
  sceneImage: ['cloud.product_scene_image'],
  marketingContent: ['cloud.marketing_ad_image_generate'],
  marketingAdPlatform: ['cloud.marketing_ad_image_generate'],
  mainProductVideo: ['cloud.product_image_video'],
  spokenCommerceVideo: ['cloud.spoken_commerce_video'],
  viralVideoReplica: ['cloud.video_script_storyboard', 'cloud.storyboard_to_video'],
  videoProductReplace: ['cloud.video_product_replace'],
  videoProductPreciseReplace: ['cloud.video_product_replace_pre_analysis', 'cloud.video_product_replace_precise_analysis'],
}

// What a dialog was opened with: at most one of the two.
export interface FeaturePreset {
  // A canvas picture, used instead of the product's base image.
  baseImagePathOverride?: string
  // A canvas video: the video to work on (the reference video of a replica).
  initialVideoPath?: string
}

export interface FeatureDialogState {
  open: boolean
  preset: FeaturePreset | null
}

export type FeatureDialogsState = Readonly<Record<FeatureDialog, FeatureDialogState>>

const CLOSED: FeatureDialogState = { open: false, preset: null }

export function closedFeatureDialogs(): FeatureDialogsState {
  const state = {} as Record<FeatureDialog, FeatureDialogState>
  for (const dialog of FEATURE_DIALOGS) state[dialog] = CLOSED
  return state
}

export function openFeatureDialog(state: FeatureDialogsState, dialog: FeatureDialog, preset: FeaturePreset | null = null): FeatureDialogsState {
  return { ...state, [dialog]: { open: true, preset } }
}

export function closeFeatureDialog(state: FeatureDialogsState, dialog: FeatureDialog): FeatureDialogsState {
  const current = state[dialog]
  return current.open || current.preset !== null ? { ...state, [dialog]: CLOSED } : state
}

// The dialog each item-menu entry opens, and how the item's path presets it.
export const CANVAS_REQUEST_DIALOGS: Record<CanvasFeatureRequest, { dialog: FeatureDialog; itemKind: 'image' | 'video' }> = {
  onRequestGenerateMainImage: { dialog: 'mainImage', itemKind: 'image' },
  onRequestGenerateSellingPointConversionImage: { dialog: 'sellingPointConversion', itemKind: 'image' },
  onRequestGenerateDetailImage: { dialog: 'detailImage', itemKind: 'image' },
  onRequestGenerateAmazonAPlusImage: { dialog: 'amazonAPlus', itemKind: 'image' },
  onRequestGenerateModelDisplayImage: { dialog: 'modelDisplay', itemKind: 'image' },
  onRequestGenerateSceneImage: { dialog: 'sceneImage', itemKind: 'image' },
  onRequestGenerateMainProductVideo: { dialog: 'mainProductVideo', itemKind: 'image' },
  onRequestSpokenCommerceVideo: { dialog: 'spokenCommerceVideo', itemKind: 'image' },
  onRequestViralVideoReplica: { dialog: 'viralVideoReplica', itemKind: 'image' },
  onRequestViralVideoReplicaFromVideo: { dialog: 'viralVideoReplica', itemKind: 'video' },
  onRequestVideoProductReplaceFromImage: { dialog: 'videoProductReplace', itemKind: 'image' },
  onRequestVideoProductReplaceFromVideo: { dialog: 'videoProductReplace', itemKind: 'video' },
  onRequestVideoProductPreciseReplaceFromImage: { dialog: 'videoProductPreciseReplace', itemKind: 'image' },
  onRequestVideoProductPreciseReplaceFromVideo: { dialog: 'videoProductPreciseReplace', itemKind: 'video' },
}

export function presetOfItem(itemKind: 'image' | 'video', path: string): FeaturePreset {
  return itemKind === 'image' ? { baseImagePathOverride: path } : { initialVideoPath: path }
}

// The toolbar's three generation menus, their entries in order.
export const GENERATION_MENUS = [
  {
    id: 'images',
    labelKey: 'productWorkspace.toolbar.generateImagesMenu',
    titleKey: 'productWorkspace.toolbar.generateImages',
    entries: ['mainImage', 'sellingPointConversion', 'detailImage', 'amazonAPlus', 'modelDisplay', 'sceneImage'],
  },
  {
    id: 'videos',
    labelKey: 'productWorkspace.toolbar.generateVideosMenu',
    titleKey: 'productWorkspace.toolbar.generateVideos',
    entries: ['mainProductVideo', 'spokenCommerceVideo', 'viralVideoReplica', 'videoProductReplace', 'videoProductPreciseReplace'],
  },
  {
    id: 'marketing',
    labelKey: 'productWorkspace.toolbar.marketingMenu',
    titleKey: 'productWorkspace.toolbar.marketingAssets',
    entries: ['marketingContent', 'marketingAdPlatform'],
  },
] as const satisfies readonly { id: string; labelKey: string; titleKey: string; entries: readonly FeatureDialog[] }[]

// Tasks a dialog, a canvas tool or the inspiration catalog created: one
// card per child goes where the frame says (the grid without one).
export interface WorkspaceTasksCreated {
  rootTaskId: string
  children: readonly { taskId: string; typeLabel: string }[]
  placeholderFrame?: unknown
}

// What the page hands every generation dialog.
export interface FeatureDialogProps {
  open: boolean
  // Closing forgets the preset.
  onOpenChange: (open: boolean) => void
  product: LibraryProduct
  baseImagePathOverride: string | null
  initialVideoPath: string | null
  session: WorkspaceCanvasProps['session']
  // Every workspace definition; the dialog reads its own (see
  // FEATURE_DIALOG_PRODUCT_TYPES), null while the catalog lacks it.
  definitions: WorkspaceDefinitions
  pointsRules: ProductPointsRuleRow[]
  onTasksCreated: (created: WorkspaceTasksCreated) => void
  // Where cards for a video task go: the selected canvas item.
  getPlaceholderFrame: () => Rect | null
}
