import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { LibraryTag } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { ConfirmFrame } from './ConfirmFrame'
import type { LibrarySection } from './LibraryContextMenu'
import { DANGER_BUTTON } from './libraryStyles'
import { useGuardedAction } from './useGuardedAction'

interface Props {
  section: LibrarySection
  // The tag as it was when the dialog was asked for.
  target: Pick<LibraryTag, 'id' | 'name'> | null
  onClose: () => void
  remove: (id: string) => Promise<void>
  onDeleted: (id: string) => void
}

export function DeleteTagDialog({ section, target, onClose, remove, onDeleted }: Props) {
  const { t } = useTranslation()
  const { busy, run, running } = useGuardedAction()

  const confirm = () =>
    run(async () => {
      if (target === null) return
      try {
        await remove(target.id)
        onDeleted(target.id)
        onClose()
        toast.success(translate(`${section}.tagDeleted`))
      } catch (failure) {
        toast.error(pageErrorMessage(failure, translate(`${section}.deleteTagFailed`)))
      }
    })

  return (
    <ConfirmFrame
      open={target !== null}
      onClose={onClose}
      running={running}
      busy={busy}
      title={t(`${section}.deleteTagTitle`)}
      description={t(`${section}.deleteTagConfirm`, { name: target?.name ?? '' })}
    >
      <button type="button" className={DANGER_BUTTON} disabled={busy} onClick={() => void confirm()}>
        {busy ? t(`${section}.deleting`) : t(`${section}.delete`)}
      </button>
    </ConfirmFrame>
  )
}
