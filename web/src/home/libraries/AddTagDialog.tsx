import * as Dialog from '@radix-ui/react-dialog'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { LibraryTag } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass, inputClass, primaryButtonClass } from '../form/styles'
import type { LibrarySection } from './LibraryContextMenu'
import { TAG_NAME_MAX } from './libraryItems'
import { DIALOG, OVERLAY } from './libraryStyles'
import { useGuardedAction } from './useGuardedAction'

interface Props {
  section: LibrarySection
  descriptionKey: string
  open: boolean
  onOpenChange: (open: boolean) => void
  create: (name: string) => Promise<LibraryTag>
  onCreated: (tag: LibraryTag) => void
}

export function AddTagDialog({ section, descriptionKey, open, onOpenChange, create, onCreated }: Props) {
  const { t } = useTranslation()
  const [name, setName] = useState('')
  const { busy, run, running } = useGuardedAction()

  const submit = async () => {
    if (running()) return
    const trimmed = name.trim()
    if (trimmed === '') {
      toast.error(translate(`${section}.enterTagName`))
      return
    }
    await run(async () => {
      try {
        const tag = await create(trimmed)
        onCreated(tag)
        setName('')
        onOpenChange(false)
        toast.success(translate(`${section}.tagAdded`))
      } catch (failure) {
        toast.error(pageErrorMessage(failure, translate(`${section}.addTagFailed`)))
      }
    })
  }

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!running()) onOpenChange(next)
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content className={DIALOG}>
          <Dialog.Title className="text-lg font-semibold">{t(`${section}.addTagTitle`)}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-[var(--muted)]">{t(descriptionKey)}</Dialog.Description>
          <form
            className="mt-4 flex flex-col gap-5"
            onSubmit={(event) => {
              event.preventDefault()
              void submit()
            }}
          >
            <input
              type="text"
              className={inputClass}
              aria-label={t(`${section}.tagNamePlaceholder`)}
              placeholder={t(`${section}.tagNamePlaceholder`)}
              maxLength={TAG_NAME_MAX}
              value={name}
              disabled={busy}
              onChange={(event) => setName(event.target.value.slice(0, TAG_NAME_MAX))}
            />
            <div className="flex justify-end gap-3">
              <Dialog.Close className={buttonClass} disabled={busy}>
                {t('common.cancel')}
              </Dialog.Close>
              <button type="submit" className={primaryButtonClass} disabled={busy || name.trim() === ''}>
                {busy ? t(`${section}.adding`) : t(`${section}.add`)}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
