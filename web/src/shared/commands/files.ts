import { call } from './bridge'
import type { BrushEditSquareAssets, VideoFrameStrip, VideoSegment, WorkspacePpocrResult } from './types'

export const openDirectory = async (directoryPath: string): Promise<void> => {
  await call('open_directory', { payload: { directoryPath } })
}
export const revealPathInFileManager = async (filePath: string): Promise<void> => {
  await call('reveal_path_in_file_manager', { payload: { filePath } })
}
export const openExternalUrlCommand = async (url: string): Promise<void> => {
  await call('open_external_url', { payload: { url } })
}
export const saveBinaryFile = async (filePath: string, bytes: number[]): Promise<void> => {
  await call('save_binary_file', { payload: { filePath, bytes } })
}
// Writes a text as its UTF-8 bytes.
export const saveTextFile = (filePath: string, text: string) =>
  saveBinaryFile(filePath, Array.from(new TextEncoder().encode(text)))
export const removeFileIfExists = async (filePath: string): Promise<void> => {
  await call('remove_file_if_exists', { payload: { filePath } })
}
export const resolveIncrementalFilePath = (desiredPath: string) =>
  call<string>('resolve_incremental_file_path', { payload: { desiredPath } })
export const cropImageFile = async (
  sourcePath: string,
  outputPath: string,
  x: number,
  y: number,
  width: number,
  height: number,
): Promise<void> => {
  await call('crop_image_file', { payload: { sourcePath, outputPath, x, y, width, height } })
}
// The path actually written; the caller's own path when the answer is empty.
export const mergeImageFilesVertical = async (sourcePaths: string[], outputPath: string, targetWidth: number) => {
  const written = await call<string | null>('merge_image_files_vertical', {
    payload: { sourcePaths, outputPath, targetWidth },
  })
  return written ? written : outputPath
}
export const prepareBrushEditSquareAssets = (sourceImagePath: string, maskPath: string, outputDir: string) =>
  call<BrushEditSquareAssets>('prepare_brush_edit_square_assets', { payload: { sourceImagePath, maskPath, outputDir } })
export const downloadInspirationMedia = (url: string, suggestedName: string) =>
  call<string>('download_inspiration_media', { payload: { url, suggestedName } })
export const buildVideoFrameStripPng = async (sourceVideoPath: string, outputDirRaw: string): Promise<VideoFrameStrip> => {
  const strip = await call<VideoFrameStrip>('build_video_frame_strip_png', { payload: { sourceVideoPath, outputDirRaw } })
  return {
    compositeAbsolutePath: strip.compositeAbsolutePath,
    durationSec: strip.durationSec,
    cellWidth: strip.cellWidth,
    cellHeight: strip.cellHeight,
    gridCols: strip.gridCols,
  }
}
export const splitVideoInto15sSegments = (sourcePath: string, outputDir: string, segmentNameTemplate: string) =>
  call<VideoSegment[]>('split_video_into_15s_segments', { payload: { sourcePath, outputDir, segmentNameTemplate } })
export const runWorkspacePpocr = (imagePath: string) =>
  call<WorkspacePpocrResult>('run_workspace_ppocr', { payload: { imagePath } })
export const runWorkspacePpocrCloud = (imagePath: string, accessToken: string) =>
  call<WorkspacePpocrResult>('run_workspace_ppocr_cloud', { payload: { imagePath, accessToken } })
