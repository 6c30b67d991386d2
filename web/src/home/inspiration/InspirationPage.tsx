import * as Tabs from '@radix-ui/react-tabs'
import * as Tooltip from '@radix-ui/react-tooltip'
import { Search } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { InspirationItem } from '../../shared/cloud/inspirations'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { focusRing, inputClass } from '../form/styles'
import { LOAD_MORE_MARGIN_PX, LazyScrollRoot } from '../libraries/LazyPicture'
import { ChoiceSelect } from '../sameStyle/ChoiceSelect'
import { ImageSameStyleDialog } from '../sameStyle/ImageSameStyleDialog'
import { ImageSetSameStyleDialog } from '../sameStyle/ImageSetSameStyleDialog'
import type { SameStyleImageSet, SameStyleReference, SameStyleSession, SameStyleWorkspaceContext } from '../sameStyle/sameStyleTypes'
import { VideoSameStyleDialog } from '../sameStyle/VideoSameStyleDialog'
import { InspirationCard } from './InspirationCard'
import { imageSetPictures, sameStyleOpening } from './inspirationItems'
import { InspirationLightbox } from './InspirationLightbox'
import { InspirationPreviewDialog, type InspirationPreview } from './InspirationPreviewDialog'
import { useInspirationCategories, useInspirationList, useSettledSearch } from './useInspirationList'

export interface InspirationPageProps {
  accessToken: string | undefined
  session: SameStyleSession
  imageSameStyleDefinition: ProductDefinition | undefined
  videoSameStyleDefinition: ProductDefinition | undefined
  pointsRules: ProductPointsRuleRow[]
  // The created task's id (or its group root's), outside a workspace.
  onTaskCreated?: (taskId: string) => void
  // Inside the workspace's dialog: a shorter header, and created tasks go to
  // the workspace through its context.
  embedded?: boolean
  workspaceContext?: SameStyleWorkspaceContext
}

const ALL = 'all'
// The search box keeps its own width.
const controlClass = inputClass.replace('w-full ', '')
const MEDIA_TYPES = [
  { value: ALL, key: 'common.all' },
  { value: 'image', key: 'mediaSourcePicker.mediaTypeImage' },
  { value: 'video', key: 'mediaSourcePicker.mediaTypeVideo' },
  { value: 'image_set', key: 'inspirationPage.mediaTypeImageSet' },
]

type OpenSameStyle =
  | { dialog: 'image' | 'video'; reference: SameStyleReference; presetConfig: string | undefined }
  | { dialog: 'imageSet'; item: SameStyleImageSet }

function previewOf(item: InspirationItem): InspirationPreview {
  return {
    name: typeof item.name === 'string' ? item.name : '',
    coverUrl: typeof item.coverUrl === 'string' ? item.coverUrl : '',
    mediaUrl: typeof item.mediaUrl === 'string' ? item.mediaUrl.trim() : '',
    kind: item.mediaType === 'video' || item.mediaType === 'image_set' ? item.mediaType : 'image',
    pictures: item.mediaType === 'image_set' ? imageSetPictures(item) : [],
  }
}

// Asks for the next page whenever the sentinel after the cards comes within
// the margin of the scroll area's view. The observer is made anew after every
// change of the list, so a sentinel still in view asks again.
function useLoadMoreSentinel(root: HTMLElement | null, sentinel: HTMLElement | null, onNear: () => void, version: string) {
  useEffect(() => {
    if (!root || !sentinel) return
    if (typeof IntersectionObserver === 'undefined') {
      const check = () => {
        if (root.scrollTop + root.clientHeight >= root.scrollHeight - LOAD_MORE_MARGIN_PX) onNear()
      }
      root.addEventListener('scroll', check)
      return () => root.removeEventListener('scroll', check)
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) onNear()
      },
      { root, rootMargin: `${LOAD_MORE_MARGIN_PX}px 0px` },
    )
    observer.observe(sentinel)
    return () => observer.disconnect()
  }, [root, sentinel, onNear, version])
}

// The cloud's inspiration catalog: category tabs, a type filter and a name
// search over a masonry of covers that grows as the person scrolls.
export function InspirationPage(props: InspirationPageProps) {
  const { accessToken, session, pointsRules, embedded = false, workspaceContext } = props
  const { t } = useTranslation()
  const [categoryId, setCategoryId] = useState(ALL)
  const [mediaType, setMediaType] = useState(ALL)
  const [searchText, setSearchText] = useState('')
  const search = useSettledSearch(searchText)
  const categories = useInspirationCategories(accessToken)
  const list = useInspirationList(accessToken, { categoryId, mediaType, search })
  const signedIn = (accessToken?.trim() ?? '') !== ''

  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null)
  const [sentinel, setSentinel] = useState<HTMLDivElement | null>(null)
  const { loadMore } = list
  const onNear = useCallback(() => loadMore(), [loadMore])
  useLoadMoreSentinel(scrollArea, sentinel, onNear, `${list.items.length}:${list.hasMore}:${list.loadingFirst}:${list.loadingMore}`)

  // A new filter starts at the top of the list.
  useEffect(() => {
    scrollArea?.scrollTo?.({ top: 0 })
  }, [scrollArea, categoryId, mediaType, search])

  const [preview, setPreview] = useState<InspirationPreview | null>(null)
  const [lightboxIndex, setLightboxIndex] = useState<number | null>(null)
  const closePreview = () => {
    setPreview(null)
    setLightboxIndex(null)
  }

  const [sameStyle, setSameStyle] = useState<OpenSameStyle | null>(null)
  const startSameStyle = (item: InspirationItem) => {
    const opening = sameStyleOpening(item, { image: props.imageSameStyleDefinition, video: props.videoSameStyleDefinition })
    if ('refusal' in opening) {
      toast.error(opening.refusal)
      return
    }
    setSameStyle(opening)
  }
  const closeSameStyle = (open: boolean) => {
    if (!open) setSameStyle(null)
  }

  const filtered = search !== '' || categoryId !== ALL || mediaType !== ALL
  const emptyText = !signedIn
    ? t('inspirationPage.loginRequired')
    : filtered
      ? t('inspirationPage.emptyFiltered')
      : t('inspirationPage.emptyDefault')

  const body = () => {
    if (list.loadingFirst) {
      return (
        <p role="status" className="py-16 text-center text-sm text-[var(--muted)]">
          {t('common.loading')}
        </p>
      )
    }
    if (list.error !== null || list.items.length === 0) {
      return (
        <p role={list.error !== null ? 'alert' : 'status'} className="py-16 text-center text-sm text-[var(--muted)]">
          {list.error ?? emptyText}
        </p>
      )
    }
    const footer = list.loadingMore
      ? t('mediaSourcePicker.loadingMore')
      : list.hasMore
        ? t('inspirationPage.scrollToLoadMore')
        : t('inspirationPage.allLoaded')
    return (
      <>
        <div className="columns-2 gap-4 md:columns-3 xl:columns-4 2xl:columns-5">
          {list.items.map((item, position) => (
            <InspirationCard
              key={`${position}-${String(item.id)}`}
              item={item}
              onPreview={(chosen) => setPreview(previewOf(chosen))}
              onSameStyle={startSameStyle}
            />
          ))}
        </div>
        <div ref={setSentinel} aria-hidden className="h-px" />
        <p role="status" className="py-4 text-center text-xs text-[var(--muted)]">
          {footer}
        </p>
      </>
    )
  }

  const tabClass = (active: boolean) =>
    `shrink-0 rounded-full px-3 py-1 text-sm ${active ? 'bg-[var(--accent)] text-white' : 'bg-[var(--accent-soft)] text-[var(--text)] hover:opacity-80'} ${focusRing}`
  const tabs = [{ id: ALL, name: t('common.all') }, ...categories]
  const dialogCommon = {
    session,
    pointsRules,
    workspaceContext,
    onTaskCreated: props.onTaskCreated,
    onOpenChange: closeSameStyle,
  }

  return (
    <Tooltip.Provider delayDuration={200}>
      <section className="flex min-h-0 flex-1 flex-col">
        {/* A category is chosen by click, Enter or Space; the arrow keys only
            move between the tabs, since every choice reloads the list. */}
        <Tabs.Root
          value={categoryId}
          onValueChange={setCategoryId}
          activationMode="manual"
          className="flex min-h-0 flex-1 flex-col"
        >
          <header className="flex flex-col gap-3 border-b border-[var(--line)] px-6 py-4">
            <div className="flex flex-wrap items-end justify-between gap-3">
              {embedded ? (
                <h2 className="text-lg font-semibold">{t('inspirationPage.findInspiration')}</h2>
              ) : (
                <div>
                  <h1 className="text-xl font-semibold">{t('inspirationPage.pageTitle')}</h1>
                  <p className="text-sm text-[var(--muted)]">{t('inspirationPage.subtitle')}</p>
                </div>
              )}
              <div className="flex flex-wrap items-center gap-2">
                <ChoiceSelect
                  label={t('inspirationPage.mediaFilterAria')}
                  options={MEDIA_TYPES.map((option) => ({ value: option.value, label: t(option.key) }))}
                  value={mediaType}
                  widthClass="w-40"
                  onChange={setMediaType}
                />
                <label className="relative">
                  <Search size={14} aria-hidden className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-[var(--muted)]" />
                  <input
                    type="search"
                    value={searchText}
                    placeholder={t('inspirationPage.searchPlaceholder')}
                    aria-label={t('inspirationPage.searchPlaceholder')}
                    className={`${controlClass} w-64 pl-8`}
                    onChange={(event) => setSearchText(event.target.value)}
                  />
                </label>
              </div>
            </div>
            <Tabs.List aria-label={t('inspirationPage.categoryFilterAria')} className="flex gap-2 overflow-x-auto pb-1">
              {tabs.map((category) => (
                <Tabs.Trigger key={category.id} value={category.id} className={tabClass(category.id === categoryId)}>
                  {category.name}
                </Tabs.Trigger>
              ))}
            </Tabs.List>
          </header>
          {/* One panel for every category: the list follows the chosen tab. Its
              cards are the stops for Tab, so the panel itself is none. */}
          <Tabs.Content value={categoryId} tabIndex={-1} className="flex min-h-0 flex-1 flex-col">
            <div ref={setScrollArea} className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
              <LazyScrollRoot root={scrollArea}>{body()}</LazyScrollRoot>
            </div>
          </Tabs.Content>
        </Tabs.Root>
        <InspirationPreviewDialog preview={preview} onClose={closePreview} onEnlarge={setLightboxIndex} />
        <InspirationLightbox
          name={preview?.name ?? ''}
          pictures={preview?.pictures ?? []}
          index={preview ? lightboxIndex : null}
          onIndexChange={setLightboxIndex}
        />
        <ImageSameStyleDialog
          {...dialogCommon}
          open={sameStyle?.dialog === 'image'}
          definition={props.imageSameStyleDefinition}
          reference={sameStyle?.dialog === 'image' ? sameStyle.reference : null}
          presetConfig={sameStyle?.dialog === 'image' ? sameStyle.presetConfig : undefined}
        />
        <VideoSameStyleDialog
          {...dialogCommon}
          open={sameStyle?.dialog === 'video'}
          definition={props.videoSameStyleDefinition}
          reference={sameStyle?.dialog === 'video' ? sameStyle.reference : null}
          presetConfig={sameStyle?.dialog === 'video' ? sameStyle.presetConfig : undefined}
        />
        <ImageSetSameStyleDialog
          {...dialogCommon}
          open={sameStyle?.dialog === 'imageSet'}
          definition={props.imageSameStyleDefinition}
          item={sameStyle?.dialog === 'imageSet' ? sameStyle.item : null}
        />
      </section>
    </Tooltip.Provider>
  )
}
