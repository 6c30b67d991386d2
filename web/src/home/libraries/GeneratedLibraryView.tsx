import { ImagePlus, Plus } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { listProducts } from '../../shared/commands/products'
import type { FormValues, GeneratedLibraryItem, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { defaultFormValues } from '../form/schema'
import { buttonClass, primaryButtonClass } from '../form/styles'
import { DeleteGeneratedItemDialog, type DeleteTarget } from './DeleteGeneratedItemDialog'
import { GeneratedItemDialog, type RegenerateTarget } from './GeneratedItemDialog'
import { GeneratedItemsGrid } from './GeneratedItemsGrid'
import { regenerateFormValues, type GeneratedLibrary } from './generatedLibrary'
import { ImagePreviewDialog, type PreviewTarget } from './ImagePreviewDialog'
import { LazyScrollRoot } from './LazyPicture'
import { SceneImportDialog } from './SceneImportDialog'
import { useGenerationWatch } from './useGenerationWatch'
import { useLibraryLoad } from './useLibraryLoad'

export interface GeneratedLibraryViewProps {
  // The catalog product that generates this library's items; none while the
  // catalog lacks it.
  definition: ProductDefinition | undefined
  accessToken: string | null | undefined
}

interface FormState {
  open: boolean
  regenerating: RegenerateTarget | null
  values: FormValues
}

const CLOSED_FORM: FormState = { open: false, regenerating: null, values: {} }

// The model and the scene library: generated pictures as cards, made and
// made again through the cloud product's form, watched while they generate.
export function GeneratedLibraryView({ library, definition, accessToken }: GeneratedLibraryViewProps & { library: GeneratedLibrary }) {
  const { t } = useTranslation()
  const [items, setItems] = useState<GeneratedLibraryItem[]>([])
  const setListed = useCallback((answer: GeneratedLibraryItem[]) => setItems(Array.isArray(answer) ? answer : []), [])
  const [pointsRules, setPointsRules] = useState<unknown[]>([])
  const [form, setForm] = useState<FormState>(CLOSED_FORM)
  const [preview, setPreview] = useState<PreviewTarget | null>(null)
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null)
  const [importOpen, setImportOpen] = useState(false)
  const [scrollRoot, setScrollRoot] = useState<HTMLDivElement | null>(null)

  const { loaded, loading, error: loadError, reload: load } = useLibraryLoad(library.list, setListed, library.loadFailedKey)
  useEffect(() => {
    void load()
  }, [load])

  const hasDefinition = definition !== undefined
  useEffect(() => {
    if (!hasDefinition) return
    let current = true
    listProducts().then(
      (snapshot) => {
        if (current && Array.isArray(snapshot?.pointsRules)) setPointsRules(snapshot.pointsRules)
      },
      () => undefined,
    )
    return () => {
      current = false
    }
  }, [hasDefinition])

  const syncing = useGenerationWatch(items, load)

  const openCreate = () => {
    if (!definition) {
      toast.error(translate(`${library.texts}.definitionMissing`))
      return
    }
    setForm({ open: true, regenerating: null, values: defaultFormValues(definition) })
  }

  const openRegenerate = (item: GeneratedLibraryItem) => {
    if (!definition) {
      toast.error(translate(`${library.texts}.definitionMissing`))
      return
    }
    setForm({ open: true, regenerating: { id: item.id, name: item.name }, values: regenerateFormValues(definition, item) })
  }

  // The first load shows its state in place of the grid; later ones keep the
  // cards (and their loaded pictures) on screen.
  const firstLoad = !loaded
  const body = () => {
    if (loadError !== null) {
      return (
        <p role="alert" className="py-16 text-center text-sm text-red-600 dark:text-red-400">
          {loadError}
        </p>
      )
    }
    if (firstLoad) return <p className="py-16 text-center text-sm text-[var(--muted)]">{t('common.loading')}</p>
    if (items.length === 0) return <p className="py-16 text-center text-sm text-[var(--muted)]">{t(`${library.texts}.empty`)}</p>
    return (
      <GeneratedItemsGrid
        library={library}
        items={items}
        onPreview={(item) => setPreview({ name: item.name, imagePath: item.imagePath.trim() })}
        onRegenerate={openRegenerate}
        onDelete={(item) => setDeleteTarget({ id: item.id, name: item.name })}
      />
    )
  }

  return (
    <section aria-labelledby={`${library.kind}-library-title`} className="flex min-h-0 flex-1 flex-col">
      <header className="flex flex-wrap items-center justify-between gap-3 border-b border-[var(--line)] px-6 py-4">
        <div className="flex flex-wrap items-baseline gap-3">
          <h2 id={`${library.kind}-library-title`} className="text-xl font-semibold">
            {t(library.titleKey)}
          </h2>
          {loaded && loadError === null ? (
            <span className="text-sm text-[var(--muted)]">{t(`${library.texts}.totalSummary`, { count: items.length })}</span>
          ) : null}
          {loading && loaded ? <span className="text-xs text-[var(--muted)]">{t('common.loading')}</span> : null}
          {syncing ? (
            <span role="status" className="text-xs text-[var(--muted)]">
              {t(`${library.texts}.syncing`)}
            </span>
          ) : null}
        </div>
        <div className="flex items-center gap-2">
          {library.kind === 'scene' ? (
            <button type="button" className={buttonClass} onClick={() => setImportOpen(true)}>
              <ImagePlus size={14} aria-hidden />
              {t('sceneLibrary.importScene')}
            </button>
          ) : null}
          <button type="button" className={primaryButtonClass} onClick={openCreate}>
            <Plus size={14} aria-hidden />
            {t(library.addKey)}
          </button>
        </div>
      </header>
      <div ref={setScrollRoot} className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
        <LazyScrollRoot root={scrollRoot}>{body()}</LazyScrollRoot>
      </div>
      <GeneratedItemDialog
        library={library}
        definition={definition}
        open={form.open}
        regenerating={form.regenerating}
        values={form.values}
        onValuesChange={(values) => setForm((current) => ({ ...current, values }))}
        pointsRules={pointsRules}
        accessToken={accessToken}
        onClose={() => setForm(CLOSED_FORM)}
        onSubmitted={() => void load()}
      />
      <ImagePreviewDialog preview={preview} fallbackTitle={t(`${library.texts}.previewTitle`)} onClose={() => setPreview(null)} />
      <DeleteGeneratedItemDialog
        library={library}
        target={deleteTarget}
        onClose={() => setDeleteTarget(null)}
        onDeleted={() => void load()}
      />
      {library.kind === 'scene' ? (
        <SceneImportDialog open={importOpen} onClose={() => setImportOpen(false)} onImported={() => void load()} />
      ) : null}
    </section>
  )
}
