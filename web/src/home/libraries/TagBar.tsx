import { Plus } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import type { LibraryTag } from '../../shared/commands/types'
import { focusRing } from '../form/styles'
import { TagContextMenu, type LibrarySection } from './LibraryContextMenu'
import { ALL } from './libraryItems'

interface Props {
  section: LibrarySection
  tags: readonly LibraryTag[]
  activeTag: string
  onSelectTag: (tagId: string) => void
  onAddTag: () => void
  onDeleteTag: (tag: LibraryTag) => void
}

const CHIP = `rounded-full border px-3 py-1 text-sm ${focusRing}`
const chipClass = (active: boolean) =>
  `${CHIP} ${active ? 'border-[var(--accent)] bg-[var(--accent)] text-white' : 'border-[var(--line)] bg-[var(--panel)] hover:bg-[var(--accent-soft)]'}`

// "All", one button per tag in the order the library keeps them (a right
// click offers to delete it), and "Add tag".
export function TagBar({ section, tags, activeTag, onSelectTag, onAddTag, onDeleteTag }: Props) {
  const { t } = useTranslation()
  return (
    <div role="group" aria-label={t(`${section}.tagFilterAria`)} className="flex flex-wrap items-center gap-2">
      <button type="button" aria-pressed={activeTag === ALL} className={chipClass(activeTag === ALL)} onClick={() => onSelectTag(ALL)}>
        {t('common.all')}
      </button>
      {tags.map((tag) => (
        <TagContextMenu key={tag.id} section={section} onDelete={() => onDeleteTag(tag)}>
          <button
            type="button"
            aria-pressed={activeTag === tag.id}
            className={chipClass(activeTag === tag.id)}
            onClick={() => onSelectTag(tag.id)}
          >
            {tag.name}
          </button>
        </TagContextMenu>
      ))}
      <button type="button" className={`${CHIP} inline-flex items-center gap-1 border-dashed border-[var(--line)] text-[var(--muted)] hover:text-[var(--text)]`} onClick={onAddTag}>
        <Plus size={14} aria-hidden />
        {t(`${section}.addTag`)}
      </button>
    </div>
  )
}
