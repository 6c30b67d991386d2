import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { mapNativeError } from '../shared/messages'
import { SetupCard } from './SetupCard'
import { PRIMARY_BUTTON } from './styles'
import { chooseWorkspaceDirectory } from './workspaceFolder'

interface Props {
  // Called with the folder the native side stored.
  onStored: (folder: string) => void
}

export function WorkspaceSetupScreen({ onStored }: Props) {
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const shown = useRef(true)
  useEffect(() => {
    shown.current = true
    return () => {
      shown.current = false
    }
  }, [])

  const choose = async () => {
    setError(null)
    setBusy(true)
    try {
      const folder = await chooseWorkspaceDirectory()
      if (!shown.current) return
      if (folder !== null) onStored(folder)
    } catch (failure) {
      if (shown.current) setError(mapNativeError(failure, t('system.workspace.invalidDirectory')))
    } finally {
      if (shown.current) setBusy(false)
    }
  }

  return (
    <SetupCard title={t('system.workspace.setupTitle')} description={t('system.workspace.setupDescription')}>
      {error && (
        <p role="alert" className="text-sm text-red-500">
          {error}
        </p>
      )}
      <button type="button" className={PRIMARY_BUTTON} disabled={busy} onClick={() => void choose()}>
        {busy ? t('system.workspace.processing') : t('system.workspace.pickFolder')}
      </button>
    </SetupCard>
  )
}
