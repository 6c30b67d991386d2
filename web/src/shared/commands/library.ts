import { call } from './bridge'
import type {
  AssetLibraryItem,
  AssetTagAssignment,
  GeneratedLibraryItem,
  LibraryProduct,
  LibraryTag,
  ProductTagAssignment,
} from './types'

// Product library and tags.
export const createProductWithBaseImage = (name: string, sellingPoints: string, imagePath: string) =>
  call<LibraryProduct>('create_product_with_base_image', { payload: { name, sellingPoints, imagePath } })
export const listLibraryProducts = () => call<LibraryProduct[]>('list_library_products')
export const getLibraryProduct = (id: string) => call<LibraryProduct | null>('get_library_product', { payload: { id } })
export const deleteLibraryProduct = async (id: string, removeProductDir = false): Promise<void> => {
  await call('delete_library_product', { payload: { id, removeProductDir } })
}
export const renameLibraryProduct = (id: string, name: string) =>
  call<LibraryProduct>('rename_library_product', { payload: { id, name } })
export const updateLibraryProductSellingPoints = (id: string, sellingPoints: string) =>
  call<LibraryProduct>('update_library_product_selling_points', { payload: { id, sellingPoints } })
export const setLibraryProductBaseImage = (id: string, selectedImagePath: string) =>
  call<{ product: LibraryProduct; snapshotJson: string | null }>('set_library_product_base_image', {
    payload: { id, selectedImagePath },
  })
export const listProductTags = () => call<LibraryTag[]>('list_product_tags')
export const createProductTag = (name: string) => call<LibraryTag>('create_product_tag', { payload: { name } })
export const deleteProductTag = async (id: string): Promise<void> => {
  await call('delete_product_tag', { payload: { id } })
}
export const listProductTagAssignments = () => call<ProductTagAssignment[]>('list_product_tag_assignments')
export const setProductTags = async (productId: string, tagIds: string[]): Promise<void> => {
  await call('set_product_tags', { payload: { productId, tagIds } })
}

// Model and scene libraries.
export const listModelLibraryItems = () => call<GeneratedLibraryItem[]>('list_model_library_items')
export const listSceneLibraryItems = () => call<GeneratedLibraryItem[]>('list_scene_library_items')
export const createModelLibraryItem = async (formInput: Record<string, unknown>, accessToken: string) => {
  await call('create_model_library_item', { payload: { formInput, accessToken } })
}
export const createSceneLibraryItem = async (formInput: Record<string, unknown>, accessToken: string) => {
  await call('create_scene_library_item', { payload: { formInput, accessToken } })
}
export const regenerateModelLibraryItem = async (id: string, formInput: Record<string, unknown>, accessToken: string) => {
  await call('regenerate_model_library_item', { payload: { id, formInput, accessToken } })
}
export const regenerateSceneLibraryItem = async (id: string, formInput: Record<string, unknown>, accessToken: string) => {
  await call('regenerate_scene_library_item', { payload: { id, formInput, accessToken } })
}
export const deleteModelLibraryItem = async (id: string): Promise<void> => {
  await call('delete_model_library_item', { payload: { id } })
}
export const deleteSceneLibraryItem = async (id: string): Promise<void> => {
  await call('delete_scene_library_item', { payload: { id } })
}
export const importSceneLibraryItem = async (sceneName: string, sourceImagePath: string): Promise<void> => {
  await call('import_scene_library_item', { payload: { sceneName, sourceImagePath } })
}

// The date folder of a new asset: the day in Shanghai time as eight digits.
export function assetDateFolder(now: Date = new Date()): string {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: 'Asia/Shanghai',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(now)
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? ''
  return `${part('year')}${part('month')}${part('day')}`
}

// Asset library.
export const createAssetLibraryItem = async (
  accessToken: string,
  name: string,
  sourcePath: string,
  promptLanguage: string,
  now: Date = new Date(),
): Promise<void> => {
  await call('create_asset_library_item', {
    payload: { accessToken, name, sourcePath, dateFolder: assetDateFolder(now), promptLanguage },
  })
}
export const listAssetLibraryItems = () => call<AssetLibraryItem[]>('list_asset_library_items')
export const deleteAssetLibraryItem = async (id: string, removeFile = false): Promise<void> => {
  await call('delete_asset_library_item', { payload: { id, removeFile } })
}
export const listAssetLibraryTags = () => call<LibraryTag[]>('list_asset_library_tags')
export const listAssetLibraryTagAssignments = () => call<AssetTagAssignment[]>('list_asset_library_tag_assignments')
export const createAssetLibraryTag = (name: string) => call<LibraryTag>('create_asset_library_tag', { payload: { name } })
export const deleteAssetLibraryTag = async (id: string): Promise<void> => {
  await call('delete_asset_library_tag', { payload: { id } })
}
export const setAssetLibraryTags = async (assetId: string, tagIds: string[]): Promise<void> => {
  await call('set_asset_library_tags', { payload: { assetId, tagIds } })
}
export const extractAssetLibraryVideoPoster = (videoPath: string) =>
  call<string>('extract_asset_library_video_poster', { payload: { videoPath } })

// Workspace snapshots.
export const getProductWorkspaceSnapshot = (productId: string) =>
  call<string | null>('get_product_workspace_snapshot', { payload: { productId } })
// With an expected text the save stores only when the stored text still
// equals it (nothing stored counts as ""), and otherwise fails with
// WORKSPACE_SNAPSHOT_CHANGED and stores nothing.
export const saveProductWorkspaceSnapshot = async (
  productId: string,
  snapshotJson: string,
  expectedSnapshotJson?: string,
): Promise<void> => {
  await call('save_product_workspace_snapshot', { payload: { productId, snapshotJson, expectedSnapshotJson } })
}
export const WORKSPACE_SNAPSHOT_CHANGED = 'app_state_workspace_snapshot_changed'
export const isWorkspaceSnapshotChanged = (failure: unknown) =>
  typeof failure === 'string' && failure.trim() === WORKSPACE_SNAPSHOT_CHANGED
