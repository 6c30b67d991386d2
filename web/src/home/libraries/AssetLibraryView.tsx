import * as Tooltip from '@radix-ui/react-tooltip'
import { Plus } from 'lucide-react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { openDirectory } from '../../shared/commands/files'
import {
  createAssetLibraryTag,
  deleteAssetLibraryTag,
  listAssetLibraryItems,
  listAssetLibraryTagAssignments,
  listAssetLibraryTags,
  setAssetLibraryTags,
} from '../../shared/commands/library'
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { openDialog } from '../../shared/commands/shell'
import type {
  AssetLibraryItem,
  AssetTagAssignment,
  LibraryTag,
  ProductDefinition,
  ProductPointsRuleRow,
} from '../../shared/commands/types'
import { useViewPoll } from '../../shared/commands/useViewPoll'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { SelectField } from '../form/SelectField'
import { primaryButtonClass } from '../form/styles'
import { ASSET_LIBRARY_PAGE_SIZE } from '../pager/pager'
import { ListPager, type PagerTexts } from '../pager/Pager'
import { usePagedList } from '../pager/usePagedList'
import { ImageSameStyleDialog } from '../sameStyle/ImageSameStyleDialog'
import type { SameStyleReference, SameStyleSession } from '../sameStyle/sameStyleTypes'
import { VideoSameStyleDialog } from '../sameStyle/VideoSameStyleDialog'
import { AddAssetDialog } from './AddAssetDialog'
import { AssetCard } from './AssetCard'
import { AssetMediaDialog, type MediaPreview } from './AssetMediaDialog'
import { DeleteAssetDialog } from './DeleteAssetDialog'
import { LazyScrollRoot } from './LazyPicture'
import { LibraryState, showsGrid } from './LibraryState'
import { CardContextMenu, type CardMenu } from './LibraryContextMenu'
import {
  ALL,
  containingFolder,
  filterAssets,
  isPromptPending,
  isVideoAsset,
  listOf,
  tagMapOf,
  type MediaKind,
} from './libraryItems'
import { SearchBox } from './SearchBox'
import { TagBar } from './TagBar'
import type { DeleteTarget } from './TwoWayDeleteDialog'
import { useLibraryLoad } from './useLibraryLoad'
import { useTagAssignments } from './useTagAssignments'

export interface AssetLibraryViewProps {
  accessToken: string
  session: SameStyleSession
  // The catalog's "cloud.image_same_style" and "cloud.video_same_style".
  imageSameStyleDefinition: ProductDefinition | undefined
  videoSameStyleDefinition: ProductDefinition | undefined
  pointsRules: ProductPointsRuleRow[]
  // The created task (or group root) becomes the home page's selected task.
  onTaskCreated: (taskId: string) => void
}

// Files the add-asset picker offers.
export const ASSET_PICKER_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'mp4', 'mov', 'webm']

const PAGER_TEXTS: PagerTexts = {
  aria: 'assetLibrary.paginationAria',
  summary: 'assetLibrary.paginationSummary',
  perPage: 'assetLibrary.perPage',
  sizeLabel: 'assetLibrary.itemsUnit',
  prev: 'assetLibrary.prevPage',
  next: 'assetLibrary.nextPage',
}

const MEDIA_KINDS: { value: MediaKind; label: string }[] = [
  { value: 'all', label: 'assetLibrary.mediaFilterAll' },
  { value: 'image', label: 'assetLibrary.mediaFilterImage' },
  { value: 'video', label: 'assetLibrary.mediaFilterVideo' },
]

interface AssetLists {
  assets: AssetLibraryItem[]
  tags: LibraryTag[]
  assignments: AssetTagAssignment[]
}

async function loadAssetLists(): Promise<AssetLists> {
  const [assets, tags, assignments] = await Promise.all([
    listAssetLibraryItems(),
    listAssetLibraryTags(),
    listAssetLibraryTagAssignments(),
  ])
  return { assets: listOf(assets), tags: listOf(tags), assignments: listOf(assignments) }
}

async function pickAssetFile(): Promise<string | null> {
  const picked = await openDialog({
    multiple: false,
    filters: [{ name: translate('assetLibrary.mediaPickerFilter'), extensions: ASSET_PICKER_EXTENSIONS }],
  })
  const path = Array.isArray(picked) ? picked[0] : picked
  return typeof path === 'string' && path.trim() !== '' ? path : null
}

function referenceOf(asset: AssetLibraryItem): SameStyleReference {
  return {
    id: asset.id,
    name: asset.name,
    // The dialogs take the kind the file really is (clip.MOV stored as an
    // image is a video).
    mediaType: isVideoAsset(asset) ? 'video' : 'image',
    filePath: asset.filePath,
    reusePrompt: asset.reusePrompt,
    promptStatus: asset.promptStatus,
    createdAt: typeof asset.createdAt === 'number' ? asset.createdAt : undefined,
    updatedAt: asset.updatedAt,
  }
}

// Reference pictures and videos: added from disk, analysed in the background
// for a reusable prompt, tagged, previewed and used for same-style tasks.
export function AssetLibraryView(props: AssetLibraryViewProps) {
  const { accessToken, session, imageSameStyleDefinition, videoSameStyleDefinition, pointsRules, onTaskCreated } = props
  const { t } = useTranslation()
  const [assets, setAssets] = useState<AssetLibraryItem[]>([])
  const [tags, setTags] = useState<LibraryTag[]>([])
  const assignments = useTagAssignments(setAssetLibraryTags, 'assetLibrary.setTagFailed')
  const { replace: replaceAssignments, removeTag: unassignTag } = assignments
  const [media, setMedia] = useState<MediaKind>('all')
  const [activeTag, setActiveTag] = useState(ALL)
  const [search, setSearch] = useState('')
  const [assetToDelete, setAssetToDelete] = useState<DeleteTarget | null>(null)
  const [preview, setPreview] = useState<MediaPreview | null>(null)
  const [sourcePath, setSourcePath] = useState<string | null>(null)
  const [sameStyle, setSameStyle] = useState<{ kind: 'image' | 'video'; reference: SameStyleReference } | null>(null)
  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null)
  const scrollRef = useRef<HTMLDivElement | null>(null)
  scrollRef.current = scrollArea
  const picking = useRef(false)

  const applyLists = useCallback(
    (lists: AssetLists) => {
      setAssets(lists.assets)
      setTags(lists.tags)
      replaceAssignments(tagMapOf(lists.assignments, (row) => row.assetId, (row) => row.tagId))
    },
    [replaceAssignments],
  )
  const load = useLibraryLoad(loadAssetLists, applyLists, 'libraries.loadAssetFailed')
  const { reload } = load
  useEffect(() => {
    void reload()
  }, [reload])

  // While an analysis is on its way the lists are read again, one reload at
  // a time, keeping the grid (and its posters and scroll) in place.
  const analysing = assets.some(isPromptPending)
  useViewPoll(() => reload(), { intervalMs: POLL_INTERVALS_MS.assetPromptAnalysis, enabled: analysing, delayFirstTick: true })

  const filtered = useMemo(
    () => filterAssets(assets, assignments.map, { media, activeTag, search }),
    [assets, assignments.map, media, activeTag, search],
  )
  const paged = usePagedList(
    filtered,
    ASSET_LIBRARY_PAGE_SIZE,
    `${media}\n${activeTag}\n${search.trim().toLowerCase()}`,
    scrollRef,
  )

  const addAsset = async () => {
    if (picking.current) return
    picking.current = true
    try {
      const path = await pickAssetFile()
      if (path !== null) setSourcePath(path)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('assetLibrary.addAssetFailed')))
    } finally {
      picking.current = false
    }
  }

  const showInFolder = async (asset: AssetLibraryItem) => {
    const folder = containingFolder(String(asset.filePath ?? ''))
    if (folder === '') {
      toast.error(translate('assetLibrary.assetDirNotFound'))
      return
    }
    try {
      await openDirectory(folder)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('assetLibrary.openDirFailed')))
    }
  }

  // The menu of the card right-clicked on, for the asset as the page shows it.
  const menuOf = (assetId: string): CardMenu | null => {
    const asset = paged.pageItems.find((entry) => entry.id === assetId)
    if (asset === undefined) return null
    return {
      checkedTagIds: assignments.map[asset.id] ?? [],
      onToggleTag: (tagId) => void assignments.toggle(asset.id, tagId),
      onOpenFolder: () => void showInFolder(asset),
      onDelete: () => setAssetToDelete({ id: asset.id, name: asset.name, path: String(asset.filePath ?? '') }),
    }
  }

  const body = () => {
    if (!showsGrid(load, filtered.length)) {
      return (
        <LibraryState
          load={load}
          total={assets.length}
          shown={filtered.length}
          emptyKey="libraries.assetEmpty"
          filteredEmptyKey="assetLibrary.emptyFiltered"
        />
      )
    }
    return (
      <LazyScrollRoot root={scrollArea}>
        <CardContextMenu
          section="assetLibrary"
          tags={tags}
          folderLabelKey="assetLibrary.openContainingDir"
          menuOf={menuOf}
        >
          <ul className="grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-4">
            {paged.pageItems.map((asset) => (
              <li key={asset.id} data-menu-item={asset.id}>
                <AssetCard
                  asset={asset}
                  onPreview={(shown) =>
                    setPreview({
                      name: shown.name,
                      filePath: shown.filePath,
                      kind: isVideoAsset(shown) ? 'video' : 'image',
                      version: shown.updatedAt,
                    })
                  }
                  onSameStyle={(chosen) =>
                    setSameStyle({ kind: isVideoAsset(chosen) ? 'video' : 'image', reference: referenceOf(chosen) })
                  }
                />
              </li>
            ))}
          </ul>
        </CardContextMenu>
      </LazyScrollRoot>
    )
  }

  const closeSameStyle = (open: boolean) => {
    if (!open) setSameStyle(null)
  }

  return (
    <Tooltip.Provider delayDuration={200}>
      <section aria-labelledby="asset-library-title" className="flex min-h-0 flex-1 flex-col gap-4 p-6">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <div className="flex items-center gap-3">
            <h1 id="asset-library-title" className="text-xl font-semibold">
              {t('nav.assetLibrary')}
            </h1>
            {load.loaded && load.loading && (
              <span role="status" className="text-sm text-[var(--muted)]">
                {t('common.loading')}
              </span>
            )}
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <span id="asset-media-filter-label" className="sr-only">
              {t('assetLibrary.mediaFilterAria')}
            </span>
            <div className="w-32">
              <SelectField
                id="asset-media-filter"
                labelId="asset-media-filter-label"
                placeholder=""
                options={MEDIA_KINDS.map((kind) => ({ value: kind.value, label: t(kind.label) }))}
                value={media}
                onChange={(value) => setMedia(value as MediaKind)}
              />
            </div>
            <SearchBox
              label={t('assetLibrary.searchAria')}
              placeholder={t('assetLibrary.searchPlaceholder')}
              value={search}
              onChange={setSearch}
              className="w-64"
            />
            <button type="button" className={primaryButtonClass} onClick={() => void addAsset()}>
              <Plus size={16} aria-hidden />
              {t('assetLibrary.addAsset')}
            </button>
          </div>
        </header>
        <TagBar
          section="assetLibrary"
          descriptionKey="libraries.assetTagDialogDesc"
          tags={tags}
          onTagsChange={setTags}
          activeTag={activeTag}
          onSelectTag={setActiveTag}
          create={createAssetLibraryTag}
          remove={deleteAssetLibraryTag}
          onTagDeleted={unassignTag}
        />
        <div ref={setScrollArea} className="min-h-0 flex-1 overflow-y-auto">
          {body()}
        </div>
        {load.loaded && load.error === null && (
          <ListPager
            id="asset-library"
            texts={PAGER_TEXTS}
            sizes={ASSET_LIBRARY_PAGE_SIZE.sizes}
            total={filtered.length}
            paged={paged}
          />
        )}
        <DeleteAssetDialog target={assetToDelete} onClose={() => setAssetToDelete(null)} onDeleted={() => void reload()} />
        <AddAssetDialog
          sourcePath={sourcePath}
          accessToken={accessToken}
          onClose={() => setSourcePath(null)}
          onAdded={() => void reload()}
        />
        <AssetMediaDialog preview={preview} onClose={() => setPreview(null)} />
        <ImageSameStyleDialog
          open={sameStyle?.kind === 'image'}
          onOpenChange={closeSameStyle}
          reference={sameStyle?.kind === 'image' ? sameStyle.reference : null}
          definition={imageSameStyleDefinition}
          session={session}
          pointsRules={pointsRules}
          onTaskCreated={onTaskCreated}
        />
        <VideoSameStyleDialog
          open={sameStyle?.kind === 'video'}
          onOpenChange={closeSameStyle}
          reference={sameStyle?.kind === 'video' ? sameStyle.reference : null}
          definition={videoSameStyleDefinition}
          session={session}
          pointsRules={pointsRules}
          onTaskCreated={onTaskCreated}
        />
      </section>
    </Tooltip.Provider>
  )
}
