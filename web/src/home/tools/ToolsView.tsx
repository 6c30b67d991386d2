import { useState } from 'react'
import { RefreshCw, Search } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { fileAddress } from '../../shared/commands/bridge'
import type { ProductDefinition } from '../../shared/commands/types'
import { buttonClass, focusRing, inputClass, primaryButtonClass } from '../form/styles'

export interface ToolsViewProps {
  error: string | null
  refreshing: boolean
  title: string
  products: ProductDefinition[]
  onOpenDialog: (productType: string) => void
  onRefresh: () => void
}

export function matchesSearch(product: ProductDefinition, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (needle === '') return true
  return (typeof product.name === 'string' ? product.name : '').toLowerCase().includes(needle)
}

function ProductCard({ product, onOpen }: { product: ProductDefinition; onOpen: () => void }) {
  const { t } = useTranslation()
  const image = typeof product.cardImagePath === 'string' ? product.cardImagePath.trim() : ''
  const description =
    typeof product.description === 'string' && product.description.trim() !== '' ? product.description : t('toolsPage.defaultProductDesc')
  return (
    <article
      className="flex cursor-pointer flex-col overflow-hidden rounded-2xl border border-[var(--line)] bg-[var(--panel)] shadow-sm transition hover:shadow-md"
      onClick={onOpen}
    >
      {image !== '' ? <img src={fileAddress(image)} alt="" className="aspect-video w-full object-cover" /> : null}
      <div className="flex flex-1 flex-col gap-2 p-4">
        {product.executionMode === 'local' ? (
          <span className="self-start rounded-full bg-emerald-500/15 px-2 py-0.5 text-xs text-emerald-600 dark:text-emerald-400">
            {t('toolsPage.localBadge')}
          </span>
        ) : null}
        <h2 className="text-base font-semibold">{product.name}</h2>
        <p className="line-clamp-1 text-sm text-[var(--muted)]" title={description}>
          {description}
        </p>
        <button
          type="button"
          className={`${primaryButtonClass} mt-auto self-start`}
          aria-label={`${t('toolsPage.start')} · ${product.name}`}
          onClick={(event) => {
            event.stopPropagation()
            onOpen()
          }}
        >
          {t('toolsPage.start')}
        </button>
      </div>
    </article>
  )
}

export function ToolsView({ error, refreshing, title, products, onOpenDialog, onRefresh }: ToolsViewProps) {
  const { t } = useTranslation()
  const [search, setSearch] = useState('')
  const shown = products.filter((product) => matchesSearch(product, search))
  return (
    <section className="flex flex-col gap-5 p-6" aria-labelledby="tools-title">
      {error ? (
        <p role="alert" className="rounded-xl bg-red-500/10 px-4 py-3 text-sm text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : null}
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div>
          <h1 id="tools-title" className="text-xl font-semibold">
            {title.trim() !== '' ? title : t('nav.tools')}
          </h1>
          <p className="text-sm text-[var(--muted)]">{t('toolsPage.subtitle')}</p>
        </div>
        <button type="button" className={buttonClass} disabled={refreshing} onClick={onRefresh}>
          <RefreshCw size={14} aria-hidden className={refreshing ? 'animate-spin' : ''} />
          {refreshing ? t('toolsPage.refreshing') : t('toolsPage.refreshProducts')}
        </button>
      </header>
      <label className="relative max-w-md">
        <span className="sr-only">{t('toolsPage.searchAria')}</span>
        <Search size={14} aria-hidden className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--muted)]" />
        <input
          type="search"
          className={`${inputClass} pl-8 ${focusRing}`}
          placeholder={t('toolsPage.searchPlaceholder')}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </label>
      {products.length === 0 ? (
        <p className="py-12 text-center text-[var(--muted)]">{t('toolsPage.emptyCategory')}</p>
      ) : shown.length === 0 ? (
        <p className="py-12 text-center text-[var(--muted)]">{t('toolsPage.noSearchResults')}</p>
      ) : (
        <div className="grid grid-cols-[repeat(auto-fill,minmax(240px,1fr))] gap-4">
          {shown.map((product) => (
            <ProductCard key={product.productType} product={product} onOpen={() => onOpenDialog(product.productType)} />
          ))}
        </div>
      )}
    </section>
  )
}
