import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import { useRef, useState, type FormEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { importSceneLibraryItem } from '../../shared/commands/library'
import { openDialog } from '../../shared/commands/shell'
import { DEFAULT_MAX_FILE_SIZE, PICKER_IMAGE_EXTENSIONS, validateTaskFiles } from '../../shared/commands/tasks'
import { translate } from '../../shared/i18n'
import { chosenPaths, pageErrorMessage } from '../form/fileRules'
import { AddPictureButton, ChosenPicture } from '../form/PictureTile'
import { buttonClass, focusRing, hintClass, inputClass, primaryButtonClass } from '../form/styles'

interface Props {
  open: boolean
  onClose: () => void
  onImported: () => void
}

// Brings a picture the user already has into the scene library as it is.
export function SceneImportDialog({ open, onClose, onImported }: Props) {
  const { t } = useTranslation()
  const [name, setName] = useState('')
  const [imagePath, setImagePath] = useState('')
  const [busy, setBusy] = useState(false)
  const inFlight = useRef(false)

  const close = () => {
    if (inFlight.current) return
    setName('')
    setImagePath('')
    onClose()
  }

  const pick = async () => {
    const extensions = [...PICKER_IMAGE_EXTENSIONS]
    try {
      const answer = await openDialog({
        multiple: false,
        filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions }],
      })
      const chosen = chosenPaths(answer)
      if (chosen.length === 0) return
      const accepted = await validateTaskFiles(chosen.slice(0, 1), extensions, DEFAULT_MAX_FILE_SIZE)
      if (!Array.isArray(accepted) || accepted.length === 0) {
        toast.warning(translate('task.imageSelect.noMatchingImages'))
        return
      }
      setImagePath(accepted[0].path)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.imageSelect.pickFailed')))
    }
  }

  const submit = async (event?: FormEvent) => {
    event?.preventDefault()
    if (inFlight.current) return
    const sceneName = name.trim()
    if (sceneName === '') {
      toast.error(translate('sceneLibrary.enterSceneName'))
      return
    }
    if (imagePath.trim() === '') {
      toast.error(translate('sceneLibrary.pickSceneImage'))
      return
    }
    inFlight.current = true
    setBusy(true)
    try {
      await importSceneLibraryItem(sceneName, imagePath.trim())
      setName('')
      setImagePath('')
      onClose()
      onImported()
      toast.success(translate('sceneLibrary.importSuccess'))
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('sceneLibrary.importFailed')))
    } finally {
      inFlight.current = false
      setBusy(false)
    }
  }

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : close())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex w-[min(30rem,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-sm text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center justify-between gap-4">
            <Dialog.Title className="text-lg font-semibold">{t('sceneLibrary.importDialogTitle')}</Dialog.Title>
            <Dialog.Close
              disabled={busy}
              className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
              aria-label={t('common.close')}
            >
              <X size={16} aria-hidden />
            </Dialog.Close>
          </div>
          <form noValidate onSubmit={(event) => void submit(event)} className="flex flex-col gap-4">
            <div className="flex flex-col gap-1.5">
              <label htmlFor="scene-import-name" className="font-medium">
                {t('sceneLibrary.sceneNameLabel')}
                <span className="ml-0.5 text-red-500" aria-hidden>*</span>
              </label>
              <input
                id="scene-import-name"
                type="text"
                aria-required
                className={inputClass}
                placeholder={t('sceneLibrary.sceneNamePlaceholder')}
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
            </div>
            <div className="flex flex-col gap-1.5">
              <span id="scene-import-image-label" className="font-medium">
                {t('sceneLibrary.sceneImageLabel')}
                <span className="ml-0.5 text-red-500" aria-hidden>*</span>
              </span>
              <p className={hintClass}>{t('task.imageSelect.supportedFormats', { formats: t('task.imageSelect.commonImageFormats') })}</p>
              {imagePath !== '' ? (
                <ChosenPicture
                  path={imagePath}
                  alt={t('sceneLibrary.sceneImageLabel')}
                  size="size-28"
                  removeLabel={t('task.imageSelect.removeImageAria')}
                  onRemove={() => setImagePath('')}
                />
              ) : (
                <AddPictureButton label={t('sceneLibrary.pickSceneImageAria')} size="size-28" iconSize={22} onPick={() => void pick()} />
              )}
            </div>
            <div className="flex justify-end gap-3">
              <button type="button" className={buttonClass} disabled={busy} onClick={close}>
                {t('common.cancel')}
              </button>
              <button type="submit" className={primaryButtonClass} disabled={busy}>
                {busy ? t('sceneLibrary.importing') : t('sceneLibrary.confirmImport')}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
