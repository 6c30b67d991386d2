// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { canvasMenuEntries, type CanvasMenuEntry, type CanvasMenuTarget } from './ContextMenu'

const generateImages: CanvasMenuEntry = {
  submenu: 'generateImagesMenu',
  actions: [
    'onRequestGenerateMainImage',
    'onRequestGenerateSellingPointConversionImage',
    'onRequestGenerateDetailImage',
    'onRequestGenerateAmazonAPlusImage',
    'onRequestGenerateModelDisplayImage',
    'onRequestGenerateSceneImage',
  ],
}
const generateVideos: CanvasMenuEntry = {
  submenu: 'generateVideosMenu',
  actions: [
    'onRequestGenerateMainProductVideo',
    'onRequestSpokenCommerceVideo',
    'onRequestViralVideoReplica',
    'onRequestVideoProductReplaceFromImage',
    'onRequestVideoProductPreciseReplaceFromImage',
  ],
}

describe("the canvas item menu's entries", () => {
  it.each<[string, CanvasMenuTarget, CanvasMenuEntry[]]>([
    ['nothing selected', { count: 0, kind: 'image' }, []],
    [
      'one picture: both generate submenus, then its file entries',
      { count: 1, kind: 'image', allImages: true },
      [generateImages, generateVideos, 'originalSize', 'openDirectory', 'setBaseImage', 'delete'],
    ],
    [
      'one video: split and the video features from the video, no base image',
      { count: 1, kind: 'video' },
      [
        'split15s',
        'onRequestViralVideoReplicaFromVideo',
        'onRequestVideoProductReplaceFromVideo',
        'onRequestVideoProductPreciseReplaceFromVideo',
        'originalSize',
        'openDirectory',
        'delete',
      ],
    ],
    ['a running card: nothing at all', { count: 1, kind: 'pending' }, []],
    ['a failed card: regenerate, then delete', { count: 1, kind: 'failed' }, ['regenerate', 'delete']],
    ['several pictures: merge, then delete', { count: 3, kind: 'image', allImages: true }, ['mergeImages', 'delete']],
    ['pictures with a video: no merge', { count: 2, kind: 'image', allImages: false }, ['delete']],
    ['pictures with a card: no merge', { count: 2, kind: 'failed', allImages: false }, ['delete']],
  ])('%s', (_case, target, entries) => {
    expect(canvasMenuEntries(target)).toEqual(entries)
  })
})
