import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { LibraryProduct, LibraryTag, ProductTagAssignment } from '../../shared/commands/types'
import '../../shared/i18n'
import { STORAGE_KEYS } from '../../shared/storageKeys'
import { ProductLibraryView } from './ProductLibraryView'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
  window.localStorage.clear()
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const product = (index: number, extra: Partial<LibraryProduct> = {}): LibraryProduct => ({
  id: `p${index}`,
  name: `Product ${index}`,
  sellingPoints: index % 2 === 0 ? '' : `point ${index}`,
  baseImagePath: `/lib/p${index}/base.png`,
  productDirPath: `/lib/p${index}`,
  updatedAt: 1_700_000_000_000 + index,
  ...extra,
})
const tag = (id: string, name: string): LibraryTag => ({ id, name, sortOrder: 0, createdAt: 0 })

// A library the bridge answers from, changed by the commands as the native
// side would change it.
function library(products: LibraryProduct[], tags: LibraryTag[] = [], assignments: ProductTagAssignment[] = []) {
  const state = { products: [...products], tags: [...tags], assignments: [...assignments] }
  const calls = recordingBridge({
    list_library_products: () => [...state.products],
    list_product_tags: () => [...state.tags],
    list_product_tag_assignments: () => [...state.assignments],
    delete_library_product: (args: CommandArgs) => {
      const { id } = args.payload as { id: string }
      state.products = state.products.filter((entry) => entry.id !== id)
      return null
    },
    set_product_tags: (args: CommandArgs) => {
      const { productId, tagIds } = args.payload as { productId: string; tagIds: string[] }
      state.assignments = [
        ...state.assignments.filter((row) => row.productId !== productId),
        ...tagIds.map((tagId) => ({ productId, tagId })),
      ]
      return null
    },
    delete_product_tag: (args: CommandArgs) => {
      const { id } = args.payload as { id: string }
      state.tags = state.tags.filter((entry) => entry.id !== id)
      state.assignments = state.assignments.filter((row) => row.tagId !== id)
      return null
    },
    create_product_tag: (args: CommandArgs) => {
      const created = tag(`t${state.tags.length + 10}`, (args.payload as { name: string }).name)
      state.tags.push(created)
      return created
    },
    open_directory: null,
  })
  return { state, calls }
}

const payloads = (calls: RecordedCall[], command: string) =>
  calls.filter((entry) => entry.command === command).map((entry) => entry.args.payload as Record<string, unknown>)

const cardNames = () =>
  screen.queryAllByRole('listitem').map((item) => within(item).getAllByRole('button')[0].textContent ?? '')

async function shown(onOpenProduct = vi.fn()) {
  render(<ProductLibraryView onOpenProduct={onOpenProduct} />)
  await screen.findByRole('navigation', { name: 'Product pages' })
  return onOpenProduct
}

function openMenuOf(name: string) {
  const card = screen.getByRole('button', { name: new RegExp(`^${name}`) })
  fireEvent.contextMenu(card, { clientX: 40, clientY: 40 })
  return screen.findByRole('menu')
}

describe('the product library', () => {
  it('loads the three lists together, shows name and selling points, and opens a product on click', async () => {
    const { calls } = library([product(1), product(2)])
    const onOpen = await shown()
    expect(calls.slice(0, 3).map((entry) => entry.command).sort()).toEqual([
      'list_library_products',
      'list_product_tag_assignments',
      'list_product_tags',
    ])
    expect(cardNames()).toEqual(['Product 1point 1', 'Product 2No selling points yet'])
    const picture = screen.getByRole('img', { name: 'Product 1' })
    expect(picture.getAttribute('src')).toContain(encodeURIComponent('/lib/p1/base.png'))
    expect(picture.getAttribute('src')).toContain('v=1700000000001')
    fireEvent.click(screen.getByRole('button', { name: /^Product 2/ }))
    expect(onOpen).toHaveBeenCalledWith('p2')
  })

  it.each([
    ['a command failure shows the fallback', new Rejection('database is locked'), 'Failed to load product library'],
  ])('%s', async (_name, answer, text) => {
    recordingBridge({ list_library_products: answer, list_product_tags: [], list_product_tag_assignments: [] })
    render(<ProductLibraryView onOpenProduct={vi.fn()} />)
    expect((await screen.findByRole('alert')).textContent).toBe(text)
    // The header and tag bar stay; the pager does not.
    expect(screen.getByRole('searchbox', { name: 'Search product name' })).toBeTruthy()
    expect(screen.getByRole('group', { name: 'Filter by product tag' })).toBeTruthy()
    expect(screen.queryByRole('navigation', { name: 'Product pages' })).toBeNull()
  })

  it('tells an empty library from a filter that matches nothing', async () => {
    library([])
    await shown()
    expect(screen.getByText('No products yet. Upload a product image from the home page first.')).toBeTruthy()
    cleanup()
    library([product(1)])
    await shown()
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search product name' }), { target: { value: 'zzz' } })
    expect(screen.getByText('No products match your filters. Adjust search or tags.')).toBeTruthy()
    expect(screen.getByText('0 products · page 1 / 1')).toBeTruthy()
  })

  it('ignores a stored page size of 25, and moves back to page 1 when the one product on page 2 is deleted', async () => {
    window.localStorage.setItem(STORAGE_KEYS.productLibraryPageSize, '25')
    const { calls } = library(Array.from({ length: 31 }, (_, index) => product(index + 1)))
    await shown()
    expect(screen.getByText('31 products · page 1 / 2')).toBeTruthy()
    expect(cardNames()).toHaveLength(30)
    fireEvent.click(screen.getByRole('button', { name: '2' }))
    expect(cardNames()).toEqual(['Product 31point 31'])

    await openMenuOf('Product 31')
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }))
    const dialog = await screen.findByRole('alertdialog', { name: 'Confirm delete' })
    expect(within(dialog).getByText('Delete 「Product 31」? Also delete the product folder? This cannot be undone.')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete product and folder' }))
    await screen.findByText('30 products · page 1 / 1')
    expect(payloads(calls, 'delete_library_product')).toEqual([{ id: 'p31', removeProductDir: true }])
    expect(toasts.calls).toContainEqual(['success', 'Product and folder deleted.'])
    expect(cardNames()).toHaveLength(30)
  })

  it('deletes the product it was opened for, once however often it is pressed, and only from the database without a folder', async () => {
    const { calls } = library([product(1, { productDirPath: '  ' }), product(2)])
    await shown()
    await openMenuOf('Product 1')
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }))
    const dialog = await screen.findByRole('alertdialog', { name: 'Confirm delete' })
    expect(
      within(dialog).getByText('Delete 「Product 1」? No folder path on record; only the database entry will be removed.'),
    ).toBeTruthy()
    expect((within(dialog).getByRole('button', { name: 'Delete product and folder' }) as HTMLButtonElement).disabled).toBe(true)
    const keep = within(dialog).getByRole('button', { name: 'Delete product' })
    // Both presses land before the dialog re-renders as busy.
    act(() => {
      keep.click()
      keep.click()
    })
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(payloads(calls, 'delete_library_product')).toEqual([{ id: 'p1', removeProductDir: false }])
    expect(toasts.calls).toContainEqual(['success', 'Product deleted.'])
    await waitFor(() => expect(cardNames()).toEqual(['Product 2No selling points yet']))
  })

  it('sets tags from the menu; the last tag off drops the product from that filter at once', async () => {
    const { calls } = library([product(1), product(2)], [tag('t1', 'Kitchen'), tag('t2', 'Sale')], [{ productId: 'p1', tagId: 't1' }])
    await shown()
    const bar = screen.getByRole('group', { name: 'Filter by product tag' })
    fireEvent.click(within(bar).getByRole('button', { name: 'Kitchen' }))
    expect(cardNames()).toEqual(['Product 1point 1'])

    await openMenuOf('Product 1')
    fireEvent.keyDown(screen.getByRole('menuitem', { name: 'Set tags' }), { key: 'ArrowRight' })
    const kitchen = await screen.findByRole('menuitemcheckbox', { name: 'Kitchen' })
    expect(kitchen.getAttribute('aria-checked')).toBe('true')
    expect(screen.getByRole('menuitemcheckbox', { name: 'Sale' }).getAttribute('aria-checked')).toBe('false')
    fireEvent.click(kitchen)
    await waitFor(() => expect(payloads(calls, 'set_product_tags')).toEqual([{ productId: 'p1', tagIds: [] }]))
    await waitFor(() => expect(screen.getByText('No products match your filters. Adjust search or tags.')).toBeTruthy())
  })

  it('chains two quick toggles of one product, so the second builds on the first', async () => {
    // The first answer waits until the test lets it go.
    let release: (() => void) | undefined
    const calls = recordingBridge({
      list_library_products: [product(1)],
      list_product_tags: [tag('t1', 'Kitchen'), tag('t2', 'Sale')],
      list_product_tag_assignments: [],
      set_product_tags: () =>
        release === undefined ? new Promise<null>((resolve) => (release = () => resolve(null))) : null,
    })
    await shown()
    for (const name of ['Kitchen', 'Sale']) {
      await openMenuOf('Product 1')
      fireEvent.keyDown(screen.getByRole('menuitem', { name: 'Set tags' }), { key: 'ArrowRight' })
      fireEvent.click(await screen.findByRole('menuitemcheckbox', { name }))
      await waitFor(() => expect(screen.queryByRole('menu')).toBeNull())
    }
    await waitFor(() => expect(release).toBeDefined())
    expect(payloads(calls, 'set_product_tags')).toEqual([{ productId: 'p1', tagIds: ['t1'] }])
    await act(async () => release?.())
    await waitFor(() =>
      expect(payloads(calls, 'set_product_tags')).toEqual([
        { productId: 'p1', tagIds: ['t1'] },
        { productId: 'p1', tagIds: ['t1', 't2'] },
      ]),
    )
  })

  it('deleting the active tag shows every product again', async () => {
    const { calls } = library([product(1), product(2)], [tag('t1', 'Kitchen')], [{ productId: 'p1', tagId: 't1' }])
    await shown()
    const bar = screen.getByRole('group', { name: 'Filter by product tag' })
    fireEvent.click(within(bar).getByRole('button', { name: 'Kitchen' }))
    expect(cardNames()).toHaveLength(1)
    fireEvent.contextMenu(within(bar).getByRole('button', { name: 'Kitchen' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete tag' }))
    const dialog = await screen.findByRole('alertdialog', { name: 'Delete product tag' })
    expect(within(dialog).getByText('Delete tag 「Kitchen」? Linked products will be unlinked. This cannot be undone.')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }))
    await waitFor(() => expect(cardNames()).toHaveLength(2))
    expect(payloads(calls, 'delete_product_tag')).toEqual([{ id: 't1' }])
    expect(within(bar).queryByRole('button', { name: 'Kitchen' })).toBeNull()
    expect(within(bar).getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true')
    expect(toasts.calls).toContainEqual(['success', 'Product tag deleted.'])
  })

  it('adds a tag: blank names are refused, the 33rd character too, and the tag is appended', async () => {
    const { calls } = library([product(1)], [tag('t1', 'Kitchen')])
    await shown()
    fireEvent.click(screen.getByRole('button', { name: 'Add tag' }))
    const dialog = await screen.findByRole('dialog', { name: 'Add product tag' })
    const input = within(dialog).getByRole('textbox', { name: 'Enter tag name' }) as HTMLInputElement
    const add = within(dialog).getByRole('button', { name: 'Add' }) as HTMLButtonElement
    fireEvent.change(input, { target: { value: '   ' } })
    expect(add.disabled).toBe(true)
    fireEvent.submit(input)
    expect(toasts.calls).toContainEqual(['error', 'Please enter a tag name.'])
    fireEvent.change(input, { target: { value: `  ${'x'.repeat(40)}` } })
    expect(input.value).toHaveLength(32)
    fireEvent.change(input, { target: { value: ' Summer ' } })
    act(() => {
      add.click()
      add.click()
    })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(payloads(calls, 'create_product_tag')).toEqual([{ name: 'Summer' }])
    const bar = screen.getByRole('group', { name: 'Filter by product tag' })
    expect(within(bar).getAllByRole('button').map((button) => button.textContent)).toEqual(['All', 'Kitchen', 'Summer', 'Add tag'])
    expect(toasts.calls).toContainEqual(['success', 'Product tag added.'])
  })

  it('opens the trimmed folder, and says so when a product has none', async () => {
    const { calls } = library([product(1, { productDirPath: ' /lib/p1 ' }), product(2, { productDirPath: '' })])
    await shown()
    await openMenuOf('Product 1')
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open product folder' }))
    await waitFor(() => expect(payloads(calls, 'open_directory')).toEqual([{ directoryPath: '/lib/p1' }]))
    await openMenuOf('Product 2')
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open product folder' }))
    await waitFor(() => expect(toasts.calls).toContainEqual(['error', 'Product folder path not found.']))
    expect(payloads(calls, 'open_directory')).toHaveLength(1)
  })

  it('opens no menu for a right click between the cards', async () => {
    library([product(1)])
    await shown()
    fireEvent.contextMenu(screen.getByRole('list'))
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it.each([
    ['a scroll of the grid', () => fireEvent.scroll(window)],
    ['a window resize', () => fireEvent(window, new Event('resize'))],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
  ])('closes the card menu on %s', async (_name, dismiss) => {
    library([product(1)])
    await shown()
    await openMenuOf('Product 1')
    act(() => dismiss())
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull())
  })
})
