import { ImagePlus, LoaderCircle } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { FOCUS_RING } from '../app/styles'
import { analyzeProductImage } from '../shared/commands/analysis'
import { createProductWithBaseImage } from '../shared/commands/library'
import { openDialog } from '../shared/commands/shell'
import type { LibraryProduct } from '../shared/commands/types'
import { translate } from '../shared/i18n'
import { languageDisplayName } from '../shared/i18n/languages'
import { appendSnapshotAssets, baseImageSnapshot, updateStoredSnapshot } from '../shared/workspaceSnapshot'
import { fileNameOf } from './taskDisplay'
import { useAlive } from './useAlive'

interface Props {
  accessToken: string | undefined
  onProductCreated?: (product: LibraryProduct) => void
}

type Phase = 'picker' | 'analyzing' | 'persisting'

export const START_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp']

// A command failure reaches the page as a bare text, which says nothing a
// merchant can act on here; only an error raised in the page has a message
// worth showing.
function messageOr(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message.trim() !== '' ? failure.message : fallback
}

// Two frames, so the status panel is on screen before the long call starts.
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))
}

async function pickPhoto(): Promise<string | null> {
  const picked = await openDialog({
    multiple: false,
    filters: [{ name: translate('home.start.imageFilter'), extensions: START_IMAGE_EXTENSIONS }],
  })
  const path = Array.isArray(picked) ? picked[0] : picked
  return typeof path === 'string' && path !== '' ? path : null
}

// One product photo becomes a library product with its canvas seeded, in one
// step: pick, let the cloud name it, create it, open its workspace.
export function HomeStartView({ accessToken, onProductCreated }: Props) {
  const { t } = useTranslation()
  const [phase, setPhase] = useState<Phase>('picker')
  const [photo, setPhoto] = useState<string | null>(null)
  const alive = useAlive()

  const persist = async (path: string, productName: string, sellingPoints: string) => {
    setPhase('persisting')
    await afterNextPaint()
    const product = await createProductWithBaseImage(productName, sellingPoints, path)
    // Stored only if nothing else wrote the new product's canvas meanwhile;
    // what another writer put there is kept beside the base image.
    await updateStoredSnapshot(product.id, (stored) =>
      stored.trim() === '' ? baseImageSnapshot(product.baseImagePath) : appendSnapshotAssets(stored, [{ path: product.baseImagePath }]),
    )
    return product
  }

  const start = async () => {
    if (phase !== 'picker') return
    let path: string | null
    try {
      path = await pickPhoto()
    } catch (failure) {
      toast.error(messageOr(failure, translate('home.start.pickFailed')))
      return
    }
    if (path === null) return
    const token = accessToken?.trim() ?? ''
    if (token === '') {
      toast.error(translate('home.start.loginRequired'))
      return
    }

    setPhoto(path)
    setPhase('analyzing')
    let analysis: { productName: string; sellingPoints: string }
    try {
      await afterNextPaint()
      analysis = await analyzeProductImage(token, path, languageDisplayName())
    } catch (failure) {
      if (!alive.current) return
      setPhase('picker')
      toast.error(messageOr(failure, translate('home.start.analyzeFailed')))
      return
    }
    if (!alive.current) return

    let product: LibraryProduct
    try {
      product = await persist(path, analysis.productName, analysis.sellingPoints)
    } catch (failure) {
      if (!alive.current) return
      setPhase('picker')
      setPhoto(null)
      toast.error(messageOr(failure, translate('home.start.persistFailed')))
      return
    }
    toast.success(translate('home.start.createSuccess'))
    if (!alive.current) return
    if (onProductCreated) {
      onProductCreated(product)
      return
    }
    setPhase('picker')
    setPhoto(null)
  }

  return (
    <section aria-label={t('home.start.pageAria')} className="flex flex-1 items-center justify-center p-8">
      {phase === 'picker' ? (
        <button
          type="button"
          onClick={() => void start()}
          className={`flex w-full max-w-xl flex-col items-center gap-4 rounded-3xl border-2 border-dashed border-[var(--line)] bg-[var(--panel)] px-10 py-16 text-[var(--text)] shadow-sm hover:border-[var(--accent)] ${FOCUS_RING}`}
        >
          <ImagePlus size={48} aria-hidden className="text-[var(--accent)]" />
          <span className="text-lg font-semibold">{t('home.start.uploadTitle')}</span>
          {photo ? (
            <span className="max-w-full truncate text-sm text-[var(--muted)]" title={photo}>
              {fileNameOf(photo)}
            </span>
          ) : (
            <span className="text-sm text-[var(--muted)]">{t('home.start.uploadFormats')}</span>
          )}
        </button>
      ) : (
        <div
          role="status"
          className="flex w-full max-w-xl flex-col items-center gap-4 rounded-3xl border border-[var(--line)] bg-[var(--panel)] px-10 py-16 text-[var(--text)] shadow-sm"
        >
          <LoaderCircle size={40} aria-hidden className="animate-spin text-[var(--accent)]" />
          <span className="text-lg font-semibold">
            {phase === 'analyzing' ? t('home.start.analyzing') : t('home.start.creatingProduct')}
          </span>
        </div>
      )}
    </section>
  )
}
