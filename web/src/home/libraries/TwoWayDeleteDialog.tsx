import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass } from '../form/styles'
import { ConfirmFrame } from './ConfirmFrame'
import { DANGER_BUTTON } from './libraryStyles'
import { useGuardedAction } from './useGuardedAction'

// What a delete dialog deletes: the item as it was when the dialog was asked
// for, whatever the list holds by the time the user confirms.
export interface DeleteTarget {
  id: string
  name: string
  // The item's folder or file on disk; blank when it has none.
  path: string
}

// Text keys of one library's delete dialog.
export interface TwoWayDeleteTexts {
  title: string
  keep: string
  withFiles: string
  deleting: string
  deleted: string
  deletedWithFiles: string
  failed: string
}

interface Props {
  target: DeleteTarget | null
  texts: TwoWayDeleteTexts
  description: string
  remove: (id: string, withFiles: boolean) => Promise<void>
  onClose: () => void
  onDeleted: () => void
}

// Deletes the record alone, or with what it keeps on disk (offered only when
// there is a path). A second press while the first is on its way sends
// nothing, and the dialog stays until the answer.
export function TwoWayDeleteDialog({ target, texts, description, remove, onClose, onDeleted }: Props) {
  const { t } = useTranslation()
  const { busy, run, running } = useGuardedAction()
  const hasPath = (target?.path ?? '').trim() !== ''

  const confirm = (withFiles: boolean) =>
    run(async () => {
      if (target === null) return
      try {
        await remove(target.id, withFiles)
        toast.success(translate(withFiles ? texts.deletedWithFiles : texts.deleted))
        onClose()
        onDeleted()
      } catch (failure) {
        toast.error(pageErrorMessage(failure, translate(texts.failed)))
      }
    })

  return (
    <ConfirmFrame
      open={target !== null}
      onClose={onClose}
      running={running}
      busy={busy}
      title={t(texts.title)}
      description={description}
    >
      <button type="button" className={buttonClass} disabled={busy} onClick={() => void confirm(false)}>
        {busy ? t(texts.deleting) : t(texts.keep)}
      </button>
      <button type="button" className={DANGER_BUTTON} disabled={busy || !hasPath} onClick={() => void confirm(true)}>
        {busy ? t(texts.deleting) : t(texts.withFiles)}
      </button>
    </ConfirmFrame>
  )
}
