// @vitest-environment node
import { describe, expect, it } from 'vitest'
import '../shared/i18n'
import type { ProductDefinition } from '../shared/commands/types'
import {
  catalogStateOf,
  dialogPackage,
  dialogProduct,
  effectiveSelectedType,
  listedProducts,
  productCategoryName,
  productsOfCategory,
  productsOfTypes,
  AUTOMATION_PRODUCT_TYPES,
  resolveActiveCategory,
  toolCategories,
  toolsTitle,
} from './catalogChoices'

const product = (productType: string, fields: Partial<ProductDefinition> = {}): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  ...fields,
})

const types = (products: ProductDefinition[]) => products.map((entry) => entry.productType)

describe('a catalog without category references', () => {
  const products = [
    product('a', { productCategory: ' Image ' }),
    product('b', { productCategory: 'Video' }),
    product('c'),
    product('d', { productCategory: 'Image' }),
    product('hidden', { productCategory: 'Secret', listShow: false }),
  ]
  const listed = listedProducts(products)

  it('lists only products not marked hidden', () => {
    expect(types(listed)).toEqual(['a', 'b', 'c', 'd'])
  })

  it('groups the listed products by category name, "Uncategorized" for the rest', () => {
    expect(toolCategories(listed, [])).toEqual([
      { id: 'Image', name: 'Image' },
      { id: 'Video', name: 'Video' },
      { id: 'Uncategorized', name: 'Uncategorized' },
    ])
    expect(types(productsOfCategory(listed, [], 'Image'))).toEqual(['a', 'd'])
    expect(types(productsOfCategory(listed, [], 'Uncategorized'))).toEqual(['c'])
    expect(productsOfCategory(listed, [], undefined)).toEqual([])
  })
})

describe('a catalog with category references', () => {
  const refs = [
    { id: 'img', name: 'Images' },
    { id: 'vid', name: 'Videos' },
  ]
  const listed = [
    product('a', { productCategoryId: ' img ' }),
    product('b', { productCategoryId: 'vid', productCategory: 'Image' }),
    product('lost', { productCategoryId: 'gone' }),
  ]

  it('takes the references as the categories and assigns products by id', () => {
    expect(toolCategories(listed, refs)).toBe(refs)
    expect(types(productsOfCategory(listed, refs, 'img'))).toEqual(['a'])
    expect(types(productsOfCategory(listed, refs, 'vid'))).toEqual(['b'])
  })

  it('shows a product with an unknown id under no category', () => {
    expect(productCategoryName(listed[2], refs)).toBe('Uncategorized')
    expect(refs.flatMap((ref) => types(productsOfCategory(listed, refs, ref.id)))).not.toContain('lost')
  })

  it('activates the first category when none or an unknown one is active', () => {
    expect(resolveActiveCategory(refs, undefined)).toBe('img')
    expect(resolveActiveCategory(refs, 'nope')).toBe('img')
    expect(resolveActiveCategory(refs, 'vid')).toBe('vid')
    expect(resolveActiveCategory([], 'kept')).toBe('kept')
  })

  it('titles the tools view by the active category, else "Tools"', () => {
    expect(toolsTitle(refs, 'vid')).toBe('Videos')
    expect(toolsTitle(refs, undefined)).toBe('Tools')
  })
})

describe('the task dialog product', () => {
  const listed = [product('a'), product('b'), product('c')]

  it.each([
    ['a listed selection stays', 'b', [], 'b'],
    ['an unlisted selection falls to the first listed', 'hidden', [], 'a'],
    ['no selection falls to the first listed', undefined, [], 'a'],
    ['a selection outside the category falls to its first', 'a', [product('c'), product('b')], 'c'],
    ['a selection inside the category stays', 'b', [product('c'), product('b')], 'b'],
  ] as const)('%s', (_name, selected, category, expected) => {
    expect(effectiveSelectedType(listed, [...category], selected)).toBe(expected)
  })

  it('is the selected product, else the first listed', () => {
    expect(dialogProduct(listed, 'c')?.productType).toBe('c')
    expect(dialogProduct(listed, 'zzz')?.productType).toBe('a')
    expect(dialogProduct([], 'a')).toBeUndefined()
  })

  it('finds its package by id@version', () => {
    const packages = [
      { id: 'pkg', version: '1.0.0' },
      { id: 'pkg', version: '1.1.0' },
    ]
    expect(dialogPackage(packages, product('a', { productPackageRef: 'pkg@1.1.0' }))).toBe(packages[1])
    expect(dialogPackage(packages, product('a', { productPackageRef: 'pkg@2' }))).toBeUndefined()
    expect(dialogPackage(packages, product('a'))).toBeUndefined()
  })
})

describe('the catalog state', () => {
  it('gives empty lists for what the snapshot lacks and keeps only usable references', () => {
    const state = catalogStateOf({
      products: [product('a')],
      productPackages: [],
      categories: [],
      productCategoryRefs: [{ id: ' x ', name: 'X' }, { name: 'no id' }, null, { id: 7, name: 'Seven' }],
      pointsRules: undefined as never,
    })
    expect(state.pointsRules).toEqual([])
    expect(state.productCategoryRefs).toEqual([
      { id: 'x', name: 'X' },
      { id: '7', name: 'Seven' },
    ])
    expect(catalogStateOf(null).products).toEqual([])
  })

  it('offers the six batch products in their order, a missing one as none', () => {
    const found = productsOfTypes([product('cloud.product_image_video', { listShow: false })], AUTOMATION_PRODUCT_TYPES)
    expect(found).toHaveLength(6)
    expect(found[4]?.productType).toBe('cloud.product_image_video')
    expect(found.filter(Boolean)).toHaveLength(1)
  })
})
