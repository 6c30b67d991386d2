// What the same-style dialogs take. The asset library and the inspiration
// view open them with a reference; the product workspace adds its context so
// that created tasks land on its canvas instead of the home page.
import type { AuthSession } from '../../shared/cloud/session'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'

// An asset record, or an inspiration item converted to the same shape.
// `filePath` is a local path, or an http(s) address for inspirations.
export interface SameStyleReference {
  id: string
  name: string
  mediaType: string
  filePath: string
  reusePrompt?: string | null
  promptStatus?: string
  createdAt?: number
  updatedAt?: number
}

// An image set of the inspiration catalog: lists inside the texts are
// separated by "@@".
export interface SameStyleImageSet {
  name: string
  mediaUrl: string
  presetPrompt?: string
  presetConfig?: string
}

export interface SameStyleCreatedChild {
  taskId: string
  typeLabel: string
}

export interface SameStyleTasksCreated {
  rootTaskId: string
  children: SameStyleCreatedChild[]
  placeholderFrame?: unknown
}

// Fixes the product image and the output folder (their fields are hidden)
// and takes the created tasks.
export interface SameStyleWorkspaceContext {
  productImagePath: string
  outputDir: string
  onTasksCreated: (created: SameStyleTasksCreated) => void
  getPlaceholderFrame?: () => unknown
}

export type SameStyleSession = Pick<AuthSession, 'accessToken' | 'pointsBalance'>

interface SameStyleDialogBase {
  open: boolean
  onOpenChange: (open: boolean) => void
  // The catalog's product; absent until the catalog has it.
  definition: ProductDefinition | undefined
  session: SameStyleSession
  pointsRules: ProductPointsRuleRow[]
  workspaceContext?: SameStyleWorkspaceContext
  // The created task's id, or the group root's; not called inside a workspace.
  onTaskCreated?: (taskId: string) => void
}

export interface SameStyleDialogProps extends SameStyleDialogBase {
  reference: SameStyleReference | null
  // An inspiration's preset configuration: a JSON object text.
  presetConfig?: string
}

export interface ImageSetSameStyleDialogProps extends SameStyleDialogBase {
  item: SameStyleImageSet | null
}

export const IMAGE_SAME_STYLE = 'cloud.image_same_style'
export const VIDEO_SAME_STYLE = 'cloud.video_same_style'
