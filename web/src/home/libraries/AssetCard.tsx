import * as Tooltip from '@radix-ui/react-tooltip'
import { Film, Sparkles } from 'lucide-react'
import { useId, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { versionedFileAddress } from '../../shared/commands/bridge'
import type { AssetLibraryItem } from '../../shared/commands/types'
import { mapNativeError } from '../../shared/messages'
import { focusRing } from '../form/styles'
import { useAssetPoster } from './assetPoster'
import { LazyPicture, useNearView } from './LazyPicture'
import { isAssetReady, isVideoAsset } from './libraryItems'

interface Props {
  asset: AssetLibraryItem
  onPreview: (asset: AssetLibraryItem) => void
  onSameStyle: (asset: AssetLibraryItem) => void
}

function versionOf(asset: AssetLibraryItem): string | number {
  return typeof asset.updatedAt === 'number' || typeof asset.updatedAt === 'string' ? asset.updatedAt : ''
}

function VideoPreview({ asset }: { asset: AssetLibraryItem }) {
  const { t } = useTranslation()
  const [holder, setHolder] = useState<HTMLDivElement | null>(null)
  const near = useNearView(holder)
  const version = versionOf(asset)
  const poster = useAssetPoster(String(asset.filePath ?? ''), true, version, near)
  return (
    <div ref={setHolder} className="relative flex h-full w-full items-center justify-center bg-[var(--accent-soft)]">
      {poster.phase === 'ready' ? (
        <img src={versionedFileAddress(poster.path, version)} alt="" className="h-full w-full object-cover" />
      ) : (
        <span className="flex flex-col items-center gap-1 text-xs text-[var(--muted)]">
          <Film size={28} aria-hidden />
          {poster.phase === 'loading' && t('assetLibrary.loadCoverHint')}
        </span>
      )}
      <span className="absolute top-2 left-2 rounded bg-black/60 p-1 text-white">
        <Film size={14} aria-hidden />
      </span>
    </div>
  )
}

// Why "Same style" is not offered yet, or its own name when it is.
function sameStyleHint(asset: AssetLibraryItem, ready: boolean, t: (key: string) => string): string {
  if (ready) return t('assetLibrary.sameStyle')
  if (asset.promptStatus === 'failed') {
    const error = String(asset.promptError ?? '').trim()
    return error === '' ? t('assetLibrary.promptGenerateFailed') : error
  }
  return t('assetLibrary.waitPromptReady')
}

function promptStatusText(asset: AssetLibraryItem, t: (key: string) => string): string | null {
  switch (asset.promptStatus) {
    case 'success':
      return null
    case 'pending':
      return t('assetLibrary.promptStatusPending')
    case 'generating':
      return t('assetLibrary.promptStatusGenerating')
    case 'failed': {
      const failed = t('assetLibrary.promptStatusFailed')
      const error = String(asset.promptError ?? '').trim()
      return error === '' ? failed : `${failed}：${mapNativeError(error, error)}`
    }
    default:
      return null
  }
}

export function AssetCard({ asset, onPreview, onSameStyle }: Props) {
  const { t } = useTranslation()
  const hintId = useId()
  const video = isVideoAsset(asset)
  const ready = isAssetReady(asset)
  const path = String(asset.filePath ?? '').trim()
  const status = promptStatusText(asset, t)
  const hint = sameStyleHint(asset, ready, t)
  return (
    <div className="flex h-full flex-col overflow-hidden rounded-xl border border-[var(--line)] bg-[var(--panel)]">
      <button
        type="button"
        aria-label={t(video ? 'assetLibrary.playVideoAria' : 'assetLibrary.previewImageAria', { name: asset.name })}
        className={`aspect-square w-full overflow-hidden ${focusRing}`}
        onClick={() => {
          if (path !== '') onPreview(asset)
        }}
      >
        {video ? (
          <VideoPreview asset={asset} />
        ) : (
          <LazyPicture className="h-full w-full" src={path === '' ? '' : versionedFileAddress(path, versionOf(asset))} alt="" />
        )}
      </button>
      <div className="flex flex-1 flex-col gap-2 p-3">
        <span className="truncate text-sm font-medium" title={asset.name}>
          {asset.name}
        </span>
        {status !== null && (
          <span className={`line-clamp-2 text-xs ${asset.promptStatus === 'failed' ? 'text-red-600' : 'text-[var(--muted)]'}`}>
            {status}
          </span>
        )}
        <Tooltip.Root>
          <Tooltip.Trigger asChild>
            <button
              type="button"
              aria-disabled={!ready}
              aria-describedby={ready ? undefined : hintId}
              className={`mt-auto inline-flex items-center justify-center gap-1.5 rounded-lg border border-[var(--line)] px-3 py-1.5 text-sm hover:bg-[var(--accent-soft)] aria-disabled:cursor-not-allowed aria-disabled:opacity-50 ${focusRing}`}
              onClick={() => {
                if (ready) onSameStyle(asset)
              }}
            >
              <Sparkles size={14} aria-hidden />
              {t('assetLibrary.sameStyle')}
            </button>
          </Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content
              sideOffset={4}
              className="z-[120] max-w-64 rounded-md bg-black/85 px-2 py-1 text-xs break-words text-white shadow"
            >
              {hint}
            </Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
        {!ready && (
          <span id={hintId} className="sr-only">
            {hint}
          </span>
        )}
      </div>
    </div>
  )
}
