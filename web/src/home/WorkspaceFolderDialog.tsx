import * as Dialog from '@radix-ui/react-dialog'
import { FolderOpen, X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { FOCUS_RING, PRIMARY_BUTTON, SECONDARY_BUTTON } from '../app/styles'
import { pickWorkspaceDirectory } from '../app/workspaceFolder'
import { getWorkspaceDirectory, setWorkspaceDirectory } from '../shared/commands/settings'
import { translate } from '../shared/i18n'
import { mapNativeError } from '../shared/messages'

interface Props {
  open: boolean
  onOpenChange: (open: boolean) => void
}

const TEXT = 'system.workspace.'

// Changes where new outputs go; existing product folders stay where they are.
export function WorkspaceFolderDialog({ open, onOpenChange }: Props) {
  const { t } = useTranslation()
  const [current, setCurrent] = useState<string | null>(null)
  const [chosen, setChosen] = useState<string | null>(null)
  const [loading, setLoading] = useState(false)
  const [picking, setPicking] = useState(false)
  const [saving, setSaving] = useState(false)

  useEffect(() => {
    if (!open) {
      setChosen(null)
      return
    }
    let live = true
    setLoading(true)
    getWorkspaceDirectory().then(
      (folder) => {
        if (!live) return
        setCurrent(folder)
        setLoading(false)
      },
      () => {
        if (!live) return
        setCurrent(null)
        setLoading(false)
        toast.error(translate(`${TEXT}readFailed`))
      },
    )
    return () => {
      live = false
    }
  }, [open])

  const choose = async () => {
    if (picking || saving || loading) return
    setPicking(true)
    try {
      const folder = await pickWorkspaceDirectory()
      if (folder !== null) setChosen(folder)
    } catch (failure) {
      toast.error(mapNativeError(failure, translate(`${TEXT}pickFailed`)))
    } finally {
      setPicking(false)
    }
  }

  const confirm = async () => {
    if (chosen === null || chosen === current) return
    setSaving(true)
    try {
      const stored = await setWorkspaceDirectory(chosen)
      setCurrent(stored)
      toast.success(translate(`${TEXT}updateSuccess`))
      onOpenChange(false)
    } catch (failure) {
      toast.error(mapNativeError(failure, translate(`${TEXT}saveFailed`)))
    } finally {
      setSaving(false)
    }
  }

  const canConfirm = chosen !== null && chosen !== current && !saving && !loading && !picking

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(32rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl">
          <div className="flex items-start justify-between gap-4">
            <Dialog.Title className="text-lg font-semibold">{t(`${TEXT}title`)}</Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className={`rounded-md p-1 text-[var(--muted)] hover:text-[var(--text)] ${FOCUS_RING}`}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </div>
          <Dialog.Description className="mt-2 text-sm text-[var(--muted)]">{t(`${TEXT}dialogDescription`)}</Dialog.Description>

          <dl className="mt-5 flex flex-col gap-4 text-sm">
            <div>
              <dt className="text-xs font-medium uppercase tracking-wide text-[var(--muted)]">{t(`${TEXT}currentLabel`)}</dt>
              <dd className="mt-1 break-all" data-testid="workspace-current">
                {loading ? t('common.loading') : (current ?? t(`${TEXT}notSetYet`))}
              </dd>
            </div>
            <div>
              <dt className="text-xs font-medium uppercase tracking-wide text-[var(--muted)]">
                {t(`${TEXT}newDirectoryLabel`)}
              </dt>
              <dd className="mt-1 break-all" data-testid="workspace-chosen">
                {chosen ?? <span className="text-[var(--muted)]">{t(`${TEXT}selectNewHint`)}</span>}
              </dd>
            </div>
          </dl>

          <button
            type="button"
            onClick={() => void choose()}
            disabled={picking || saving || loading}
            className={`${SECONDARY_BUTTON} mt-4 w-full`}
          >
            <FolderOpen size={16} aria-hidden />
            {picking ? t(`${TEXT}picking`) : t(`${TEXT}pickNewDirectory`)}
          </button>

          <div className="mt-6 flex justify-end gap-3">
            <Dialog.Close className={SECONDARY_BUTTON}>{t('common.cancel')}</Dialog.Close>
            <button type="button" onClick={() => void confirm()} disabled={!canConfirm} className={PRIMARY_BUTTON}>
              {saving ? t(`${TEXT}saving`) : t('common.confirm')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
