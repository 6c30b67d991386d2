import * as Dialog from '@radix-ui/react-dialog'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { createAssetLibraryItem } from '../../shared/commands/library'
import { translate } from '../../shared/i18n'
import { languageDisplayName } from '../../shared/i18n/languages'
import { pageErrorMessage } from '../form/fileRules'
import { buttonClass, hintClass, inputClass, primaryButtonClass } from '../form/styles'
import { ASSET_NAME_MAX, assetNameFromPath } from './libraryItems'
import { DIALOG, OVERLAY } from './libraryStyles'
import { useGuardedAction } from './useGuardedAction'

interface Props {
  // The file the picker chose; the dialog is open while there is one.
  sourcePath: string | null
  accessToken: string
  onClose: () => void
  onAdded: () => void
}

// Copies the chosen picture or video into the day's asset folder; the native
// side then analyses it for a reusable prompt in the background.
export function AddAssetDialog({ sourcePath, accessToken, onClose, onAdded }: Props) {
  const { t } = useTranslation()
  const [name, setName] = useState('')
  const { busy: saving, run, running } = useGuardedAction()
  const path = sourcePath ?? ''

  useEffect(() => {
    if (sourcePath !== null) setName(assetNameFromPath(sourcePath, translate('assetLibrary.unnamedAsset')).slice(0, ASSET_NAME_MAX))
  }, [sourcePath])

  const confirm = async () => {
    if (running()) return
    if (path.trim() === '') {
      toast.error(translate('assetLibrary.pickFileFirst'))
      return
    }
    if (name.trim() === '') {
      toast.error(translate('assetLibrary.enterAssetName'))
      return
    }
    await run(async () => {
      try {
        await createAssetLibraryItem(accessToken, name.trim(), path.trim(), languageDisplayName())
        setName('')
        onClose()
        toast.success(translate('assetLibrary.assetAdded'))
        onAdded()
      } catch (failure) {
        toast.error(pageErrorMessage(failure, translate('assetLibrary.addAssetFailed')))
      }
    })
  }

  return (
    <Dialog.Root
      open={sourcePath !== null}
      onOpenChange={(open) => {
        if (!open && !running()) onClose()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content className={DIALOG}>
          <Dialog.Title className="text-lg font-semibold">{t('assetLibrary.addAssetTitle')}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-[var(--muted)]">
            {t('libraries.assetImportHint', { path: t('libraries.dirAssetWithDate') })}
          </Dialog.Description>
          <form
            className="mt-4 flex flex-col gap-4"
            onSubmit={(event) => {
              event.preventDefault()
              void confirm()
            }}
          >
            <div className="flex flex-col gap-1">
              <span className="text-sm font-medium">{t('assetLibrary.fileLabel')}</span>
              <span className={`${hintClass} break-all`}>{path.trim() === '' ? t('assetLibrary.notSelected') : path}</span>
            </div>
            <label className="flex flex-col gap-1">
              <span className="text-sm font-medium">{t('assetLibrary.assetNameLabel')}</span>
              <input
                type="text"
                className={inputClass}
                placeholder={t('assetLibrary.assetNamePlaceholder')}
                maxLength={ASSET_NAME_MAX}
                value={name}
                disabled={saving}
                onChange={(event) => setName(event.target.value.slice(0, ASSET_NAME_MAX))}
              />
            </label>
            <div className="flex justify-end gap-3">
              <Dialog.Close className={buttonClass} disabled={saving}>
                {t('common.cancel')}
              </Dialog.Close>
              <button
                type="submit"
                className={primaryButtonClass}
                disabled={saving || path.trim() === '' || name.trim() === ''}
              >
                {saving ? t('assetLibrary.saving') : t('common.confirm')}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
