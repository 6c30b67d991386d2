// The video picker of the video dialogs: the chosen video with a small
// player, its name and Clear; without one, the media source menu when the
// person is signed in (local files, the product folder, the asset library
// and the inspiration catalog, whose remote addresses are kept as they
// are), else the file dialog. Every local file is held to the field's
// formats and size before it is taken.
import { Plus, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { chosenPaths } from '../../../home/form/fileRules'
import { buttonClass, focusRing, hintClass } from '../../../home/form/styles'
import { versionedFileAddress } from '../../../shared/commands/bridge'
import { isRemote } from '../../../shared/commands/composite'
import { openDialog } from '../../../shared/commands/shell'
import { validateTaskFiles } from '../../../shared/commands/tasks'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'
import { MediaSourceAddMenu } from '../../mediaSource/MediaSourceAddMenu'

export const DEFAULT_VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'mov']
export const DEFAULT_VIDEO_MAX_BYTES = 50 * 1024 * 1024

export interface VideoConstraints {
  // Lower-case extensions without the point; a leading point or capitals are tolerated.
  allowedExtensions?: readonly string[]
  maxBytes?: number
}

export interface VideoLimits {
  allowedExtensions: string[]
  maxBytes: number
}

// The caller's limits, or mp4 and mov up to 50 MiB.
export function videoLimits(constraints?: VideoConstraints | null): VideoLimits {
  const given = (constraints?.allowedExtensions ?? [])
    .map((extension) => extension.trim().replace(/^\.+/, '').toLowerCase())
    .filter((extension) => extension !== '')
  const maxBytes = constraints?.maxBytes
  return {
    allowedExtensions: given.length > 0 ? [...new Set(given)] : [...DEFAULT_VIDEO_EXTENSIONS],
    maxBytes: typeof maxBytes === 'number' && Number.isFinite(maxBytes) && maxBytes > 0 ? maxBytes : DEFAULT_VIDEO_MAX_BYTES,
  }
}

const isDefaultLimits = (limits: VideoLimits) =>
  limits.maxBytes === DEFAULT_VIDEO_MAX_BYTES &&
  limits.allowedExtensions.length === DEFAULT_VIDEO_EXTENSIONS.length &&
  DEFAULT_VIDEO_EXTENSIONS.every((extension) => limits.allowedExtensions.includes(extension))

// "Choose mp4、mov format, max 50MB."
export function videoFormatWarning(limits: VideoLimits): string {
  return translate('productWorkspace.shared.videoFormatWarning', {
    formats: limits.allowedExtensions.join('、'),
    maxMb: Math.round(limits.maxBytes / (1024 * 1024)),
  })
}

const lastSegment = (path: string) => {
  const parts = path.split(/[\\/]/)
  return parts[parts.length - 1] ?? ''
}

const decoded = (text: string) => {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

// How the chosen video is named beside its player.
export function videoDisplayName(value: string | null | undefined): string {
  const path = (value ?? '').trim()
  if (path === '') return translate('productWorkspace.shared.noVideoSelected')
  if (!isRemote(path)) return lastSegment(path)
  let name: string
  try {
    name = decoded(lastSegment(new URL(path).pathname)).trim()
  } catch {
    name = ''
  }
  if (name === '') name = translate('productWorkspace.shared.remoteVideo')
  return name.includes('.') ? name : `${name} ${translate('productWorkspace.shared.remoteVideoSuffix')}`
}

// A dialog's video, put back to the video it was opened with (a canvas
// video, or none) on every opening and change of product.
export function useVideoSource(open: boolean, productKey: string | null | undefined, initialVideoPath: string | null | undefined) {
  const initial = (initialVideoPath ?? '').trim()
  const [value, setValue] = useState(initial)
  const latest = useRef(initial)
  latest.current = initial
  useEffect(() => {
    if (open) setValue(latest.current)
  }, [open, productKey, initial])
  return [value, setValue] as const
}

export interface VideoSourceFieldProps {
  // A local path or a remote address; empty for none.
  value: string
  onChange: (value: string) => void
  constraints?: VideoConstraints | null
  disabled?: boolean
  // Makes the player reload a file rewritten under the same name.
  previewVersion?: string | number
  accessToken: string | null | undefined
  productId: string
  productDirPath: string
  // The line of limits beside the field: the default one for the default
  // limits; a caller with its own limits gives its own, or null for none.
  hint?: string | null
}

export function VideoSourceField(props: VideoSourceFieldProps) {
  const { value, onChange, disabled, accessToken, productId, productDirPath } = props
  const { t } = useTranslation()
  const limits = videoLimits(props.constraints)
  const [picking, setPicking] = useState(false)
  const chosen = value.trim()
  const signedIn = (accessToken ?? '').trim() !== ''
  const hint = props.hint !== undefined ? props.hint : isDefaultLimits(limits) ? t('productWorkspace.shared.videoConstraintsDefault') : null
  const selectLabel = t('productWorkspace.shared.selectVideoFile')

  const pickLocal = async () => {
    if (picking) return
    setPicking(true)
    try {
      const answer = await openDialog({ multiple: false, filters: [{ name: 'Video', extensions: [...limits.allowedExtensions] }] })
      const [path] = chosenPaths(answer)
      if (path === undefined) return
      const entries = await validateTaskFiles([path], [...limits.allowedExtensions], limits.maxBytes)
      const passed = (Array.isArray(entries) ? entries : []).some((entry) => entry?.path === path)
      if (!passed) {
        toast.warning(videoFormatWarning(limits))
        return
      }
      onChange(path)
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('productWorkspace.shared.selectVideoFailed')))
    } finally {
      setPicking(false)
    }
  }

  const preview = chosen === '' ? '' : isRemote(chosen) ? chosen : versionedFileAddress(chosen, props.previewVersion ?? '')

  return (
    <div className="flex flex-col gap-2">
      {chosen !== '' ? (
        <div className="flex items-center gap-3">
          <video
            key={preview}
            src={preview}
            muted
            controls
            preload="metadata"
            className="h-24 w-40 rounded-lg border border-[var(--line)] bg-black object-contain"
          />
          <div className="flex min-w-0 flex-1 flex-col gap-1.5">
            <span className="truncate text-sm" title={chosen}>
              {videoDisplayName(chosen)}
            </span>
            <button type="button" className={`${buttonClass} self-start`} disabled={disabled} onClick={() => onChange('')}>
              <X size={14} aria-hidden="true" />
              {t('productWorkspace.shared.clear')}
            </button>
          </div>
        </div>
      ) : (
        <div className="flex items-center gap-3">
          {signedIn ? (
            <MediaSourceAddMenu
              accessToken={accessToken}
              productId={productId}
              productDirPath={productDirPath}
              allowedExtensions={limits.allowedExtensions}
              maxFileSizeBytes={limits.maxBytes}
              remainingSlots={1}
              disabled={disabled}
              ariaLabel={selectLabel}
              keepRemoteMediaUrls
              onPathsSelected={(paths) => {
                const [first] = paths.map((path) => path.trim()).filter((path) => path !== '')
                if (first !== undefined) onChange(first)
              }}
            />
          ) : (
            <button
              type="button"
              aria-label={selectLabel}
              disabled={disabled || picking}
              onClick={() => void pickLocal()}
              className={`flex h-20 w-20 items-center justify-center rounded-lg border border-dashed border-[var(--line)] text-[var(--muted)] hover:bg-[var(--accent-soft)] disabled:cursor-not-allowed disabled:opacity-50 ${focusRing}`}
            >
              <Plus size={22} aria-hidden="true" />
            </button>
          )}
          <span className="text-sm text-[var(--muted)]">{t('productWorkspace.shared.noVideoSelected')}</span>
        </div>
      )}
      {hint && <p className={hintClass}>{hint}</p>}
    </div>
  )
}
