import {
  Boxes,
  Headset,
  House,
  Images,
  Lightbulb,
  Mountain,
  Package,
  UserRound,
  Wrench,
  type LucideIcon,
} from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'
import { appVersion } from '../shared/commands/shell'
import type { CategoryRef } from './catalogChoices'
import { automationBadgeText } from './useAutomationBadge'
import { openWebsitePage } from './websiteLinks'

export type HomeView =
  | 'start'
  | 'automation'
  | 'product_library'
  | 'model_library'
  | 'scene_library'
  | 'asset_library'
  | 'ideas'
  | 'tools'
  | 'records'
  | 'works'
  | 'assets'
  | 'customer_service'

interface NavEntry {
  key: HomeView
  label: string
  description: string
  icon: LucideIcon
}

const HOME: NavEntry = { key: 'start', label: 'nav.start', description: 'nav.startDesc', icon: House }
const AUTOMATION: NavEntry = {
  key: 'automation',
  label: 'nav.automation',
  description: 'nav.automationDesc',
  icon: Boxes,
}
const LIBRARIES: NavEntry[] = [
  { key: 'product_library', label: 'nav.productLibrary', description: 'nav.productLibraryDesc', icon: Package },
  { key: 'model_library', label: 'nav.modelLibrary', description: 'nav.modelLibraryDesc', icon: UserRound },
  { key: 'scene_library', label: 'nav.sceneLibrary', description: 'nav.sceneLibraryDesc', icon: Mountain },
  { key: 'asset_library', label: 'nav.assetLibrary', description: 'nav.assetLibraryDesc', icon: Images },
]
const MORE: NavEntry[] = [
  { key: 'ideas', label: 'nav.inspiration', description: 'nav.inspirationDesc', icon: Lightbulb },
  { key: 'customer_service', label: 'nav.customerService', description: 'nav.customerServiceDesc', icon: Headset },
]

interface Props {
  activeView: string
  activeToolCategoryId: string | undefined
  toolCategories: CategoryRef[]
  automationCount: number
  onSelectView: (view: HomeView) => void
  onSelectToolCategory: (categoryId: string) => void
}

const ITEM = `flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm text-[var(--text)] hover:bg-[var(--accent-soft)] aria-[current=page]:bg-[var(--accent-soft)] aria-[current=page]:font-semibold aria-[current=page]:text-[var(--accent)] ${FOCUS_RING}`

function SectionTitle({ children }: { children: string }) {
  return <h2 className="px-3 pb-1 pt-4 text-xs font-medium uppercase tracking-wide text-[var(--muted)]">{children}</h2>
}

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    appVersion().then(
      (value) => {
        if (live && typeof value === 'string' && value.trim() !== '') setVersion(value.trim())
      },
      () => undefined,
    )
    return () => {
      live = false
    }
  }, [])
  return version
}

export function Sidebar({
  activeView,
  activeToolCategoryId,
  toolCategories,
  automationCount,
  onSelectView,
  onSelectToolCategory,
}: Props) {
  const { t } = useTranslation()
  const version = useAppVersion()
  const badge = automationBadgeText(automationCount)

  const choose = (key: HomeView) => {
    // Support is a page of the maker's website, not a view of ours.
    if (key === 'customer_service') {
      openWebsitePage('/contact')
      return
    }
    onSelectView(key)
  }

  const item = (entry: NavEntry) => {
    const Icon = entry.icon
    return (
      <li key={entry.key}>
        <button
          type="button"
          title={t(entry.description)}
          aria-current={activeView === entry.key ? 'page' : undefined}
          onClick={() => choose(entry.key)}
          className={ITEM}
        >
          <Icon size={18} aria-hidden />
          <span className="flex-1 truncate">{t(entry.label)}</span>
          {entry.key === 'automation' && badge && (
            <span
              aria-label={t('nav.workflowBadgeAria', { count: automationCount })}
              className="rounded-full bg-[var(--accent)] px-1.5 text-xs font-semibold leading-5 text-white"
            >
              {badge}
            </span>
          )}
        </button>
      </li>
    )
  }

  return (
    <nav
      aria-label={t('nav.mainNav')}
      className="flex w-56 shrink-0 flex-col border-r border-[var(--line)] bg-[var(--panel)] px-3 py-4"
    >
      <div className="flex-1 overflow-y-auto">
        <ul className="flex flex-col gap-0.5">
          {item(HOME)}
          {item(AUTOMATION)}
        </ul>
        <hr className="my-3 border-[var(--line)]" />
        <SectionTitle>{t('nav.sectionAssets')}</SectionTitle>
        <ul className="flex flex-col gap-0.5">{LIBRARIES.map(item)}</ul>
        {toolCategories.length > 0 && (
          <>
            <SectionTitle>{t('nav.tools')}</SectionTitle>
            <ul className="flex flex-col gap-0.5">
              {toolCategories.map((category) => (
                <li key={category.id}>
                  <button
                    type="button"
                    aria-current={activeView === 'tools' && activeToolCategoryId === category.id ? 'page' : undefined}
                    onClick={() => onSelectToolCategory(category.id)}
                    className={ITEM}
                  >
                    <Wrench size={18} aria-hidden />
                    <span className="flex-1 truncate">{category.name}</span>
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
        <SectionTitle>{t('nav.sectionMore')}</SectionTitle>
        <ul className="flex flex-col gap-0.5">{MORE.map(item)}</ul>
      </div>
      {version && (
        <p aria-label={t('common.versionAria', { version })} className="px-3 pt-3 text-xs text-[var(--muted)]">
          {t('common.version', { version })}
        </p>
      )}
    </nav>
  )
}
