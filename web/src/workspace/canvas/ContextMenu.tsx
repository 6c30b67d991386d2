import * as RadixMenu from '@radix-ui/react-context-menu'
import { ChevronRight, Loader2 } from 'lucide-react'
import { useEffect, useState, type MouseEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

// The feature dialogs the item menu opens with the item's path; the page
// owns the dialogs.
export const CANVAS_FEATURE_REQUESTS = [
  'onRequestGenerateMainImage',
  'onRequestGenerateSellingPointConversionImage',
  'onRequestGenerateDetailImage',
  'onRequestGenerateAmazonAPlusImage',
  'onRequestGenerateModelDisplayImage',
  'onRequestGenerateSceneImage',
  'onRequestGenerateMainProductVideo',
  'onRequestSpokenCommerceVideo',
  'onRequestViralVideoReplica',
  'onRequestViralVideoReplicaFromVideo',
  'onRequestVideoProductReplaceFromImage',
  'onRequestVideoProductReplaceFromVideo',
  'onRequestVideoProductPreciseReplaceFromImage',
  'onRequestVideoProductPreciseReplaceFromVideo',
] as const
export type CanvasFeatureRequest = (typeof CANVAS_FEATURE_REQUESTS)[number]

export type CanvasMenuAction =
  | 'originalSize'
  | 'openDirectory'
  | 'setBaseImage'
  | 'delete'
  | 'split15s'
  | 'regenerate'
  | 'mergeImages'
  | CanvasFeatureRequest

export type CanvasSubmenu = 'generateImagesMenu' | 'generateVideosMenu'

export type CanvasMenuEntry = CanvasMenuAction | { submenu: CanvasSubmenu; actions: CanvasFeatureRequest[] }

// What the menu offers for the selection as it stands when it opens.
export interface CanvasMenuTarget {
  count: number
  // The primary item's kind.
  kind: 'image' | 'video' | 'pending' | 'failed'
  // Every selected item is a picture, none a task's card.
  allImages?: boolean
  // A video split is running: its entry waits.
  splitting?: boolean
}

const IMAGE_GENERATORS: CanvasFeatureRequest[] = [
  'onRequestGenerateMainImage',
  'onRequestGenerateSellingPointConversionImage',
  'onRequestGenerateDetailImage',
  'onRequestGenerateAmazonAPlusImage',
  'onRequestGenerateModelDisplayImage',
  'onRequestGenerateSceneImage',
]

// Videos made from a picture: the dialogs that can start from either take
// the picture through their FromImage entry.
const VIDEO_GENERATORS_FROM_IMAGE: CanvasFeatureRequest[] = [
  'onRequestGenerateMainProductVideo',
  'onRequestSpokenCommerceVideo',
  'onRequestViralVideoReplica',
  'onRequestVideoProductReplaceFromImage',
  'onRequestVideoProductPreciseReplaceFromImage',
]

const VIDEO_FEATURES_FROM_VIDEO: CanvasFeatureRequest[] = [
  'onRequestViralVideoReplicaFromVideo',
  'onRequestVideoProductReplaceFromVideo',
  'onRequestVideoProductPreciseReplaceFromVideo',
]

// The entries in their fixed order. A running task's card offers nothing:
// it has no file to show, open or size, and it cannot be deleted.
export function canvasMenuEntries({ count, kind, allImages = false }: CanvasMenuTarget): CanvasMenuEntry[] {
  if (count === 0) return []
  if (count > 1) return allImages ? ['mergeImages', 'delete'] : ['delete']
  if (kind === 'pending') return []
  if (kind === 'failed') return ['regenerate', 'delete']
  if (kind === 'video') return ['split15s', ...VIDEO_FEATURES_FROM_VIDEO, 'originalSize', 'openDirectory', 'delete']
  return [
    { submenu: 'generateImagesMenu', actions: IMAGE_GENERATORS },
    { submenu: 'generateVideosMenu', actions: VIDEO_GENERATORS_FROM_IMAGE },
    'originalSize',
    'openDirectory',
    'setBaseImage',
    'delete',
  ]
}

const LABELS: Record<CanvasMenuAction | CanvasSubmenu, string> = {
  originalSize: 'productWorkspace.canvas.originalSize',
  openDirectory: 'productWorkspace.canvas.openDirectory',
  setBaseImage: 'productWorkspace.canvas.setBaseImage',
  delete: 'productWorkspace.canvas.delete',
  split15s: 'productWorkspace.canvas.split15s',
  regenerate: 'productWorkspace.canvas.regenerate',
  mergeImages: 'productWorkspace.canvas.mergeImages',
  generateImagesMenu: 'productWorkspace.canvas.generateImagesMenu',
  generateVideosMenu: 'productWorkspace.canvas.generateVideosMenu',
  onRequestGenerateMainImage: 'productWorkspace.canvas.generateMainImage',
  onRequestGenerateSellingPointConversionImage: 'productWorkspace.features.sellingPointConversion',
  onRequestGenerateDetailImage: 'productWorkspace.canvas.generateDetailImage',
  onRequestGenerateAmazonAPlusImage: 'productWorkspace.canvas.generateAmazonAPlus',
  onRequestGenerateModelDisplayImage: 'productWorkspace.features.modelDisplay',
  onRequestGenerateSceneImage: 'productWorkspace.features.sceneImage',
  onRequestGenerateMainProductVideo: 'productWorkspace.canvas.generateMainVideo',
  onRequestSpokenCommerceVideo: 'productWorkspace.features.spokenCommerceVideo',
  onRequestViralVideoReplica: 'productWorkspace.features.viralVideoReplica',
  onRequestViralVideoReplicaFromVideo: 'productWorkspace.features.viralVideoReplica',
  onRequestVideoProductReplaceFromImage: 'productWorkspace.features.videoProductReplace',
  onRequestVideoProductReplaceFromVideo: 'productWorkspace.features.videoProductReplace',
  onRequestVideoProductPreciseReplaceFromImage: 'productWorkspace.features.videoProductPreciseReplace',
  onRequestVideoProductPreciseReplaceFromVideo: 'productWorkspace.features.videoProductPreciseReplace',
}

const CONTENT =
  'z-[110] min-w-44 rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-sm text-[var(--text)] shadow-xl'
const ITEM =
  'flex cursor-pointer select-none items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)] data-[disabled]:cursor-not-allowed data-[disabled]:opacity-50'

interface Props {
  children: ReactNode
  // Read when the menu is asked for: the canvas has just updated its
  // selection for the pressed item.
  target: () => CanvasMenuTarget
  // Read while the menu is open, so a split that starts or ends shows.
  splitting: boolean
  onAction: (action: CanvasMenuAction) => void
}

// The canvas's item menu: a right click, the context-menu key or Shift+F10
// on the canvas. It closes on Escape, on a press outside (which does
// nothing else), when the window is resized, and on any scroll or wheel.
export function CanvasContextMenu({ children, target, splitting, onAction }: Props) {
  const { t } = useTranslation()
  const [open, setOpen] = useState(false)
  const [entries, setEntries] = useState<CanvasMenuEntry[]>([])

  useEffect(() => {
    if (!open) return
    const close = (event: Event) => {
      if (event.type !== 'resize' && event.target instanceof Element && event.target.closest('[data-radix-menu-content]')) return
      setOpen(false)
    }
    window.addEventListener('scroll', close, true)
    window.addEventListener('wheel', close, true)
    window.addEventListener('resize', close)
    return () => {
      window.removeEventListener('scroll', close, true)
      window.removeEventListener('wheel', close, true)
      window.removeEventListener('resize', close)
    }
  }, [open])

  const onTrigger = (event: MouseEvent<HTMLElement>) => {
    const next = canvasMenuEntries(target())
    setEntries(next)
    // Nothing to offer: neither this menu nor the browser's opens.
    if (next.length === 0) event.preventDefault()
  }

  const item = (action: CanvasMenuAction) => {
    const busy = action === 'split15s' && splitting
    return (
      <RadixMenu.Item
        key={action}
        disabled={busy}
        className={action === 'delete' ? `${ITEM} text-red-600` : ITEM}
        // Runs once the menu is gone, so a dialog it opens takes the focus.
        onSelect={() => setTimeout(() => onAction(action), 0)}
      >
        {busy && <Loader2 className="animate-spin" size={14} aria-hidden="true" />}
        {t(LABELS[action])}
      </RadixMenu.Item>
    )
  }

  return (
    <RadixMenu.Root open={open} onOpenChange={setOpen} modal>
      <RadixMenu.Trigger asChild onContextMenu={onTrigger}>
        {children}
      </RadixMenu.Trigger>
      <RadixMenu.Portal>
        <RadixMenu.Content className={CONTENT}>
          {entries.map((entry) =>
            typeof entry === 'string' ? (
              item(entry)
            ) : (
              <RadixMenu.Sub key={entry.submenu}>
                <RadixMenu.SubTrigger className={`${ITEM} justify-between`}>
                  {t(LABELS[entry.submenu])}
                  <ChevronRight size={14} aria-hidden="true" />
                </RadixMenu.SubTrigger>
                <RadixMenu.Portal>
                  <RadixMenu.SubContent className={CONTENT} sideOffset={4}>
                    {entry.actions.map(item)}
                  </RadixMenu.SubContent>
                </RadixMenu.Portal>
              </RadixMenu.Sub>
            ),
          )}
        </RadixMenu.Content>
      </RadixMenu.Portal>
    </RadixMenu.Root>
  )
}
