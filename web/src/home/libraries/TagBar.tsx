import { Plus } from 'lucide-react'
import { useState, type Dispatch, type SetStateAction } from 'react'
import { useTranslation } from 'react-i18next'
import type { LibraryTag } from '../../shared/commands/types'
import { focusRing } from '../form/styles'
import { AddTagDialog } from './AddTagDialog'
import { DeleteTagDialog } from './DeleteTagDialog'
import { TagContextMenu, type LibrarySection } from './LibraryContextMenu'
import { ALL } from './libraryItems'

interface Props {
  section: LibrarySection
  // The add dialog's description.
  descriptionKey: string
  tags: readonly LibraryTag[]
  onTagsChange: Dispatch<SetStateAction<LibraryTag[]>>
  activeTag: string
  onSelectTag: (tagId: string) => void
  create: (name: string) => Promise<LibraryTag>
  remove: (id: string) => Promise<void>
  // A tag is gone: the items' lists drop it.
  onTagDeleted: (id: string) => void
}

const CHIP = `rounded-full border px-3 py-1 text-sm ${focusRing}`
const chipClass = (active: boolean) =>
  `${CHIP} ${active ? 'border-[var(--accent)] bg-[var(--accent)] text-white' : 'border-[var(--line)] bg-[var(--panel)] hover:bg-[var(--accent-soft)]'}`

// A library's tags: "All", one filter button per tag in the order the
// library keeps them (a right click offers to delete it), and "Add tag",
// with the dialogs that add and delete them.
export function TagBar(props: Props) {
  const { section, descriptionKey, tags, onTagsChange, activeTag, onSelectTag, create, remove, onTagDeleted } = props
  const { t } = useTranslation()
  const [adding, setAdding] = useState(false)
  const [toDelete, setToDelete] = useState<LibraryTag | null>(null)
  return (
    <div role="group" aria-label={t(`${section}.tagFilterAria`)} className="flex flex-wrap items-center gap-2">
      <button type="button" aria-pressed={activeTag === ALL} className={chipClass(activeTag === ALL)} onClick={() => onSelectTag(ALL)}>
        {t('common.all')}
      </button>
      {tags.map((tag) => (
        <TagContextMenu key={tag.id} section={section} onDelete={() => setToDelete({ ...tag })}>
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
      <button
        type="button"
        className={`${CHIP} inline-flex items-center gap-1 border-dashed border-[var(--line)] text-[var(--muted)] hover:text-[var(--text)]`}
        onClick={() => setAdding(true)}
      >
        <Plus size={14} aria-hidden />
        {t(`${section}.addTag`)}
      </button>
      <AddTagDialog
        section={section}
        descriptionKey={descriptionKey}
        open={adding}
        onOpenChange={setAdding}
        create={create}
        onCreated={(tag) => onTagsChange((known) => [...known, tag])}
      />
      <DeleteTagDialog
        section={section}
        target={toDelete}
        onClose={() => setToDelete(null)}
        remove={remove}
        onDeleted={(id) => {
          onTagsChange((known) => known.filter((tag) => tag.id !== id))
          onTagDeleted(id)
          if (activeTag === id) onSelectTag(ALL)
        }}
      />
    </div>
  )
}
