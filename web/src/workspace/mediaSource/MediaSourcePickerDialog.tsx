import * as Dialog from '@radix-ui/react-dialog'
import * as Tabs from '@radix-ui/react-tabs'
import { ArrowLeft, Check, Film, Folder, Play, X } from 'lucide-react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import { isRemote } from '../../shared/commands/composite'
import { downloadInspirationMedia } from '../../shared/commands/files'
import { listAssetLibraryItems, listAssetLibraryTagAssignments, listAssetLibraryTags } from '../../shared/commands/library'
import { scanTaskFilesInDirectory, validateTaskFiles } from '../../shared/commands/tasks'
import type { AssetLibraryItem, AssetTagAssignment, LibraryTag, TaskFileEntry } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { dottedList } from '../../home/form/fileRules'
import { buttonClass, focusRing, inputClass, primaryButtonClass } from '../../home/form/styles'
import { useAssetPoster } from '../../home/libraries/assetPoster'
import { LazyPicture, LazyScrollRoot, useNearView } from '../../home/libraries/LazyPicture'
import { ALL, type MediaKind } from '../../home/libraries/libraryItems'
import { PageSteps } from '../../home/pager/Pager'
import { clampPage, pageSlice, totalPagesOf } from '../../home/pager/pager'
import { WORKSPACE_TIMINGS } from '../timings'
import {
  PICKER_PAGE_SIZE,
  assetItems,
  firstTab,
  inspirationItems,
  productFileItems,
  suggestedDownloadName,
  toggleSelection,
  type PickerItem,
} from './pickerRules'
import { useInspirationCategoryChips, useInspirationPages } from './useInspirationPages'

export interface MediaSourcePickerDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  accessToken: string | null | undefined
  productId: string
  productDirPath: string
  // Lower case, without the dot; empty admits every format.
  allowedExtensions: readonly string[]
  maxFileSizeBytes: number
  maxSelectCount: number
  title?: string
  // Whether remote inspiration addresses may be returned as they are
  // instead of being downloaded first.
  keepRemoteMediaUrls?: boolean
  onConfirm: (paths: string[]) => void
}

type Tab = 'product' | 'asset' | 'inspiration'

// The next page of the inspiration catalog is asked for once the end of the
// grid comes this close to the visible part of the scroll area.
const LOAD_MORE_MARGIN_PX = 120

const MEDIA_FILTERS: { value: MediaKind; key: string }[] = [
  { value: ALL, key: 'common.all' },
  { value: 'image', key: 'mediaSourcePicker.mediaTypeImage' },
  { value: 'video', key: 'mediaSourcePicker.mediaTypeVideo' },
]

const chipClass = (active: boolean) =>
  `shrink-0 rounded-full border px-3 py-1 text-xs ${active ? 'border-[var(--accent)] bg-[var(--accent)] text-white' : 'border-[var(--line)] hover:bg-[var(--accent-soft)]'} ${focusRing}`

type Load<T> = { phase: 'idle' } | { phase: 'loading' } | { phase: 'ready'; value: T } | { phase: 'failed'; error: string }

// Loads once per opening, when the tab is first shown; the list is kept
// while the dialog stays open.
function useTabLoad<T>(wanted: boolean, load: () => Promise<T>): Load<T> {
  const [state, setState] = useState<Load<T>>({ phase: 'idle' })
  const started = useRef(false)
  const loadRef = useRef(load)
  loadRef.current = load
  useEffect(() => {
    if (!wanted || started.current) return
    started.current = true
    let live = true
    let settled = false
    setState({ phase: 'loading' })
    loadRef.current().then(
      (value) => {
        settled = true
        if (live) setState({ phase: 'ready', value })
      },
      (failure: unknown) => {
        settled = true
        if (live) setState({ phase: 'failed', error: failure instanceof TabFailure ? failure.text : String(failure) })
      },
    )
    return () => {
      live = false
      // A load cut short by leaving the tab starts again when it is shown.
      if (!settled) started.current = false
    }
  }, [wanted])
  return state
}

class TabFailure {
  constructor(readonly text: string) {}
}

function useSettled(text: string): string {
  const [settled, setSettled] = useState(text.trim())
  useEffect(() => {
    const timer = setTimeout(() => setSettled(text.trim()), WORKSPACE_TIMINGS.searchDelayMs)
    return () => clearTimeout(timer)
  }, [text])
  return settled
}

// Calls `onNear` whenever the marker after the grid comes within the margin
// of the scroll area's view. The observer is made anew after every change of
// the list, so a marker still in view asks again.
function useLoadMoreMarker(root: HTMLElement | null, marker: HTMLElement | null, onNear: () => void, version: string) {
  useEffect(() => {
    if (!root || !marker || typeof IntersectionObserver === 'undefined') return
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) onNear()
      },
      { root, rootMargin: `${LOAD_MORE_MARGIN_PX}px` },
    )
    observer.observe(marker)
    return () => observer.disconnect()
  }, [root, marker, onNear, version])
}

function CardPicture({ item }: { item: PickerItem }) {
  const [holder, setHolder] = useState<HTMLDivElement | null>(null)
  const near = useNearView(holder)
  const assetVideo = item.source === 'asset' && item.kind === 'video'
  const poster = useAssetPoster(item.path, assetVideo, item.version ?? '', near)
  const videoIcon = <Film aria-hidden size={28} className="text-[var(--muted)]" />
  let src = item.preview
  // A local video file is no picture: an asset's shows its poster, a
  // product file's its icon.
  if (assetVideo) src = poster.phase === 'ready' ? versionedFileAddress(poster.path, item.version ?? '') : ''
  else if (item.kind === 'video' && item.source === 'product') src = ''
  return (
    <div ref={setHolder} className="aspect-square w-full">
      <LazyPicture src={src} alt="" className="h-full w-full" placeholder={item.kind === 'video' ? videoIcon : undefined} />
    </div>
  )
}

interface Preview {
  name: string
  kind: 'image' | 'video'
  address: string
}

function PreviewDialog({ preview, onClose }: { preview: Preview | null; onClose: () => void }) {
  const { t } = useTranslation()
  const video = useRef<HTMLVideoElement>(null)
  const title = preview?.name.trim() ? preview.name : t('mediaSourcePicker.preview')
  const close = () => {
    video.current?.pause()
    onClose()
  }
  return (
    <Dialog.Root open={preview !== null} onOpenChange={(open) => (open ? undefined : close())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[95] bg-black/55" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[96] flex max-h-[90vh] w-[min(56rem,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center justify-between gap-3">
            <Dialog.Title className="truncate text-base font-semibold">{title}</Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className={`rounded p-1 hover:bg-[var(--accent-soft)] ${focusRing}`}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg bg-black">
            {preview?.kind === 'video' ? (
              <video ref={video} src={preview.address} controls autoPlay playsInline className="max-h-[75vh] max-w-full" />
            ) : (
              preview && <img src={preview.address} alt={title} className="max-h-[75vh] max-w-full object-contain" />
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}

function previewOf(item: PickerItem): Preview {
  if (item.kind === 'image') return { name: item.name, kind: 'image', address: fileAddress(item.path) }
  const address = item.source === 'asset' ? versionedFileAddress(item.path, item.version ?? '') : fileAddress(item.path)
  return { name: item.name, kind: 'video', address }
}

interface CardProps {
  item: PickerItem
  selected: boolean
  onToggle: (item: PickerItem) => void
  onPlay: (item: PickerItem) => void
}

function PickerCard({ item, selected, onToggle, onPlay }: CardProps) {
  const { t } = useTranslation()
  const folder = item.folder
  return (
    <li className="relative">
      <button
        type="button"
        aria-pressed={folder ? undefined : selected}
        aria-label={folder ? t('mediaSourcePicker.openImageSetAria', { name: item.name }) : item.name}
        title={item.name}
        onClick={() => onToggle(item)}
        className={`flex w-full flex-col overflow-hidden rounded-xl border-2 text-left ${selected ? 'border-[var(--accent)]' : 'border-transparent hover:border-[var(--line)]'} ${focusRing}`}
      >
        <CardPicture item={item} />
        <span className="flex items-center gap-1 truncate px-2 py-1.5 text-xs">
          {folder && <Folder size={14} aria-hidden className="shrink-0" />}
          <span className="truncate">{item.name}</span>
        </span>
        {folder && (
          <span className="px-2 pb-1.5 text-[11px] text-[var(--muted)]">
            {t('mediaSourcePicker.imageSet')} · {t('mediaSourcePicker.imageSetCount', { count: folder.count })}
          </span>
        )}
      </button>
      {selected && (
        <span aria-hidden className="pointer-events-none absolute top-2 right-2 rounded-full bg-[var(--accent)] p-0.5 text-white">
          <Check size={14} />
        </span>
      )}
      {item.kind === 'video' && !folder && (
        <button
          type="button"
          aria-label={t('mediaSourcePicker.playVideoAria', { name: item.name })}
          onClick={() => onPlay(item)}
          className={`absolute top-2 left-2 rounded-full bg-black/60 p-1.5 text-white hover:bg-black/80 ${focusRing}`}
        >
          <Play size={14} aria-hidden />
        </button>
      )}
    </li>
  )
}

interface PagerProps {
  total: number
  page: number
  totalPages: number
  onPage: (page: number) => void
}

function PickerPager({ total, page, totalPages, onPage }: PagerProps) {
  const { t } = useTranslation()
  return (
    <nav aria-label={t('mediaSourcePicker.paginationAria')} className="flex flex-wrap items-center justify-between gap-2 text-sm">
      <span className="text-[var(--muted)]">{t('mediaSourcePicker.paginationSummary', { total, page, totalPages })}</span>
      <div className="flex flex-wrap items-center gap-1">
        <PageSteps
          page={page}
          totalPages={totalPages}
          onPage={onPage}
          prev={t('mediaSourcePicker.prevPage')}
          next={t('mediaSourcePicker.nextPage')}
        />
      </div>
    </nav>
  )
}

interface AssetLists {
  assets: AssetLibraryItem[]
  tags: LibraryTag[]
  assignments: AssetTagAssignment[]
}

const asList = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : [])

type BodyProps = Omit<MediaSourcePickerDialogProps, 'open' | 'title'>

// The dialog's content, mounted afresh on every opening so that every tab,
// filter, page and selection starts over.
function PickerBody(props: BodyProps) {
  const { accessToken, productId, productDirPath, allowedExtensions, maxFileSizeBytes, maxSelectCount, onConfirm, onOpenChange } = props
  const keepRemote = props.keepRemoteMediaUrls ?? false
  const { t } = useTranslation()
  const token = accessToken?.trim() ?? ''
  const withProduct = firstTab(productId, productDirPath) === 'product'
  const [tab, setTab] = useState<Tab>(firstTab(productId, productDirPath))
  const [media, setMedia] = useState<MediaKind>(ALL)
  const [searchText, setSearchText] = useState('')
  const search = useSettled(searchText)
  const [tag, setTag] = useState(ALL)
  const [category, setCategory] = useState(ALL)
  const [page, setPage] = useState(1)
  const [openSet, setOpenSet] = useState<PickerItem | null>(null)
  const [preview, setPreview] = useState<Preview | null>(null)
  // Keys in the order of choice, and the items they name: an item chosen on
  // another tab or page stays chosen while it is not shown.
  const [selected, setSelected] = useState<readonly string[]>([])
  const chosen = useRef(new Map<string, PickerItem>())
  const [working, setWorking] = useState(false)

  const product = useTabLoad<TaskFileEntry[]>(tab === 'product', async () => {
    const folder = productDirPath.trim()
    if (folder === '') throw new TabFailure(translate('mediaSourcePicker.productDirNotConfigured'))
    try {
      return asList<TaskFileEntry>(await scanTaskFilesInDirectory(folder, [...allowedExtensions], maxFileSizeBytes))
    } catch (failure) {
      throw new TabFailure(mapNativeError(failure, translate('mediaSourcePicker.loadProductFailed')))
    }
  })
  const assets = useTabLoad<AssetLists>(tab === 'asset', async () => {
    try {
      const [items, tags, assignments] = await Promise.all([
        listAssetLibraryItems(),
        listAssetLibraryTags(),
        listAssetLibraryTagAssignments(),
      ])
      return { assets: asList(items), tags: asList(tags), assignments: asList(assignments) }
    } catch (failure) {
      throw new TabFailure(mapNativeError(failure, translate('libraries.loadAssetFailed')))
    }
  })
  const inspirationActive = tab === 'inspiration'
  const categories = useInspirationCategoryChips(token, inspirationActive)
  const inspiration = useInspirationPages({
    token,
    categoryId: category,
    mediaType: media,
    search,
    active: inspirationActive,
  })

  // A new filter starts on the first page, and leaves an open image set.
  useEffect(() => {
    setPage(1)
    setOpenSet(null)
  }, [tab, media, search, tag, category])

  const productItems = useMemo(
    () =>
      product.phase === 'ready' ? productFileItems(product.value, allowedExtensions, { media, search }, fileAddress) : [],
    [product, allowedExtensions, media, search],
  )
  const assetList = useMemo(
    () =>
      assets.phase === 'ready'
        ? assetItems(assets.value.assets, assets.value.assignments, allowedExtensions, { media, tag, search }, versionedFileAddress)
        : [],
    [assets, allowedExtensions, media, tag, search],
  )
  const inspirationList = useMemo(
    () =>
      inspirationItems(inspiration.items, allowedExtensions, media, (name, index) =>
        translate('mediaSourcePicker.imageSetEntryName', { name, index }),
      ),
    [inspiration.items, allowedExtensions, media],
  )

  const assetPages = totalPagesOf(assetList.length, PICKER_PAGE_SIZE)
  const assetPage = clampPage(page, assetPages)

  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null)
  const [marker, setMarker] = useState<HTMLDivElement | null>(null)
  const { loadMore } = inspiration
  const onNear = useCallback(() => loadMore(), [loadMore])
  useLoadMoreMarker(
    scrollArea,
    marker,
    onNear,
    `${inspiration.items.length}:${inspiration.hasMore}:${inspiration.loadingFirst}:${inspiration.loadingMore}`,
  )
  useEffect(() => {
    scrollArea?.scrollTo?.({ top: 0 })
  }, [scrollArea, tab, assetPage, openSet, media, search, tag, category])

  const toggle = (item: PickerItem) => {
    if (item.folder) {
      setOpenSet(item)
      return
    }
    const change = toggleSelection(selected, item.key, maxSelectCount)
    if (change.refused) {
      toast.warning(translate('mediaSourcePicker.maxSelectCountWarning', { count: maxSelectCount }))
      return
    }
    chosen.current.set(item.key, item)
    setSelected(change.keys)
  }

  const confirm = async () => {
    if (working) return
    const items = selected.map((key) => chosen.current.get(key)).filter((item): item is PickerItem => item !== undefined)
    if (items.length === 0) {
      toast.warning(translate('mediaSourcePicker.selectAtLeastOne'))
      return
    }
    setWorking(true)
    try {
      const remote: string[] = []
      const local: string[] = []
      for (const item of items) {
        const path = item.path.trim()
        if (item.source === 'inspiration' && isRemote(path)) {
          if (keepRemote) remote.push(path)
          else local.push(await downloadInspirationMedia(path, suggestedDownloadName(item.name, path, item.kind)))
          continue
        }
        local.push(path)
      }
      const valid =
        local.length === 0 ? [] : asList<TaskFileEntry>(await validateTaskFiles(local, [...allowedExtensions], maxFileSizeBytes))
      const passed = new Set(valid.map((entry) => entry.path))
      const result = [...remote, ...local.filter((path) => passed.has(path))]
      if (result.length === 0) {
        toast.warning(translate('mediaSourcePicker.invalidSelection'))
        return
      }
      onConfirm(result.slice(0, maxSelectCount))
      onOpenChange(false)
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('mediaSourcePicker.confirmFailed')))
    } finally {
      setWorking(false)
    }
  }

  const tabs: { value: Tab; label: string }[] = [
    ...(withProduct ? [{ value: 'product' as Tab, label: t('mediaSourcePicker.tabProduct') }] : []),
    { value: 'asset', label: t('nav.assetLibrary') },
    { value: 'inspiration', label: t('mediaSourcePicker.tabInspiration') },
  ]
  const state = (text: string, role: 'status' | 'alert' = 'status') => (
    <p role={role} className="py-16 text-center text-sm text-[var(--muted)]">
      {text}
    </p>
  )
  const grid = (items: PickerItem[]) => (
    <ul className="grid grid-cols-[repeat(auto-fill,minmax(8.5rem,1fr))] gap-3">
      {items.map((item) => (
        <PickerCard
          key={item.key}
          item={item}
          selected={selected.includes(item.key)}
          onToggle={toggle}
          onPlay={(played) => setPreview(previewOf(played))}
        />
      ))}
    </ul>
  )

  const body = () => {
    if (tab === 'product') {
      if (product.phase === 'failed') return state(product.error, 'alert')
      if (product.phase !== 'ready') return state(t('common.loading'))
      if (productItems.length === 0)
        return state(t(search !== '' || media !== ALL ? 'mediaSourcePicker.productEmptyFiltered' : 'mediaSourcePicker.productEmpty'))
      return grid(productItems)
    }
    if (tab === 'asset') {
      if (assets.phase === 'failed') return state(assets.error, 'alert')
      if (assets.phase !== 'ready') return state(t('common.loading'))
      if (assetList.length === 0)
        return state(
          t(search !== '' || media !== ALL || tag !== ALL ? 'mediaSourcePicker.assetEmptyFiltered' : 'libraries.assetEmptyShort'),
        )
      return grid(pageSlice(assetList, assetPage, PICKER_PAGE_SIZE))
    }
    if (token === '') return state(t('mediaSourcePicker.loginRequiredInspiration'))
    if (openSet?.folder) {
      if (openSet.folder.children.length === 0) return state(t('mediaSourcePicker.inspirationImageSetEmpty'))
      return grid(openSet.folder.children)
    }
    if (inspiration.loadingFirst) return state(t('common.loading'))
    if (inspiration.error !== null) return state(inspiration.error, 'alert')
    if (inspirationList.length === 0 && !inspiration.hasMore)
      return state(
        t(
          search !== '' || media !== ALL || category !== ALL
            ? 'mediaSourcePicker.inspirationEmptyFiltered'
            : 'mediaSourcePicker.inspirationEmpty',
        ),
      )
    return (
      <>
        {grid(inspirationList)}
        {inspiration.hasMore && <div ref={setMarker} aria-hidden className="h-px" />}
        {inspiration.loadingMore && state(t('mediaSourcePicker.loadingMore'))}
      </>
    )
  }

  const chips = (label: string, entries: { id: string; name: string }[], value: string, onChange: (id: string) => void) => (
    <div role="group" aria-label={label} className="flex gap-2 overflow-x-auto pb-1">
      {[{ id: ALL, name: t('common.all') }, ...entries].map((entry) => (
        <button key={entry.id} type="button" aria-pressed={value === entry.id} className={chipClass(value === entry.id)} onClick={() => onChange(entry.id)}>
          {entry.name}
        </button>
      ))}
    </div>
  )

  return (
    <>
      <Tabs.Root value={tab} onValueChange={(value) => setTab(value as Tab)} className="flex min-h-0 flex-1 flex-col">
        <Tabs.List aria-label={t('mediaSourcePicker.sourceTabsAria')} className="flex gap-1 border-b border-[var(--line)] px-5">
          {tabs.map((entry) => (
            <Tabs.Trigger
              key={entry.value}
              value={entry.value}
              className={`-mb-px border-b-2 px-3 py-2 text-sm ${tab === entry.value ? 'border-[var(--accent)] font-medium' : 'border-transparent text-[var(--muted)] hover:text-[var(--text)]'} ${focusRing}`}
            >
              {entry.label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        {/* One panel serves every source: its tool row and grid follow the chosen
            tab. It opens with controls of its own, so it is no extra stop for Tab. */}
        <Tabs.Content value={tab} tabIndex={-1} className="flex min-h-0 flex-1 flex-col gap-3 px-5 pt-3">
          <div className="flex flex-wrap items-center gap-3">
            <div role="group" aria-label={t('mediaSourcePicker.mediaTypeFilter')} className="flex gap-1">
              {MEDIA_FILTERS.map((filter) => (
                <button
                  key={filter.value}
                  type="button"
                  aria-pressed={media === filter.value}
                  className={chipClass(media === filter.value)}
                  onClick={() => setMedia(filter.value)}
                >
                  {t(filter.key)}
                </button>
              ))}
            </div>
            <input
              type="search"
              aria-label={t('mediaSourcePicker.searchName')}
              placeholder={t('mediaSourcePicker.searchName')}
              value={searchText}
              onChange={(event) => setSearchText(event.target.value)}
              className={`${inputClass.replace('w-full ', '')} w-56`}
            />
          </div>
          {tab === 'asset' &&
            assets.phase === 'ready' &&
            chips(t('mediaSourcePicker.tagFilterAria'), assets.value.tags, tag, setTag)}
          {tab === 'inspiration' && token !== '' && chips(t('mediaSourcePicker.categoryFilterAria'), categories, category, setCategory)}
          {tab === 'inspiration' && token === '' && (
            <p role="alert" className="text-sm text-red-600">
              {t('mediaSourcePicker.loginRequired')}
            </p>
          )}
          {tab === 'inspiration' && openSet && (
            <div className="flex items-center gap-2">
              <button type="button" className={buttonClass} onClick={() => setOpenSet(null)}>
                <ArrowLeft size={14} aria-hidden />
                {t('mediaSourcePicker.back')}
              </button>
              <span className="truncate text-sm font-medium">{openSet.name}</span>
            </div>
          )}
          <div ref={setScrollArea} className="min-h-[18rem] flex-1 overflow-y-auto pb-3">
            <LazyScrollRoot root={scrollArea}>{body()}</LazyScrollRoot>
          </div>
          {tab === 'asset' && assets.phase === 'ready' && assetList.length > 0 && (
            <PickerPager total={assetList.length} page={assetPage} totalPages={assetPages} onPage={setPage} />
          )}
        </Tabs.Content>
      </Tabs.Root>
      <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-[var(--line)] px-5 py-3">
        <span className="text-xs text-[var(--muted)]">
          {t('mediaSourcePicker.selectionSummary', {
            selected: selected.length,
            max: maxSelectCount,
            formats: dottedList([...allowedExtensions]),
          })}
        </span>
        <div className="flex gap-2">
          <button type="button" className={buttonClass} onClick={() => onOpenChange(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className={primaryButtonClass} disabled={selected.length === 0 || working} onClick={() => void confirm()}>
            {working ? t('mediaSourcePicker.processing') : t('common.confirm')}
          </button>
        </div>
      </footer>
      <PreviewDialog preview={preview} onClose={() => setPreview(null)} />
    </>
  )
}

// Takes pictures and videos from the product's folder, the asset library or
// the cloud's inspiration catalog for a workspace dialog, within the
// caller's formats, size and count; inspiration media the caller cannot
// take as addresses is downloaded first, and everything is checked before
// it is handed back.
export function MediaSourcePickerDialog(props: MediaSourcePickerDialogProps) {
  const { t } = useTranslation()
  const { open, onOpenChange, title } = props
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[90] bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[91] flex h-[min(44rem,calc(100vh-2rem))] w-[min(60rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-2xl border border-[var(--line)] bg-[var(--panel)] text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center justify-between gap-3 px-5 pt-4 pb-2">
            <Dialog.Title className="truncate text-base font-semibold">
              {title ?? t('mediaSourcePicker.pickFromInspiration')}
            </Dialog.Title>
            <Dialog.Close aria-label={t('common.close')} className={`rounded p-1 hover:bg-[var(--accent-soft)] ${focusRing}`}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </div>
          <PickerBody {...props} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
