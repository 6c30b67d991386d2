import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { versionedFileAddress } from '../../shared/commands/bridge'
import { openDirectory } from '../../shared/commands/files'
import {
  createProductTag,
  deleteProductTag,
  listLibraryProducts,
  listProductTagAssignments,
  listProductTags,
  setProductTags,
} from '../../shared/commands/library'
import type { LibraryProduct, LibraryTag, ProductTagAssignment } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { focusRing } from '../form/styles'
import { PRODUCT_LIBRARY_PAGE_SIZE } from '../pager/pager'
import { ListPager, type PagerTexts } from '../pager/Pager'
import { usePagedList } from '../pager/usePagedList'
import { DeleteProductDialog } from './DeleteProductDialog'
import { LazyPicture, LazyScrollRoot } from './LazyPicture'
import { LibraryState, showsGrid } from './LibraryState'
import { CardContextMenu, type CardMenu } from './LibraryContextMenu'
import { ALL, filterProducts, listOf, tagMapOf } from './libraryItems'
import { SearchBox } from './SearchBox'
import { TagBar } from './TagBar'
import type { DeleteTarget } from './TwoWayDeleteDialog'
import { useLibraryLoad } from './useLibraryLoad'
import { useTagAssignments } from './useTagAssignments'

export interface ProductLibraryViewProps {
  // Opens the product's workspace.
  onOpenProduct: (productId: string) => void
}

const PAGER_TEXTS: PagerTexts = {
  aria: 'productLibrary.paginationAria',
  summary: 'productLibrary.paginationSummary',
  perPage: 'productLibrary.perPage',
  sizeLabel: 'productLibrary.itemsUnit',
  prev: 'productLibrary.prevPage',
  next: 'productLibrary.nextPage',
}

interface ProductLists {
  products: LibraryProduct[]
  tags: LibraryTag[]
  assignments: ProductTagAssignment[]
}

async function loadProductLists(): Promise<ProductLists> {
  const [products, tags, assignments] = await Promise.all([
    listLibraryProducts(),
    listProductTags(),
    listProductTagAssignments(),
  ])
  return { products: listOf(products), tags: listOf(tags), assignments: listOf(assignments) }
}

function versionOf(record: Record<string, unknown>): string | number {
  return typeof record.updatedAt === 'number' || typeof record.updatedAt === 'string' ? record.updatedAt : ''
}

// The products of the library as a paged grid, filtered by tag and name.
// Products are made on the start view; here they are tagged, opened and
// deleted.
export function ProductLibraryView({ onOpenProduct }: ProductLibraryViewProps) {
  const { t } = useTranslation()
  const [products, setProducts] = useState<LibraryProduct[]>([])
  const [tags, setTags] = useState<LibraryTag[]>([])
  const assignments = useTagAssignments(setProductTags, 'productLibrary.setTagFailed')
  const { replace: replaceAssignments, removeTag: unassignTag } = assignments
  const [activeTag, setActiveTag] = useState(ALL)
  const [search, setSearch] = useState('')
  const [productToDelete, setProductToDelete] = useState<DeleteTarget | null>(null)
  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null)
  const scrollRef = useRef<HTMLDivElement | null>(null)
  scrollRef.current = scrollArea

  const applyLists = useCallback(
    (lists: ProductLists) => {
      setProducts(lists.products)
      setTags(lists.tags)
      replaceAssignments(tagMapOf(lists.assignments, (row) => row.productId, (row) => row.tagId))
    },
    [replaceAssignments],
  )
  const load = useLibraryLoad(loadProductLists, applyLists, 'libraries.loadProductFailed')
  const { reload } = load
  useEffect(() => {
    void reload()
  }, [reload])

  const filtered = useMemo(
    () => filterProducts(products, assignments.map, { activeTag, search }),
    [products, assignments.map, activeTag, search],
  )
  const paged = usePagedList(filtered, PRODUCT_LIBRARY_PAGE_SIZE, `${activeTag}\n${search.trim().toLowerCase()}`, scrollRef)

  const openFolder = async (product: LibraryProduct) => {
    const folder = String(product.productDirPath ?? '').trim()
    if (folder === '') {
      toast.error(translate('productLibrary.productDirNotFound'))
      return
    }
    try {
      await openDirectory(folder)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('productLibrary.openDirFailed')))
    }
  }

  // The menu of the card right-clicked on, for the product as the page shows it.
  const menuOf = (productId: string): CardMenu | null => {
    const product = paged.pageItems.find((entry) => entry.id === productId)
    if (product === undefined) return null
    return {
      checkedTagIds: assignments.map[product.id] ?? [],
      onToggleTag: (tagId) => void assignments.toggle(product.id, tagId),
      onOpenFolder: () => void openFolder(product),
      onDelete: () =>
        setProductToDelete({ id: product.id, name: product.name, path: String(product.productDirPath ?? '') }),
    }
  }

  const body = () => {
    if (!showsGrid(load, filtered.length)) {
      return (
        <LibraryState
          load={load}
          total={products.length}
          shown={filtered.length}
          emptyKey="libraries.productEmpty"
          filteredEmptyKey="productLibrary.noResultsFiltered"
        />
      )
    }
    return (
      <LazyScrollRoot root={scrollArea}>
        <CardContextMenu
          section="productLibrary"
          tags={tags}
          folderLabelKey="productLibrary.openProductDir"
          menuOf={menuOf}
        >
          <ul className="grid grid-cols-[repeat(auto-fill,minmax(11rem,1fr))] gap-4">
            {paged.pageItems.map((product) => (
              <li key={product.id} data-menu-item={product.id}>
                <button
                  type="button"
                  className={`flex w-full flex-col overflow-hidden rounded-xl border border-[var(--line)] bg-[var(--panel)] text-left hover:border-[var(--accent)] ${focusRing}`}
                  onClick={() => onOpenProduct(product.id)}
                >
                  <LazyPicture
                    className="aspect-square w-full"
                    src={
                      String(product.baseImagePath ?? '').trim() === ''
                        ? ''
                        : versionedFileAddress(product.baseImagePath, versionOf(product))
                    }
                    alt={product.name}
                  />
                  <span className="flex flex-col gap-1 p-3">
                    <span className="truncate text-sm font-medium" title={product.name}>
                      {product.name}
                    </span>
                    <span className="truncate text-xs text-[var(--muted)]">
                      {String(product.sellingPoints ?? '').trim() === ''
                        ? t('productLibrary.noSellingPoints')
                        : product.sellingPoints}
                    </span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </CardContextMenu>
      </LazyScrollRoot>
    )
  }

  return (
    <section aria-labelledby="product-library-title" className="flex min-h-0 flex-1 flex-col gap-4 p-6">
      <header className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex items-center gap-3">
          <h1 id="product-library-title" className="text-xl font-semibold">
            {t('nav.productLibrary')}
          </h1>
          {load.loaded && load.loading && (
            <span role="status" className="text-sm text-[var(--muted)]">
              {t('common.loading')}
            </span>
          )}
        </div>
        <SearchBox
          label={t('productLibrary.searchPlaceholder')}
          placeholder={t('productLibrary.searchPlaceholder')}
          value={search}
          onChange={setSearch}
        />
      </header>
      <TagBar
        section="productLibrary"
        descriptionKey="libraries.productTagDialogDesc"
        tags={tags}
        onTagsChange={setTags}
        activeTag={activeTag}
        onSelectTag={setActiveTag}
        create={createProductTag}
        remove={deleteProductTag}
        onTagDeleted={unassignTag}
      />
      <div ref={setScrollArea} className="min-h-0 flex-1 overflow-y-auto">
        {body()}
      </div>
      {load.loaded && load.error === null && (
        <ListPager
          id="product-library"
          texts={PAGER_TEXTS}
          sizes={PRODUCT_LIBRARY_PAGE_SIZE.sizes}
          total={filtered.length}
          paged={paged}
        />
      )}
      <DeleteProductDialog target={productToDelete} onClose={() => setProductToDelete(null)} onDeleted={() => void reload()} />
    </section>
  )
}
