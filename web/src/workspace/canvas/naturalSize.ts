// The pixel size of an item's source file, measured apart from what the
// canvas draws (a cover or a crop has its own size).

import { isVideoPath } from '../../shared/workspaceSnapshot/document'
import type { Size } from './scene/geometry'

export const NATURAL_SIZE_LIMIT_MS = 6_000

// Resolves to null when the file cannot be read or does not answer in time.
export function measureNaturalSize(address: string, sourcePath: string, limitMs = NATURAL_SIZE_LIMIT_MS): Promise<Size | null> {
  return new Promise((resolve) => {
    let done = false
    const video = isVideoPath(sourcePath)
    const element = video ? document.createElement('video') : new Image()
    const finish = (size: Size | null) => {
      if (done) return
      done = true
      clearTimeout(timer)
      element.onerror = null
      if (element instanceof HTMLVideoElement) {
        element.onloadedmetadata = null
        element.removeAttribute('src')
        element.load()
      } else {
        element.onload = null
        element.src = ''
      }
      resolve(size && size.width > 0 && size.height > 0 ? size : null)
    }
    const timer = setTimeout(() => finish(null), limitMs)
    element.onerror = () => finish(null)
    if (element instanceof HTMLVideoElement) {
      element.muted = true
      element.preload = 'metadata'
      element.onloadedmetadata = () => finish({ width: element.videoWidth, height: element.videoHeight })
    } else {
      element.onload = () => finish({ width: element.naturalWidth, height: element.naturalHeight })
    }
    element.src = address
  })
}
