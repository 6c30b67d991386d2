import { CircleAlert, Download, LoaderCircle, Wifi } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING, PRIMARY_BUTTON } from '../app/styles'
import { POLL_INTERVALS_MS } from '../shared/commands/polls'
import {
  getRuntimeBundleDownloadProgress,
  getRuntimeSetupState,
  getRuntimeStatus,
  retryRuntimeStart,
  startRuntimeBundleDownload,
} from '../shared/commands/runtime'
import type { RuntimeSetupState, RuntimeStatus } from '../shared/commands/types'
import { usePoll } from '../shared/commands/usePoll'
import { translate } from '../shared/i18n'
import { mapBundleProgress, mapNativeError } from '../shared/messages'
import { HoverPanel } from './HoverPanel'
import { useAlive } from './useAlive'

interface Props {
  status: RuntimeStatus | null
  // A retry of the engine start is running (the home page owns it).
  retrying: boolean
  onRetry: () => void
  onStatusChange: (status: RuntimeStatus) => void
}

interface Progress {
  text: string
  percent: number
}

const TRIGGER = `inline-flex h-9 items-center gap-2 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 text-sm text-[var(--text)] hover:border-[var(--accent)] disabled:cursor-not-allowed disabled:opacity-60 ${FOCUS_RING}`

function clampPercent(percent: number): number {
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0
}

// The engine was installed meanwhile: start it and show what it says, or at
// least what it is doing now.
async function refreshedStatus(): Promise<RuntimeStatus | null> {
  try {
    return await retryRuntimeStart()
  } catch {
    return getRuntimeStatus().catch(() => null)
  }
}

function SkippedEngineMenu({ onStatusChange }: Pick<Props, 'onStatusChange'>) {
  const { t } = useTranslation()
  const [setup, setSetup] = useState<RuntimeSetupState | null>(null)
  const [installing, setInstalling] = useState(false)
  const [progress, setProgress] = useState<Progress | null>(null)
  const [error, setError] = useState<string | null>(null)
  const alive = useAlive()

  const readSetup = useCallback(async () => {
    try {
      const state = await getRuntimeSetupState()
      if (alive.current) setSetup(state)
      return state
    } catch {
      return null
    }
  }, [])

  useEffect(() => {
    void readSetup()
  }, [readSetup])

  const refreshStatus = useCallback(async () => {
    const status = await refreshedStatus()
    if (status && alive.current) onStatusChange(status)
  }, [onStatusChange])

  const busy = installing || Boolean(setup?.downloadInProgress) || progress !== null
  const downloadUrl = setup?.downloadUrl?.trim() ?? ''

  usePoll(
    async ({ signal, stop }) => {
      const answer = await getRuntimeBundleDownloadProgress()
      if (signal.aborted || !answer) return
      if (answer.phase === 'failed') {
        stop()
        setInstalling(false)
        setError(mapNativeError(answer.error ?? '', translate('runtime.installFailed')))
        setProgress(null)
        await readSetup()
        return
      }
      if (answer.phase === 'completed') {
        stop()
        setInstalling(false)
        setProgress(null)
        await readSetup()
        await refreshStatus()
        return
      }
      setProgress(answer.message ? { text: mapBundleProgress(answer.message, answer.percent), percent: answer.percent } : null)
    },
    {
      intervalMs: POLL_INTERVALS_MS.runtimeBundleProgress,
      enabled: busy,
      onError: (failure, { stop }) => {
        stop()
        setInstalling(false)
        setProgress(null)
        setError(mapNativeError(failure, translate('runtime.installFailed')))
      },
    },
  )

  const install = async () => {
    if (busy) return
    if (downloadUrl === '') {
      setError(translate('runtime.downloadUrlMissing'))
      return
    }
    setError(null)
    setInstalling(true)
    setProgress({ text: translate('runtime.preparingDownload'), percent: 0 })
    try {
      await startRuntimeBundleDownload()
      const state = await readSetup()
      if (state && !state.downloadInProgress) {
        // A download can finish before the first progress poll sees it.
        const answer = await getRuntimeBundleDownloadProgress()
        if (answer?.phase === 'completed' && alive.current) {
          setInstalling(false)
          setProgress(null)
          await refreshStatus()
        }
      }
    } catch (failure) {
      if (!alive.current) return
      setInstalling(false)
      setProgress(null)
      setError(mapNativeError(failure, translate('runtime.installFailed')))
    }
  }

  return (
    <HoverPanel
      align="start"
      triggerClassName={TRIGGER}
      contentLabel={t('runtime.menuTitle')}
      contentClassName="w-80"
      trigger={
        <>
          <Download size={16} aria-hidden />
          <span>{t('runtime.state.skipped')}</span>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <h2 className="text-sm font-semibold">{t('runtime.menuTitle')}</h2>
        <p className="text-xs text-[var(--muted)]">{t('runtime.menuSkippedHint')}</p>
        {progress && (
          <div className="flex flex-col gap-1.5">
            <p className="text-xs" role="status">
              {progress.text}
            </p>
            <div
              className="h-1.5 overflow-hidden rounded-full bg-[var(--line)]"
              role="progressbar"
              aria-label={progress.text}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(clampPercent(progress.percent))}
            >
              <div className="h-full bg-[var(--accent)]" style={{ width: `${clampPercent(progress.percent)}%` }} />
            </div>
          </div>
        )}
        {error && (
          <p className="text-xs text-red-500" role="alert">
            {error}
          </p>
        )}
        <button
          type="button"
          className={PRIMARY_BUTTON}
          disabled={busy || downloadUrl === ''}
          onClick={() => void install()}
        >
          <Download size={16} aria-hidden />
          {busy ? t('runtime.processing') : t('runtime.downloadInstall')}
        </button>
      </div>
    </HoverPanel>
  )
}

// The local engine in the top bar: its state at a glance and a retry, or,
// when it was never installed, the way to install it.
export function RuntimeEngineMenu({ status, retrying, onRetry, onStatusChange }: Props) {
  const { t } = useTranslation()
  if (status?.state === 'skipped') return <SkippedEngineMenu onStatusChange={onStatusChange} />

  const state = status?.state
  return (
    <button
      type="button"
      aria-label={state === 'ready' ? t('runtime.menuTitle') : status ? undefined : t('common.loading')}
      title={t('runtime.menuTitle')}
      data-state={state ?? 'unknown'}
      disabled={retrying || state === 'preparing'}
      onClick={onRetry}
      className={TRIGGER}
    >
      {state === 'ready' && <Wifi size={16} aria-hidden className="text-emerald-500" />}
      {state === 'failed' && (
        <>
          <CircleAlert size={16} aria-hidden className="text-red-500" />
          <span>{t('runtime.state.failed')}</span>
        </>
      )}
      {state !== 'ready' && state !== 'failed' && (
        <>
          <LoaderCircle size={16} aria-hidden className="animate-spin" />
          {status && <span>{t('runtime.state.preparing')}</span>}
        </>
      )}
    </button>
  )
}
