// Which files the canvas takes, by their name's extension.

import { snapshotFileName } from '../../../shared/workspaceSnapshot/document'

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'avif'] as const
export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'webm', 'm4v'] as const

export function importKind(path: string): 'image' | 'video' | null {
  const name = snapshotFileName(path)
  const dot = name.lastIndexOf('.')
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  if ((IMAGE_EXTENSIONS as readonly string[]).includes(extension)) return 'image'
  if ((VIDEO_EXTENSIONS as readonly string[]).includes(extension)) return 'video'
  return null
}
