// One product's workspace: its header, its canvas and the toolbar under it.
// The page holds the document text it last read (or that a merge or a new
// base image gave it); the canvas loads whatever that text is, and every
// document the canvas reports goes to the product's one ordered saver.

import { Loader2 } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useLocation, useNavigate, useParams, type Location } from 'react-router'
import { toast } from 'sonner'
import type { WorkspacePageProps } from '../app/routeProps'
import { getLibraryProduct, setLibraryProductBaseImage } from '../shared/commands/library'
import { openDialog } from '../shared/commands/shell'
import type { LibraryProduct } from '../shared/commands/types'
import { translate } from '../shared/i18n'
import { mapNativeError } from '../shared/messages'
import { createSnapshotSaver, type SnapshotSaver } from '../shared/workspaceSnapshot'
import { WorkspaceCanvas, type SnapshotChange, type WorkspaceCanvasHandle } from './canvas/WorkspaceCanvas'
import { FOCUS } from './styles'
import { WORKSPACE_TIMINGS } from './timings'
import { WorkspaceHeader } from './WorkspaceHeader'
import { WorkspaceToolbar } from './WorkspaceToolbar'

type ReturnTo = Pick<Location, 'pathname' | 'search' | 'hash' | 'state'>

export function returnToOf(state: unknown): ReturnTo | null {
  if (!state || typeof state !== 'object') return null
  const returnTo = (state as { returnTo?: unknown }).returnTo
  if (!returnTo || typeof returnTo !== 'object') return null
  const { pathname, search, hash, state: inner } = returnTo as Partial<ReturnTo>
  if (typeof pathname !== 'string' || pathname === '') return null
  return { pathname, search: typeof search === 'string' ? search : '', hash: typeof hash === 'string' ? hash : '', state: inner }
}

export const IMPORT_FILTERS = [
  { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] },
  { name: 'Videos', extensions: ['mp4', 'mov', 'webm'] },
]

type Phase = { kind: 'loading' } | { kind: 'missing' } | { kind: 'open'; product: LibraryProduct }

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  return typeof failure === 'string' ? failure : ''
}

export function ProductWorkspacePage({ session }: WorkspacePageProps) {
  const { t } = useTranslation()
  const { productId = '' } = useParams()
  const location = useLocation()
  const navigate = useNavigate()
  const [phase, setPhase] = useState<Phase>({ kind: 'loading' })
  const [snapshotText, setSnapshotText] = useState<string | null>(null)
  const [panMode, setPanMode] = useState(false)
  const canvasRef = useRef<WorkspaceCanvasHandle | null>(null)
  const saverRef = useRef<SnapshotSaver | null>(null)
  // The text the page holds now, read synchronously by the canvas's
  // emissions: one made from an older text is dropped.
  const heldText = useRef<string | null>(null)

  const hold = useCallback((text: string | null) => {
    heldText.current = text ?? ''
    setSnapshotText(text)
  }, [])

  // Opening a product: the record, then its stored document through the
  // product's saver, which takes that text as the one its saves replace.
  useEffect(() => {
    let active = true
    setPhase({ kind: 'loading' })
    setPanMode(false)
    hold(null)
    const saver = createSnapshotSaver({
      productId,
      coalesceMs: WORKSPACE_TIMINGS.snapshotSaveCoalesceMs,
      onMerged: (merged) => {
        if (active) hold(merged.text)
      },
    })
    saverRef.current = saver
    void (async () => {
      let product: LibraryProduct | null
      try {
        product = await getLibraryProduct(productId)
      } catch {
        if (!active) return
        toast.error(translate('productWorkspace.page.loadProductFailed'))
        setPhase({ kind: 'missing' })
        return
      }
      if (!active) return
      if (!product) {
        setPhase({ kind: 'missing' })
        return
      }
      // A failed read opens like a product without a document.
      const text = await saver.read().catch(() => null)
      if (!active) return
      hold(text)
      setPhase({ kind: 'open', product })
    })()
    return () => {
      active = false
      // What is pending goes out now, to this product.
      if (saverRef.current === saver) saverRef.current = null
      void saver.close()
    }
  }, [productId, hold])

  const onSnapshotChange = useCallback((text: string, change: SnapshotChange) => {
    if (change.loadedFrom !== heldText.current) return
    saverRef.current?.emit(text)
  }, [])

  const back = useCallback(() => {
    const returnTo = returnToOf(location.state)
    if (returnTo) {
      navigate({ pathname: returnTo.pathname, search: returnTo.search, hash: returnTo.hash }, { state: returnTo.state })
    } else if (location.key !== 'default') {
      navigate(-1)
    } else {
      navigate('/', { state: { activeView: 'product_library' } })
    }
  }, [location, navigate])

  const setProduct = useCallback((product: LibraryProduct) => setPhase({ kind: 'open', product }), [])

  const setBaseImage = useCallback(
    async (path: string) => {
      if (phase.kind !== 'open') return
      if (path.trim() === '') {
        toast.error(translate('productWorkspace.canvas.selectedImageNotFound'))
        return
      }
      try {
        // The rewrite must not race a canvas save still on its way.
        await saverRef.current?.flush()
        const answer = await setLibraryProductBaseImage(phase.product.id, path)
        const text = answer.snapshotJson ?? ''
        saverRef.current?.adoptStored(text)
        setProduct(answer.product)
        hold(text)
        toast.success(translate('productWorkspace.page.baseImageSet'))
      } catch (failure) {
        toast.error(mapNativeError(failure, translate('productWorkspace.canvas.setBaseImageFailed')))
      }
    },
    [phase, hold, setProduct],
  )

  const importFiles = useCallback(async () => {
    let chosen: string | string[] | null
    try {
      chosen = await openDialog({ multiple: true, filters: IMPORT_FILTERS })
    } catch (failure) {
      const message = messageOf(failure)
      toast.error(message ? translate('productWorkspace.page.importError', { message }) : translate('productWorkspace.page.importErrorGeneric'))
      return
    }
    const paths = (chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]).filter((path) => path.trim() !== '')
    if (paths.length === 0) return
    let imported = 0
    let firstFailure: string | null = null
    for (const path of paths) {
      const canvas = canvasRef.current
      const result = canvas ? await canvas.importAsset(path) : { ok: false as const, reason: translate('productWorkspace.page.canvasNotReady') }
      if (result.ok) imported += 1
      else firstFailure ??= `${path}：${result.reason}`
    }
    const failed = paths.length - imported
    if (imported === 0) {
      toast.error(
        firstFailure ? translate('productWorkspace.page.importFailed', { reason: firstFailure }) : translate('productWorkspace.page.importNone'),
      )
    } else if (failed === 0) {
      toast.success(translate('productWorkspace.page.importSuccess', { count: imported }))
    } else {
      toast.warning(translate('productWorkspace.page.importPartial', { success: imported, failed }))
    }
  }, [])

  if (phase.kind === 'loading') {
    return (
      <main className="flex h-screen flex-col items-center justify-center gap-3 bg-[var(--bg)] text-[var(--text)]">
        <Loader2 className="animate-spin" size={24} aria-hidden="true" />
        <p role="status">{t('productWorkspace.page.loadingProduct')}</p>
      </main>
    )
  }

  if (phase.kind === 'missing') {
    return (
      <main className="flex h-screen flex-col items-center justify-center gap-4 bg-[var(--bg)] text-[var(--text)]">
        <p role="status" className="text-lg">
          {t('productWorkspace.page.productNotFound')}
        </p>
        <button
          type="button"
          onClick={() => navigate('/', { state: { activeView: 'product_library' } })}
          className={`rounded-lg bg-[var(--accent)] px-5 py-2 text-sm font-medium text-white hover:brightness-110 ${FOCUS}`}
        >
          {t('productWorkspace.backHome')}
        </button>
      </main>
    )
  }

  const { product } = phase
  return (
    <main className="flex h-screen flex-col bg-[var(--bg)] text-[var(--text)]">
      <WorkspaceHeader product={product} onBack={back} onProductChange={setProduct} />
      <div className="relative min-h-0 flex-1">
        <WorkspaceCanvas
          ref={canvasRef}
          product={product}
          session={session}
          definitions={{}}
          pointsRules={[]}
          snapshotJson={snapshotText}
          onSnapshotChange={onSnapshotChange}
          onPanModeChange={setPanMode}
          onRequestSetBaseImage={(path) => void setBaseImage(path)}
        />
      </div>
      <WorkspaceToolbar
        panMode={panMode}
        pointsBalance={session.pointsBalance}
        onZoomIn={() => canvasRef.current?.zoomIn()}
        onZoomOut={() => canvasRef.current?.zoomOut()}
        onResetView={() => canvasRef.current?.resetView()}
        onImport={() => void importFiles()}
        onTogglePan={() => canvasRef.current?.togglePanMode()}
        onDelete={() => canvasRef.current?.requestDeleteSelected()}
      />
    </main>
  )
}
