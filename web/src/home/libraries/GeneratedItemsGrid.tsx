import * as ContextMenu from '@radix-ui/react-context-menu'
import { AlertCircle, FolderOpen, Loader2, RefreshCw, Trash2 } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { versionedFileAddress } from '../../shared/commands/bridge'
import type { GeneratedLibraryItem } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { focusRing } from '../form/styles'
import { revealInFileManager } from '../records/TaskDetailDialog'
import { canRegenerate, isGenerating, trimmedPath, type GeneratedLibrary } from './generatedLibrary'
import { LazyPicture } from './LazyPicture'

interface Props {
  library: GeneratedLibrary
  items: GeneratedLibraryItem[]
  onPreview: (item: GeneratedLibraryItem) => void
  onRegenerate: (item: GeneratedLibraryItem) => void
  onDelete: (item: GeneratedLibraryItem) => void
}

const menuItemClass =
  'flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm outline-none select-none data-[highlighted]:bg-[var(--accent-soft)]'

// The menu stays where it was opened; once the page under it moves or the
// window changes size, it would point at something else, so it closes. A
// scroll inside the menu itself leaves it open.
function useCloseOnScrollAndResize(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return
    const onMove = (event: Event) => {
      const inMenu = event.target instanceof Element && event.target.closest('[data-radix-menu-content]') !== null
      if (event.type === 'resize' || !inMenu) close()
    }
    window.addEventListener('scroll', onMove, true)
    window.addEventListener('wheel', onMove, true)
    window.addEventListener('resize', onMove)
    return () => {
      window.removeEventListener('scroll', onMove, true)
      window.removeEventListener('wheel', onMove, true)
      window.removeEventListener('resize', onMove)
    }
  }, [open, close])
}

// The cards of generated models or scenes, with their right-click menu.
export function GeneratedItemsGrid({ library, items, onPreview, onRegenerate, onDelete }: Props) {
  const { t } = useTranslation()
  const [menuFor, setMenuFor] = useState<string | null>(null)
  const closeMenu = useCallback(() => setMenuFor(null), [])
  useCloseOnScrollAndResize(menuFor !== null, closeMenu)

  const reveal = (item: GeneratedLibraryItem) => {
    const path = trimmedPath(item.imagePath)
    if (path === '') {
      toast.error(translate(`${library.texts}.filePathNotFound`))
      return
    }
    void revealInFileManager(path, translate(`${library.texts}.openDirFailed`))
  }

  return (
    <ul className="grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-4">
      {items.map((item) => {
        const picture = trimmedPath(item.imagePath)
        const generating = isGenerating(item)
        const failed = item.status === 'failed'
        const version = item.updatedAt ?? ''
        return (
          <ContextMenu.Root key={item.id} open={menuFor === item.id} onOpenChange={(open) => setMenuFor(open ? item.id : null)}>
            <ContextMenu.Trigger asChild>
              <li
                className="flex flex-col overflow-hidden rounded-xl border border-[var(--line)] bg-[var(--panel)] shadow-sm"
              >
                <button
                  type="button"
                  aria-label={item.name}
                  aria-disabled={picture === '' || undefined}
                  onClick={() => {
                    if (picture !== '') onPreview(item)
                  }}
                  className={`relative block aspect-[3/4] w-full aria-disabled:cursor-default ${focusRing}`}
                >
                  <LazyPicture
                    src={picture === '' ? '' : versionedFileAddress(picture, version)}
                    alt={item.name}
                    className="size-full"
                  />
                  {generating || failed ? (
                    <span
                      className={`absolute inset-x-0 bottom-0 flex items-center justify-center gap-1.5 px-2 py-1.5 text-xs font-medium text-white ${failed ? 'bg-red-600/85' : 'bg-black/60'}`}
                    >
                      {generating ? <Loader2 size={12} className="animate-spin" aria-hidden /> : <AlertCircle size={12} aria-hidden />}
                      {generating ? t(`${library.texts}.statusGenerating`) : t(`${library.texts}.statusFailed`)}
                    </span>
                  ) : null}
                </button>
                <div className="flex items-center justify-between gap-2 px-3 py-2">
                  <span className="min-w-0 truncate text-sm font-medium" title={item.name}>
                    {item.name}
                  </span>
                  {canRegenerate(library, item) ? (
                    <button
                      type="button"
                      onClick={() => onRegenerate(item)}
                      className={`inline-flex shrink-0 items-center gap-1 rounded-md px-2 py-1 text-xs text-[var(--accent)] hover:bg-[var(--accent-soft)] ${focusRing}`}
                    >
                      <RefreshCw size={12} aria-hidden />
                      {t(`${library.texts}.regenerate`)}
                    </button>
                  ) : null}
                </div>
              </li>
            </ContextMenu.Trigger>
            <ContextMenu.Portal>
              <ContextMenu.Content className="z-[90] min-w-44 rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-[var(--text)] shadow-xl">
                {item.imagePath ? (
                  <ContextMenu.Item className={menuItemClass} onSelect={() => reveal(item)}>
                    <FolderOpen size={14} aria-hidden />
                    {t(`${library.texts}.openInDirectory`)}
                  </ContextMenu.Item>
                ) : null}
                {generating ? (
                  <ContextMenu.Item
                    className={`${menuItemClass} text-[var(--muted)]`}
                    onSelect={() => toast.info(translate(`${library.texts}.generatingCannotDeleteToast`))}
                  >
                    <Trash2 size={14} aria-hidden />
                    {t(`${library.texts}.generatingCannotDelete`)}
                  </ContextMenu.Item>
                ) : (
                  <ContextMenu.Item className={`${menuItemClass} text-red-600 dark:text-red-400`} onSelect={() => onDelete(item)}>
                    <Trash2 size={14} aria-hidden />
                    {t(`${library.texts}.delete`)}
                  </ContextMenu.Item>
                )}
              </ContextMenu.Content>
            </ContextMenu.Portal>
          </ContextMenu.Root>
        )
      })}
    </ul>
  )
}
