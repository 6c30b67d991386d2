import * as ContextMenu from '@radix-ui/react-context-menu'
import { Check, ChevronRight } from 'lucide-react'
import { useEffect, useState, type MouseEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { LibraryTag } from '../../shared/commands/types'

export type LibrarySection = 'productLibrary' | 'assetLibrary'

const CONTENT =
  'z-[110] min-w-44 rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-sm text-[var(--text)] shadow-xl'
const ITEM =
  'flex cursor-pointer select-none items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)] data-[disabled]:cursor-default data-[disabled]:opacity-50'
const DANGER_ITEM = `${ITEM} text-red-600`

// The chosen action runs once the menu has closed, so a dialog it opens takes
// the focus and the pointer from a menu that is already gone.
function afterClosing(action: () => void): () => void {
  return () => {
    setTimeout(action, 0)
  }
}

function insideMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-radix-menu-content]') !== null
}

// A right-click menu at the pointer. Radix closes it on Escape and on a press
// outside (which it swallows); it also closes when the window is resized or
// anything but the menu itself scrolls, so it never floats away from the item
// it was opened on.
function ClosingContextMenu({
  trigger,
  children,
  onTrigger,
}: {
  trigger: ReactNode
  children: ReactNode
  // Sees the right click first; preventing its default keeps the menu shut.
  onTrigger?: (event: MouseEvent<HTMLElement>) => void
}) {
  const [open, setOpen] = useState(false)
  useEffect(() => {
    if (!open) return
    const close = (event: Event) => {
      if (event.type !== 'resize' && insideMenu(event.target)) return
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
  return (
    <ContextMenu.Root open={open} onOpenChange={setOpen}>
      <ContextMenu.Trigger asChild onContextMenu={onTrigger}>
        {trigger}
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={CONTENT}>{children}</ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  )
}

// What the menu of one card offers.
export interface CardMenu {
  checkedTagIds: readonly string[]
  onToggleTag: (tagId: string) => void
  onOpenFolder: () => void
  onDelete: () => void
}

interface CardMenuProps {
  section: LibrarySection
  // The grid: one element that takes a ref. Each card in it carries
  // `data-menu-item` with its item's id.
  children: ReactNode
  tags: readonly LibraryTag[]
  // The folder item's text key ("Open product folder", "Show in folder").
  folderLabelKey: string
  menuOf: (itemId: string) => CardMenu | null
}

function itemIdAt(target: EventTarget | null): string | null {
  if (!(target instanceof Element)) return null
  return target.closest<HTMLElement>('[data-menu-item]')?.dataset.menuItem ?? null
}

// The right-click menu of a library grid's cards: the card's tags, its folder,
// and delete. One menu serves the whole grid, so a page of cards costs no menu
// each; a right click between cards opens nothing.
export function CardContextMenu({ section, children, tags, folderLabelKey, menuOf }: CardMenuProps) {
  const { t } = useTranslation()
  const [itemId, setItemId] = useState<string | null>(null)
  const menu = itemId === null ? null : menuOf(itemId)
  return (
    <ClosingContextMenu
      onTrigger={(event) => {
        const found = itemIdAt(event.target)
        if (found === null) event.preventDefault()
        else setItemId(found)
      }}
      trigger={children}
    >
      <ContextMenu.Sub>
        <ContextMenu.SubTrigger className={`${ITEM} justify-between`}>
          {t(`${section}.setTags`)}
          <ChevronRight size={14} aria-hidden />
        </ContextMenu.SubTrigger>
        <ContextMenu.Portal>
          <ContextMenu.SubContent className={`${CONTENT} max-h-72 overflow-y-auto`} sideOffset={4}>
            {tags.length === 0 ? (
              <ContextMenu.Item disabled className={ITEM}>
                {t(`${section}.noTags`)}
              </ContextMenu.Item>
            ) : (
              tags.map((tag) => (
                <ContextMenu.CheckboxItem
                  key={tag.id}
                  className={ITEM}
                  checked={menu?.checkedTagIds.includes(tag.id) ?? false}
                  onSelect={afterClosing(() => menu?.onToggleTag(tag.id))}
                >
                  <span className="flex w-4 justify-center">
                    <ContextMenu.ItemIndicator>
                      <Check size={14} aria-hidden />
                    </ContextMenu.ItemIndicator>
                  </span>
                  {tag.name}
                </ContextMenu.CheckboxItem>
              ))
            )}
          </ContextMenu.SubContent>
        </ContextMenu.Portal>
      </ContextMenu.Sub>
      <ContextMenu.Item className={ITEM} onSelect={afterClosing(() => menu?.onOpenFolder())}>
        {t(folderLabelKey)}
      </ContextMenu.Item>
      <ContextMenu.Separator className="my-1 h-px bg-[var(--line)]" />
      <ContextMenu.Item className={DANGER_ITEM} onSelect={afterClosing(() => menu?.onDelete())}>
        {t(`${section}.delete`)}
      </ContextMenu.Item>
    </ClosingContextMenu>
  )
}

// The menu of a tag in the tag bar.
export function TagContextMenu({
  section,
  children,
  onDelete,
}: {
  section: LibrarySection
  children: ReactNode
  onDelete: () => void
}) {
  const { t } = useTranslation()
  return (
    <ClosingContextMenu trigger={children}>
      <ContextMenu.Item className={DANGER_ITEM} onSelect={afterClosing(onDelete)}>
        {t(`${section}.deleteTag`)}
      </ContextMenu.Item>
    </ClosingContextMenu>
  )
}
