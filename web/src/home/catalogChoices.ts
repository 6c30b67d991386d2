// What the home page derives from the product catalog: which products are
// listed, how they group into tool categories, and which product and package
// the task dialog works with.
import { translate } from '../shared/i18n'
import type {
  ProductCatalogSnapshot,
  ProductDefinition,
  ProductPackageRow,
  ProductPointsRuleRow,
} from '../shared/commands/types'

export interface CategoryRef {
  id: string
  name: string
}

export interface CatalogState {
  products: ProductDefinition[]
  productPackages: ProductPackageRow[]
  pointsRules: ProductPointsRuleRow[]
  productCategoryRefs: CategoryRef[]
}

export const EMPTY_CATALOG: CatalogState = { products: [], productPackages: [], pointsRules: [], productCategoryRefs: [] }

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : []
}

function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

function categoryRefsOf(value: unknown): CategoryRef[] {
  return listOf<unknown>(value).flatMap((entry) => {
    if (entry === null || typeof entry !== 'object') return []
    const { id, name } = entry as Record<string, unknown>
    const refId = typeof id === 'number' ? String(id) : trimmed(id)
    return refId === '' ? [] : [{ id: refId, name: typeof name === 'string' ? name : refId }]
  })
}

export function catalogStateOf(snapshot: ProductCatalogSnapshot | null | undefined): CatalogState {
  if (!snapshot) return EMPTY_CATALOG
  return {
    products: listOf<ProductDefinition>(snapshot.products),
    productPackages: listOf<ProductPackageRow>(snapshot.productPackages),
    pointsRules: listOf<ProductPointsRuleRow>(snapshot.pointsRules),
    productCategoryRefs: categoryRefsOf(snapshot.productCategoryRefs),
  }
}

export function listedProducts(products: ProductDefinition[]): ProductDefinition[] {
  return products.filter((product) => product.listShow !== false)
}

export function productCategoryName(product: ProductDefinition, refs: CategoryRef[]): string {
  if (refs.length > 0) {
    const id = trimmed(product.productCategoryId)
    return refs.find((ref) => ref.id === id)?.name ?? translate('toolsPage.uncategorized')
  }
  return trimmed(product.productCategory) || translate('toolsPage.uncategorized')
}

export function toolCategories(listed: ProductDefinition[], refs: CategoryRef[]): CategoryRef[] {
  if (refs.length > 0) return refs
  const names: string[] = []
  for (const product of listed) {
    const name = productCategoryName(product, refs)
    if (!names.includes(name)) names.push(name)
  }
  return names.map((name) => ({ id: name, name }))
}

// The category that is active once the catalog is known: the given one when
// it exists, else the first.
export function resolveActiveCategory(categories: CategoryRef[], activeId: string | undefined): string | undefined {
  if (categories.length === 0) return activeId
  return categories.some((category) => category.id === activeId) ? activeId : categories[0].id
}

export function productsOfCategory(
  listed: ProductDefinition[],
  refs: CategoryRef[],
  activeId: string | undefined,
): ProductDefinition[] {
  if (activeId === undefined) return []
  if (refs.length > 0) return listed.filter((product) => trimmed(product.productCategoryId) === activeId)
  return listed.filter((product) => productCategoryName(product, refs) === activeId)
}

export function toolsTitle(categories: CategoryRef[], activeId: string | undefined): string {
  return categories.find((category) => category.id === activeId)?.name ?? translate('nav.tools')
}

// The product type the dialog should have selected: the selected one while it
// is listed (and in the active category, when that has products), else the
// category's or the catalog's first.
export function effectiveSelectedType(
  listed: ProductDefinition[],
  categoryProducts: ProductDefinition[],
  selectedType: string | undefined,
): string | undefined {
  let type = listed.some((product) => product.productType === selectedType) ? selectedType : listed[0]?.productType
  if (categoryProducts.length > 0 && !categoryProducts.some((product) => product.productType === type)) {
    type = categoryProducts[0].productType
  }
  return type
}

export function dialogProduct(listed: ProductDefinition[], selectedType: string | undefined): ProductDefinition | undefined {
  return listed.find((product) => product.productType === selectedType) ?? listed[0]
}

export function dialogPackage(
  packages: ProductPackageRow[],
  product: ProductDefinition | undefined,
): ProductPackageRow | undefined {
  const ref = product?.productPackageRef
  if (!ref) return undefined
  return packages.find((entry) => `${entry.id}@${entry.version}` === ref)
}

// The catalog products (listed or not) that the batch builder offers; a
// missing one stays in its place as undefined.
export const AUTOMATION_PRODUCT_TYPES = [
  'cloud.product_set_image',
  'cloud.product_detail_image',
  'cloud.selling_point_conversion_image',
  'cloud.amazon_a_plus_image',
  'cloud.product_image_video',
  'cloud.spoken_commerce_video',
] as const

export function productsOfTypes(products: ProductDefinition[], types: readonly string[]) {
  return types.map((type) => products.find((product) => product.productType === type))
}
