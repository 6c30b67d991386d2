import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { POLL_INTERVALS_MS } from '../shared/commands/polls'
import {
  getFfmpegWindowsSetupProgress,
  getRuntimeBundleDownloadProgress,
  getRuntimeSetupState,
  isWindowsPlatform,
  retryRuntimeStart,
  setRuntimeSetupSkipped,
  startFfmpegWindowsBundleInstall,
  startRuntimeBundleDownload,
} from '../shared/commands/runtime'
import type { RuntimeSetupState } from '../shared/commands/types'
import { usePoll } from '../shared/commands/usePoll'
import { mapBundleProgress, mapNativeError } from '../shared/messages'
import { SetupCard } from './SetupCard'
import { PRIMARY_BUTTON, SECONDARY_BUTTON } from './styles'

export type SetupState = RuntimeSetupState & { ffmpegSetupMessage?: string | null }

interface Props {
  state: SetupState
  // Leaves the screen for the router.
  onComplete: () => void
}

const decoderReadyIn = (state: SetupState) => !isWindowsPlatform(state) || state.ffmpegReady

export function troubleshootingKey(platform: string): string {
  const word = platform.toLowerCase()
  if (word.startsWith('linux')) return 'system.runtimeSetup.troubleshootingLinux'
  if (word.startsWith('windows')) return 'system.runtimeSetup.troubleshootingWindows'
  return 'system.runtimeSetup.troubleshootingMac'
}

export function RuntimeSetupScreen({ state: given, onComplete }: Props) {
  const { t } = useTranslation()
  const [setup, setSetup] = useState<SetupState>(given)
  const [error, setError] = useState<string | null>(null)
  const [skipping, setSkipping] = useState(false)
  const [downloadStartedHere, setDownloadStartedHere] = useState(false)
  // While the start command and its first check run, the progress poll
  // waits: before the start the native side still reports the last run.
  const [startPending, setStartPending] = useState(false)
  const [progressText, setProgressText] = useState<string | null>(null)
  const [percent, setPercent] = useState<number | null>(null)
  const [decoderReady, setDecoderReady] = useState(() => decoderReadyIn(given))
  const [decoderMessage, setDecoderMessage] = useState<string | null>(given.ffmpegSetupMessage || null)
  const [decoderPolling, setDecoderPolling] = useState(false)

  const shown = useRef(true)
  const finished = useRef(false)
  const decoderStarted = useRef(false)
  useEffect(() => {
    shown.current = true
    return () => {
      shown.current = false
    }
  }, [])

  const windows = isWindowsPlatform(setup)
  const busy = (windows && !decoderReady) || downloadStartedHere || setup.downloadInProgress || progressText !== null
  const installFailed = t('system.runtimeSetup.runtimeInstallFailed')
  const decoderFailed = t('system.runtimeSetup.videoDecoderInstallFailed')

  const refresh = useCallback(async (): Promise<SetupState> => {
    const state: SetupState = await getRuntimeSetupState()
    if (shown.current) {
      setSetup(state)
      if (decoderReadyIn(state)) {
        setDecoderReady(true)
        setDecoderMessage(null)
      }
    }
    return state
  }, [])

  const finish = useCallback(async () => {
    if (finished.current || !shown.current) return
    finished.current = true
    await retryRuntimeStart().catch(() => undefined)
    onComplete()
  }, [onComplete])

  // The video decoder comes first on Windows; elsewhere the system's own is used.
  useEffect(() => {
    if (decoderReadyIn(given) || decoderStarted.current) return
    decoderStarted.current = true
    startFfmpegWindowsBundleInstall().then(
      () => shown.current && setDecoderPolling(true),
      (failure) => shown.current && setError(mapNativeError(failure, decoderFailed)),
    )
  }, [given, decoderFailed])

  usePoll(
    async ({ signal, stop }) => {
      const progress = await getFfmpegWindowsSetupProgress()
      if (signal.aborted) return
      setDecoderMessage(progress.message || t('system.runtimeSetup.installingVideoDecoder'))
      if (progress.phase === 'failed') {
        stop()
        setDecoderPolling(false)
        setError(progress.error || decoderFailed)
        setDecoderMessage(null)
      } else if (progress.phase === 'completed') {
        stop()
        setDecoderPolling(false)
        setDecoderReady(true)
        setDecoderMessage(null)
        await refresh().catch(() => undefined)
      }
    },
    {
      intervalMs: POLL_INTERVALS_MS.ffmpegSetupProgress,
      enabled: decoderPolling,
      onError: (failure, { stop }) => {
        stop()
        setDecoderPolling(false)
        setError(mapNativeError(failure, decoderFailed))
      },
    },
  )

  const clearDownload = () => {
    setDownloadStartedHere(false)
    setProgressText(null)
  }

  usePoll(
    async ({ signal, stop }) => {
      const progress = await getRuntimeBundleDownloadProgress()
      if (signal.aborted) return
      setProgressText(progress.message ? mapBundleProgress(progress.message, progress.percent) : null)
      setPercent(typeof progress.percent === 'number' ? progress.percent : null)
      if (progress.phase === 'failed') {
        stop()
        clearDownload()
        setError(progress.error ? mapNativeError(progress.error, installFailed) : installFailed)
        await refresh().catch(() => undefined)
      } else if (progress.phase === 'completed') {
        stop()
        clearDownload()
        await refresh().catch(() => undefined)
        await finish()
      }
    },
    {
      intervalMs: POLL_INTERVALS_MS.runtimeBundleProgress,
      enabled: !startPending && (downloadStartedHere || setup.downloadInProgress),
      onError: (failure, { stop }) => {
        stop()
        // The progress line goes too, or the buttons would stay disabled.
        clearDownload()
        setError(mapNativeError(failure, installFailed))
      },
    },
  )

  const download = async () => {
    if (!setup.downloadUrl) {
      setError(t('system.runtimeSetup.noDownloadUrlConfigured'))
      return
    }
    setError(null)
    setDownloadStartedHere(true)
    setStartPending(true)
    setProgressText(t('system.runtimeSetup.preparingDownload'))
    setPercent(0)
    try {
      await startRuntimeBundleDownload()
      const state = await refresh()
      // A download that finished before the first poll would otherwise wait
      // for a poll that never sees it running.
      if (!state.downloadInProgress) {
        const progress = await getRuntimeBundleDownloadProgress()
        if (progress.phase === 'completed') {
          clearDownload()
          await finish()
          return
        }
      }
    } catch (failure) {
      if (!shown.current) return
      clearDownload()
      setError(mapNativeError(failure, installFailed))
    } finally {
      if (shown.current) setStartPending(false)
    }
  }

  const skip = async () => {
    setError(null)
    setSkipping(true)
    try {
      await setRuntimeSetupSkipped(true)
      if (shown.current) onComplete()
    } catch (failure) {
      if (shown.current) setError(mapNativeError(failure, installFailed))
    } finally {
      if (shown.current) setSkipping(false)
    }
  }

  const progressLine = decoderMessage ?? progressText
  const barPercent = percent === null ? null : Math.min(100, Math.max(0, percent))

  return (
    <SetupCard title={t('system.runtimeSetup.installTitle')} description={t('system.runtimeSetup.description')}>
      <p className="text-xs text-[var(--muted)]">
        {t('system.runtimeSetup.platformLabel', { platform: setup.platform })}
        {!setup.downloadUrl && t('system.runtimeSetup.noDownloadUrlSuffix')}
      </p>
      {progressLine !== null && (
        <div className="w-full rounded-lg border border-[var(--line)] px-4 py-3 text-left text-sm" role="status">
          <p>{progressLine}</p>
          {barPercent !== null && decoderMessage === null && (
            <div
              role="progressbar"
              aria-label={progressLine}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={barPercent}
              className="mt-2 h-2 w-full overflow-hidden rounded-full bg-[var(--line)]"
            >
              <div className="h-full bg-[var(--accent)]" style={{ width: `${barPercent}%` }} />
            </div>
          )}
        </div>
      )}
      {error && (
        <div role="alert" className="w-full text-left text-sm">
          <p className="text-red-500">{error}</p>
          <p className="mt-1 text-xs text-[var(--muted)]">{t(troubleshootingKey(setup.platform))}</p>
        </div>
      )}
      <div className="flex w-full flex-col gap-3">
        <button
          type="button"
          className={PRIMARY_BUTTON}
          disabled={busy || !setup.downloadUrl}
          onClick={() => void download()}
        >
          {busy ? t('system.workspace.processing') : t('system.runtimeSetup.download')}
        </button>
        <button type="button" className={SECONDARY_BUTTON} disabled={busy || skipping} onClick={() => void skip()}>
          {skipping ? t('system.workspace.processing') : t('system.runtimeSetup.skip')}
        </button>
      </div>
    </SetupCard>
  )
}
