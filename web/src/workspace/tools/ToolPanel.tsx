import { X } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { focusRing } from '../../home/form/styles'

export interface ToolPanelProps {
  title: string
  // The window position from placeTool, and the size it was placed by.
  position: { left: number; top: number }
  size: { width: number; height: number }
  onClose: () => void
  // The row at the bottom that ends with the submit button.
  footer: ReactNode
  children: ReactNode
}

// An edit tool's floating window over the canvas: its title and close
// button, its body, and its confirm row. Pointer and wheel stay inside, so
// the canvas behind neither pans nor loses its selection.
export function ToolPanel({ title, position, size, onClose, footer, children }: ToolPanelProps) {
  const { t } = useTranslation()
  return (
    <section
      aria-label={title}
      style={{ left: position.left, top: position.top, width: size.width, height: size.height }}
      onPointerDown={(event) => event.stopPropagation()}
      onWheel={(event) => event.stopPropagation()}
      className="fixed z-40 flex flex-col gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
    >
      <header className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">{title}</h2>
        <button type="button" aria-label={t('common.close')} onClick={onClose} className={`rounded-md p-1 ${focusRing}`}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      {children}
      <footer className="flex items-center gap-2">{footer}</footer>
    </section>
  )
}
