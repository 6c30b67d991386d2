import * as RadixMenu from '@radix-ui/react-context-menu'
import { useEffect, useState, type MouseEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'

export type CanvasMenuAction = 'originalSize' | 'openDirectory' | 'setBaseImage' | 'delete'

// What the menu offers for the selection as it stands when it opens.
export interface CanvasMenuTarget {
  count: number
  kind: 'image' | 'video' | 'pending' | 'failed'
}

// The entries in their fixed order; a running task's card offers none.
export function canvasMenuEntries({ count, kind }: CanvasMenuTarget): CanvasMenuAction[] {
  if (count === 0) return []
  if (count > 1) return ['delete']
  if (kind === 'pending') return []
  if (kind === 'failed') return ['delete']
  return kind === 'image' ? ['originalSize', 'openDirectory', 'setBaseImage', 'delete'] : ['originalSize', 'openDirectory', 'delete']
}

const LABELS: Record<CanvasMenuAction, string> = {
  originalSize: 'productWorkspace.canvas.originalSize',
  openDirectory: 'productWorkspace.canvas.openDirectory',
  setBaseImage: 'productWorkspace.canvas.setBaseImage',
  delete: 'productWorkspace.canvas.delete',
}

const CONTENT =
  'z-[110] min-w-44 rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-sm text-[var(--text)] shadow-xl'
const ITEM =
  'flex cursor-pointer select-none items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)]'

interface Props {
  children: ReactNode
  // Read when the menu is asked for: the canvas has just updated its
  // selection for the pressed item.
  target: () => CanvasMenuTarget
  onAction: (action: CanvasMenuAction) => void
}

// The canvas's item menu: a right click, the context-menu key or Shift+F10
// on the canvas. It closes on Escape, on a press outside (which does
// nothing else), when the window is resized, and on any scroll or wheel.
export function CanvasContextMenu({ children, target, onAction }: Props) {
  const { t } = useTranslation()
  const [open, setOpen] = useState(false)
  const [entries, setEntries] = useState<CanvasMenuAction[]>([])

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

  return (
    <RadixMenu.Root open={open} onOpenChange={setOpen} modal>
      <RadixMenu.Trigger asChild onContextMenu={onTrigger}>
        {children}
      </RadixMenu.Trigger>
      <RadixMenu.Portal>
        <RadixMenu.Content className={CONTENT}>
          {entries.map((action) => (
            <RadixMenu.Item
              key={action}
              className={action === 'delete' ? `${ITEM} text-red-600` : ITEM}
              // Runs once the menu is gone, so a dialog it opens takes the focus.
              onSelect={() => setTimeout(() => onAction(action), 0)}
            >
              {t(LABELS[action])}
            </RadixMenu.Item>
          ))}
        </RadixMenu.Content>
      </RadixMenu.Portal>
    </RadixMenu.Root>
  )
}
