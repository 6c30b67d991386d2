// A picture taken from the scene or the model library, or uploaded: the
// scene of a scene image, the model of a model display, the character of a
// viral replica. Only finished rows with a picture are offered; an upload
// must pass the task file check before it replaces what was chosen.
import * as Dialog from '@radix-ui/react-dialog'
import { Eye, Loader2, Upload, X } from 'lucide-react'
import { useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { chosenPaths } from '../../../home/form/fileRules'
import { stemOf } from '../../../home/form/pathParts'
import { buttonClass, focusRing, inputClass } from '../../../home/form/styles'
import { OVERLAY } from '../../../home/libraries/libraryStyles'
import { fileAddress, versionedFileAddress } from '../../../shared/commands/bridge'
import { listModelLibraryItems, listSceneLibraryItems } from '../../../shared/commands/library'
import { openDialog } from '../../../shared/commands/shell'
import { validateTaskFiles } from '../../../shared/commands/tasks'
import type { GeneratedLibraryItem } from '../../../shared/commands/types'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'

export type PictureLibrary = 'scene' | 'model'

export interface LibraryPicture {
  path: string
  // The row's name or the uploaded file's; may be blank.
  name: string
}

export const LIBRARY_PICTURE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp']
export const LIBRARY_PICTURE_MAX_BYTES = 10 * 1024 * 1024

// The texts a use of the picker may word its own way (the character of a
// replica has its own upload texts).
export interface LibraryPickerTexts {
  uploadTitleKey?: string
  invalidFileKey: string
  pickFailedKey: string
  selectedFallbackKey: string
}

interface LibraryTexts extends LibraryPickerTexts {
  loadFailedKey: string
  searchKey: string
  noMatchesKey: string
  cardKey: string
  previewTitleKey: string
  previewAltKey: string
  previewButtonKey: string
}

const LIBRARY_TEXTS: Record<PictureLibrary, LibraryTexts> = {
  scene: {
    invalidFileKey: 'productWorkspace.shared.invalidSceneImage',
    pickFailedKey: 'productWorkspace.auto.k110',
    selectedFallbackKey: 'productWorkspace.shared.sceneSelected',
    loadFailedKey: 'productWorkspace.shared.loadScenesFailed',
    searchKey: 'productWorkspace.shared.searchSceneName',
    noMatchesKey: 'productWorkspace.shared.noMatchingScenes',
    cardKey: 'productWorkspace.shared.selectSceneAria',
    previewTitleKey: 'productWorkspace.shared.scenePreview',
    previewAltKey: 'productWorkspace.shared.scenePreviewAlt',
    previewButtonKey: 'productWorkspace.shared.previewScene',
  },
  model: {
    uploadTitleKey: 'productWorkspace.auto.k4',
    invalidFileKey: 'productWorkspace.shared.modelImageLimit',
    pickFailedKey: 'productWorkspace.auto.k114',
    selectedFallbackKey: 'productWorkspace.shared.modelSelected',
    loadFailedKey: 'productWorkspace.shared.loadModelsFailed',
    searchKey: 'productWorkspace.shared.searchModelName',
    noMatchesKey: 'productWorkspace.shared.noMatchingModels',
    cardKey: 'productWorkspace.shared.selectModelAria',
    previewTitleKey: 'productWorkspace.shared.modelPreview',
    previewAltKey: 'productWorkspace.shared.modelPreviewAlt',
    previewButtonKey: 'workspaceAccess.previewModel',
  },
}

// The rows a user may pick: finished, with a picture.
export function offeredLibraryRows(rows: unknown): GeneratedLibraryItem[] {
  if (!Array.isArray(rows)) return []
  return rows.filter(
    (row): row is GeneratedLibraryItem =>
      typeof row === 'object' && row !== null && row.status === 'success' && typeof row.imagePath === 'string' && row.imagePath.trim() !== '',
  )
}

// Rows whose name holds the search text, in any letter case.
export function matchingLibraryRows(rows: readonly GeneratedLibraryItem[], search: string): GeneratedLibraryItem[] {
  const wanted = search.trim().toLowerCase()
  if (wanted === '') return [...rows]
  return rows.filter((row) => (row.name ?? '').toLowerCase().includes(wanted))
}

const listOf = (library: PictureLibrary) => (library === 'scene' ? listSceneLibraryItems() : listModelLibraryItems())

export interface LibraryPicturePickerProps {
  library: PictureLibrary
  value: LibraryPicture | null
  onChange: (value: LibraryPicture | null) => void
  // The field's heading, e.g. "Scene selection".
  label: string
  required?: boolean
  texts?: Partial<LibraryPickerTexts>
  disabled?: boolean
}

// Mounted with its dialog's content, so every opening loads the library afresh.
export function LibraryPicturePicker({ library, value, onChange, label, required, texts, disabled }: LibraryPicturePickerProps) {
  const { t } = useTranslation()
  const own = { ...LIBRARY_TEXTS[library], ...texts }
  const [rows, setRows] = useState<GeneratedLibraryItem[]>([])
  const [loading, setLoading] = useState(true)
  const [search, setSearch] = useState('')
  const [previewing, setPreviewing] = useState(false)
  const loadFailedKey = own.loadFailedKey

  useEffect(() => {
    let current = true
    setLoading(true)
    listOf(library).then(
      (answer) => {
        if (!current) return
        setRows(offeredLibraryRows(answer))
        setLoading(false)
      },
      (failure) => {
        if (!current) return
        setRows([])
        setLoading(false)
        toast.error(mapNativeError(failure, translate(loadFailedKey)))
      },
    )
    return () => {
      current = false
    }
  }, [library, loadFailedKey])

  const shown = useMemo(() => matchingLibraryRows(rows, search), [rows, search])
  const chosenPath = value?.path.trim() ?? ''

  const upload = async () => {
    let chosen: string[]
    try {
      chosen = chosenPaths(
        await openDialog({
          multiple: false,
          title: own.uploadTitleKey ? translate(own.uploadTitleKey) : undefined,
          filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions: [...LIBRARY_PICTURE_EXTENSIONS] }],
        }),
      )
    } catch (failure) {
      toast.error(mapNativeError(failure, translate(own.pickFailedKey)))
      return
    }
    if (chosen.length === 0) return
    let accepted: { path: string }[]
    try {
      accepted = await validateTaskFiles(chosen.slice(0, 1), [...LIBRARY_PICTURE_EXTENSIONS], LIBRARY_PICTURE_MAX_BYTES)
    } catch {
      accepted = []
    }
    const path = Array.isArray(accepted) ? (accepted[0]?.path ?? '').trim() : ''
    // A refused file leaves the earlier choice as it was.
    if (path === '') {
      toast.warning(translate(own.invalidFileKey))
      return
    }
    onChange({ path, name: stemOf(path) })
  }

  const shownName = (value?.name ?? '').trim() || t(own.selectedFallbackKey)
  const pictureAddress = (row: GeneratedLibraryItem) =>
    row.updatedAt !== undefined ? versionedFileAddress(row.imagePath, row.updatedAt) : fileAddress(row.imagePath)

  return (
    <section className="flex flex-col gap-2" aria-label={label}>
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-medium">
          {label}
          {required && (
            <span className="ml-0.5 text-red-500" aria-hidden="true">
              *
            </span>
          )}
        </span>
        <button type="button" className={buttonClass} disabled={disabled} onClick={() => void upload()}>
          <Upload size={14} aria-hidden="true" />
          {t('productWorkspace.shared.upload')}
        </button>
      </div>
      {chosenPath !== '' && (
        <div className="flex items-center gap-3 rounded-lg border border-[var(--line)] p-2">
          <img src={fileAddress(chosenPath)} alt="" className="size-14 rounded object-cover" />
          <span className="min-w-0 flex-1 truncate text-sm" title={chosenPath}>
            {shownName}
          </span>
          <button
            type="button"
            className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] ${focusRing}`}
            aria-label={t(own.previewButtonKey)}
            onClick={() => setPreviewing(true)}
          >
            <Eye size={16} aria-hidden="true" />
          </button>
          <button type="button" className={buttonClass} disabled={disabled} onClick={() => onChange(null)}>
            {t('productWorkspace.shared.clear')}
          </button>
        </div>
      )}
      <input
        type="search"
        className={inputClass}
        value={search}
        placeholder={t(own.searchKey)}
        aria-label={t(own.searchKey)}
        onChange={(event) => setSearch(event.target.value)}
      />
      {loading ? (
        <p className="flex items-center gap-2 text-xs text-[var(--muted)]" role="status">
          <Loader2 className="animate-spin" size={14} aria-hidden="true" />
          {t('productWorkspace.shared.loadingScenes')}
        </p>
      ) : shown.length === 0 ? (
        <p className="text-xs text-[var(--muted)]">{t(own.noMatchesKey)}</p>
      ) : (
        <ul className="grid max-h-56 grid-cols-4 gap-2 overflow-y-auto">
          {shown.map((row) => {
            const selected = chosenPath === row.imagePath.trim()
            return (
              <li key={row.id}>
                <button
                  type="button"
                  disabled={disabled}
                  aria-pressed={selected}
                  aria-label={t(own.cardKey, { name: row.name })}
                  onClick={() => onChange({ path: row.imagePath.trim(), name: row.name ?? '' })}
                  className={`flex w-full flex-col gap-1 rounded-lg border p-1 text-left text-xs ${selected ? 'border-[var(--accent)]' : 'border-[var(--line)]'} ${focusRing}`}
                >
                  <img src={pictureAddress(row)} alt="" className="aspect-square w-full rounded object-cover" />
                  <span className="truncate">{row.name}</span>
                </button>
              </li>
            )
          })}
        </ul>
      )}
      <Dialog.Root open={previewing && chosenPath !== ''} onOpenChange={setPreviewing}>
        <Dialog.Portal>
          <Dialog.Overlay className={`${OVERLAY} z-[90]`} />
          <Dialog.Content
            aria-describedby={undefined}
            className="fixed top-1/2 left-1/2 z-[91] flex max-h-[calc(100vh-2rem)] w-[min(48rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
          >
            <div className="flex items-center justify-between gap-2">
              <Dialog.Title className="text-base font-semibold">{t(own.previewTitleKey)}</Dialog.Title>
              <Dialog.Close className={`rounded-md p-1 text-[var(--muted)] ${focusRing}`} aria-label={t('common.close')}>
                <X size={16} aria-hidden="true" />
              </Dialog.Close>
            </div>
            <img src={fileAddress(chosenPath)} alt={t(own.previewAltKey)} className="max-h-[75vh] w-full object-contain" />
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  )
}
