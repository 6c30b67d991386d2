import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { forwardRef, useImperativeHandle } from 'react'
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../shared/commands/bridge'
import type { LibraryProduct } from '../shared/commands/types'
import '../shared/i18n'
import { appendSnapshotAssets, appendSnapshotPlaceholders, parseWorkspaceSnapshot } from '../shared/workspaceSnapshot'
import { snapshotStoreBridge } from '../shared/workspaceSnapshot/testStore'
import type { ImportResult, WorkspaceCanvasHandle, WorkspaceCanvasProps } from './canvas/WorkspaceCanvas'
import { ProductWorkspacePage } from './ProductWorkspacePage'
import { toasts } from '../testing/toasts'

vi.mock('sonner', () => import('../testing/toasts').then((module) => module.toastDouble))

// The canvas engine needs a real browser; here the canvas is a stand-in
// that shows the props the page hands it and answers its operations as the
// test says. The browser road covers the canvas itself.
const canvas = vi.hoisted(() => ({
  props: null as WorkspaceCanvasProps | null,
  loadedFrom: [] as (string | null)[],
  imports: [] as string[],
  importAnswer: ((): ImportResult => ({ ok: true })) as (path: string) => ImportResult,
  calls: [] as string[],
}))
vi.mock('./canvas/WorkspaceCanvas', () => ({
  WorkspaceCanvas: forwardRef<WorkspaceCanvasHandle, WorkspaceCanvasProps>(function StandIn(props, ref) {
    canvas.props = props
    if (canvas.loadedFrom.at(-1) !== (props.snapshotJson ?? '')) canvas.loadedFrom.push(props.snapshotJson ?? '')
    useImperativeHandle(ref, () => {
      const op = (name: string) => () => {
        canvas.calls.push(name)
      }
      return {
        importAsset: async (path: string) => {
          canvas.imports.push(path)
          return canvas.importAnswer(path)
        },
        zoomIn: op('zoomIn'),
        zoomOut: op('zoomOut'),
        resetView: op('resetView'),
        requestDeleteSelected: op('requestDeleteSelected'),
        addGeneratingPlaceholder: op('addGeneratingPlaceholder'),
        replaceGeneratingItem: op('replaceGeneratingItem'),
        markGeneratingFailed: op('markGeneratingFailed'),
        getGeneratingItems: () => [],
        hasGeneratingTask: () => false,
        getPlaceholderFrameForGenerating: () => null,
        toggleBrushMode: () => {
          canvas.calls.push('toggleBrushMode')
          return true
        },
        togglePanMode: () => {
          canvas.calls.push('togglePanMode')
          props.onPanModeChange?.(true)
          return true
        },
        exportSnapshot: () => props.snapshotJson ?? '',
      }
    })
    return <div role="region" aria-label="Product canvas" data-snapshot={props.snapshotJson ?? ''} />
  }),
}))

vi.setConfig({ testTimeout: 30_000 })

const PRODUCT: LibraryProduct = {
  id: 'p1',
  name: 'Desk lamp',
  sellingPoints: 'Warm light；Foldable',
  baseImagePath: '/lib/p1/base.png',
  productDirPath: '/lib/p1',
  updatedAt: 7,
}
const STORED = appendSnapshotAssets('', [{ path: '/lib/p1/base.png' }])
// The canvas's document after the user moved the base image to x.
const moved = (text: string, x: number) => {
  const document = parseWorkspaceSnapshot(text)
  return JSON.stringify({ ...document, items: document.items.map((item, at) => (at === 0 ? { ...item, x } : item)) })
}

interface Setup {
  product?: LibraryProduct | null | 'fails'
  stored?: Record<string, string>
  dialog?: unknown
  rename?: (payload: Record<string, unknown>) => unknown
}

function Elsewhere() {
  const location = useLocation()
  return <p>at {location.pathname} with {JSON.stringify(location.state ?? null)}</p>
}

function OpenFromList() {
  const navigate = useNavigate()
  return (
    <button type="button" onClick={() => navigate('/products/p1/workspace')}>
      open
    </button>
  )
}

function open(setup: Setup = {}, entries: { pathname: string; state?: unknown }[] = [{ pathname: '/products/p1/workspace' }]) {
  const commands: { command: string; payload: Record<string, unknown> }[] = []
  const recorded = (command: string, answer: (payload: Record<string, unknown>) => unknown) => (payload: Record<string, unknown>) => {
    commands.push({ command, payload })
    return answer(payload)
  }
  const product = setup.product === undefined ? PRODUCT : setup.product
  const store = snapshotStoreBridge(setup.stored ?? { p1: STORED }, {
    get_library_product: recorded('get_library_product', () => {
      if (product === 'fails') throw '数据库错误'
      return product
    }),
    rename_library_product: recorded(
      'rename_library_product',
      setup.rename ?? ((payload) => ({ ...PRODUCT, name: String(payload.name) })),
    ),
    set_library_product_base_image: recorded('set_library_product_base_image', (payload) => {
      const text = appendSnapshotAssets('', [{ path: String(payload.selectedImagePath) }])
      store.write('p1', text)
      return { product: { ...PRODUCT, baseImagePath: payload.selectedImagePath }, snapshotJson: text }
    }),
    'plugin:dialog|open': recorded('plugin:dialog|open', () => {
      if (setup.dialog instanceof Error) throw setup.dialog
      return setup.dialog ?? null
    }),
  })
  const view = render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <Routes>
        <Route path="/products/:productId/workspace" element={<ProductWorkspacePage session={{ authPhase: 'authenticated', pointsBalance: -5 } as never} onPatchSession={() => undefined} />} />
        <Route path="/list" element={<OpenFromList />} />
        <Route path="*" element={<Elsewhere />} />
      </Routes>
    </MemoryRouter>,
  )
  return { store, commands, view }
}

const opened = () => screen.findByRole('region', { name: 'Product canvas' })

beforeEach(() => {
  toasts.calls = []
  canvas.props = null
  canvas.loadedFrom = []
  canvas.imports = []
  canvas.calls = []
  canvas.importAnswer = () => ({ ok: true })
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

describe('opening a product', () => {
  it('shows the loading view, then the header, the stored document on the canvas and the balance floored at 0', async () => {
    open()
    expect(screen.getByRole('status').textContent).toBe('Loading product…')
    await opened()
    expect(screen.getByRole('button', { name: 'Desk lamp' })).toBeTruthy()
    expect(screen.getByText('Warm light；Foldable')).toBeTruthy()
    expect(canvas.props?.snapshotJson).toBe(STORED)
    expect(screen.getByRole('status', { name: 'Current credits balance: 0' }).textContent).toBe('0')
  })

  it.each([
    ['no such product', null, []],
    ['a failing read', 'fails' as const, [['error', 'Failed to load product.']]],
  ])('after %s says "Product not found." and leads to the product library', async (_case, product, notices) => {
    open({ product })
    expect(await screen.findByText('Product not found.')).toBeTruthy()
    expect(toasts.calls).toEqual(notices)
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
    expect(screen.getByText('at / with {"activeView":"product_library"}')).toBeTruthy()
  })
})

describe('Back', () => {
  it('goes to the place the route state names, with its state', async () => {
    open({}, [{ pathname: '/products/p1/workspace', state: { returnTo: { pathname: '/', search: '', hash: '', state: { activeView: 'workflow_automation' } } } }])
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
    expect(screen.getByText('at / with {"activeView":"workflow_automation"}')).toBeTruthy()
  })

  it('else steps back in the history', async () => {
    open({}, [{ pathname: '/list' }])
    fireEvent.click(screen.getByRole('button', { name: 'open' }))
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
    expect(screen.getByRole('button', { name: 'open' })).toBeTruthy()
  })

  it.each([[undefined], [{ returnTo: 'nowhere' }], [{ returnTo: { pathname: '' } }]])(
    'else, opened directly (state %j), goes to the product library',
    async (state) => {
      open({}, [{ pathname: '/products/p1/workspace', state }])
      await opened()
      fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
      expect(screen.getByText('at / with {"activeView":"product_library"}')).toBeTruthy()
    },
  )
})

describe('the product name', () => {
  const startEditing = async () => {
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Desk lamp' }))
    return screen.getByRole('textbox', { name: 'Click to edit product name' }) as HTMLInputElement
  }

  it('is saved on Enter, at most 120 characters long, and the returned name is shown', async () => {
    const { commands } = open()
    const input = await startEditing()
    expect(input.maxLength).toBe(120)
    fireEvent.change(input, { target: { value: '  Reading lamp ' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(await screen.findByRole('button', { name: 'Reading lamp' })).toBeTruthy()
    expect(commands.filter((call) => call.command === 'rename_library_product').map((call) => call.payload)).toEqual([
      { id: 'p1', name: 'Reading lamp' },
    ])
    expect(toasts.calls).toEqual([['success', 'Product name updated.']])
  })

  it.each([
    ['Escape', 'Other name', 'Escape', []],
    ['the same name', 'Desk lamp', 'Enter', []],
  ])('sends nothing for %s', async (_case, typed, key, notices) => {
    const { commands } = open()
    const input = await startEditing()
    fireEvent.change(input, { target: { value: typed } })
    fireEvent.keyDown(input, { key })
    fireEvent.blur(input)
    expect(await screen.findByRole('button', { name: 'Desk lamp' })).toBeTruthy()
    expect(commands.some((call) => call.command === 'rename_library_product')).toBe(false)
    expect(toasts.calls).toEqual(notices)
  })

  it.each([
    ['a blank name', '   ', undefined, 'Product name cannot be empty.'],
    ['a failing rename', 'New', () => {
      throw '产品不存在'
    }, '产品不存在'],
  ])('keeps the input open after %s', async (_case, typed, rename, notice) => {
    open({ rename })
    const input = await startEditing()
    fireEvent.change(input, { target: { value: typed } })
    fireEvent.blur(input)
    await waitFor(() => expect(toasts.calls).toEqual([['error', notice]]))
    expect(screen.getByRole('textbox', { name: 'Click to edit product name' })).toBeTruthy()
  })
})

describe('saving what the canvas reports', () => {
  it('stores the newest document once, expecting the text it read', async () => {
    const { store } = open()
    await opened()
    act(() => {
      canvas.props!.onSnapshotChange(moved(STORED, 5), { kind: 'interaction', loadedFrom: STORED })
      canvas.props!.onSnapshotChange(moved(STORED, 9), { kind: 'interaction', loadedFrom: STORED })
    })
    await store.savesReached(1)
    await waitFor(() => expect(store.stored('p1')).toBe(moved(STORED, 9)))
    expect(store.saves()).toEqual([{ command: 'save', productId: 'p1', snapshotJson: moved(STORED, 9), expectedSnapshotJson: STORED }])
  })

  it('merges with what the synchronisation stored, shows the merge and drops emissions from the text it replaced', async () => {
    const { store } = open()
    await opened()
    // The cloud synchronisation appends a result while the page is open.
    const synced = appendSnapshotAssets(STORED, [{ path: '/lib/p1/result.png' }])
    store.write('p1', synced)
    act(() => canvas.props!.onSnapshotChange(moved(STORED, 5), { kind: 'interaction', loadedFrom: STORED }))
    await waitFor(() => expect(canvas.props?.snapshotJson).not.toBe(STORED))
    const merged = canvas.props!.snapshotJson!
    expect(parseWorkspaceSnapshot(merged).items.map((item) => [item.assetPath, item.x])).toEqual([
      ['/lib/p1/base.png', 5],
      ['/lib/p1/result.png', 736],
    ])
    await waitFor(() => expect(store.stored('p1')).toBe(merged))
    const saves = store.saves().length
    // An emission the canvas made from the older text, before it showed the merge.
    act(() => canvas.props!.onSnapshotChange(moved(STORED, 77), { kind: 'interaction', loadedFrom: STORED }))
    act(() => canvas.props!.onSnapshotChange(moved(merged, 12), { kind: 'interaction', loadedFrom: merged }))
    await store.savesReached(saves + 1)
    await waitFor(() => expect(store.stored('p1')).toBe(moved(merged, 12)))
    expect(store.saves().slice(saves).map((call) => call.expectedSnapshotJson)).toEqual([merged])
  })

  it('sends what is pending when the page is left, to the product it belongs to', async () => {
    const { store, view } = open({ stored: { p1: STORED, p2: 'other' } })
    await opened()
    act(() => canvas.props!.onSnapshotChange(moved(STORED, 3), { kind: 'import', loadedFrom: STORED }))
    view.unmount()
    await store.savesReached(1)
    expect(store.saves().map((call) => call.productId)).toEqual(['p1'])
    await waitFor(() => expect(store.stored('p1')).toBe(moved(STORED, 3)))
    expect(store.stored('p2')).toBe('other')
  })

  it('shows a running task the home page stored once the merge brings it', async () => {
    const { store } = open()
    await opened()
    store.write('p1', appendSnapshotPlaceholders(STORED, [{ parentTaskId: 'r', childTaskId: 't9', typeLabel: 'Main image' }]))
    act(() => canvas.props!.onSnapshotChange(moved(STORED, 1), { kind: 'interaction', loadedFrom: STORED }))
    await waitFor(() => expect(canvas.props?.snapshotJson).toContain('generating://t9'))
  })
})

describe('the toolbar', () => {
  it.each([
    ['Zoom in', 'zoomIn'],
    ['Zoom out', 'zoomOut'],
    ['Reset view', 'resetView'],
  ])('%s acts on the canvas', async (name, operation) => {
    open()
    await opened()
    fireEvent.click(screen.getByRole('button', { name }))
    expect(canvas.calls).toEqual([operation])
  })

  it('asks the canvas to delete, and shows pan mode pressed once the canvas turns it on', async () => {
    open()
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }))
    const pan = screen.getByRole('button', { name: 'Pan' })
    expect(pan.getAttribute('aria-pressed')).toBe('false')
    fireEvent.click(pan)
    expect(canvas.calls).toEqual(['requestDeleteSelected', 'togglePanMode'])
    expect(pan.getAttribute('aria-pressed')).toBe('true')
  })
})

describe('importing by dialog', () => {
  it.each([
    ['all three', [], [['success', 'Imported 3 asset(s).']]],
    ['the second failing', ['/in/b.txt'], [['warning', 'Imported 2 asset(s), 1 failed.']]],
    ['every one failing', ['/in/a.png', '/in/b.txt', '/in/c.mp4'], [['error', 'Import failed: /in/a.png：Images and videos only']]],
  ])('reports %s', async (_case, failing, notices) => {
    const { commands } = open({ dialog: ['/in/a.png', '/in/b.txt', '/in/c.mp4'] })
    canvas.importAnswer = (path) => (failing.includes(path) ? { ok: false, reason: 'Images and videos only' } : { ok: true })
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    await waitFor(() => expect(toasts.calls).toEqual(notices))
    expect(canvas.imports).toEqual(['/in/a.png', '/in/b.txt', '/in/c.mp4'])
    expect(commands.find((call) => call.command === 'plugin:dialog|open')?.payload).toEqual({
      options: {
        multiple: true,
        filters: [
          { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] },
          { name: 'Videos', extensions: ['mp4', 'mov', 'webm'] },
        ],
      },
    })
  })

  it('does nothing when the dialog is cancelled, and names a failing dialog', async () => {
    open({ dialog: null })
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    await waitFor(() => expect(canvas.imports).toEqual([]))
    cleanup()
    setBridgeForTesting(undefined)
    open({ dialog: new Error('no portal') })
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Import failed: no portal']]))
  })
})

describe('setting a base image', () => {
  it('shows the rewritten document and saves the next change against it', async () => {
    const { store, commands } = open()
    await opened()
    act(() => canvas.props!.onRequestSetBaseImage!('/lib/p1/other.png'))
    await waitFor(() => expect(toasts.calls).toEqual([['success', 'New base image set.']]))
    const rewritten = appendSnapshotAssets('', [{ path: '/lib/p1/other.png' }])
    expect(canvas.props?.snapshotJson).toBe(rewritten)
    expect(canvas.props?.product.baseImagePath).toBe('/lib/p1/other.png')
    expect(commands.find((call) => call.command === 'set_library_product_base_image')?.payload).toEqual({
      id: 'p1',
      selectedImagePath: '/lib/p1/other.png',
    })
    act(() => canvas.props!.onSnapshotChange(moved(rewritten, 4), { kind: 'interaction', loadedFrom: rewritten }))
    await waitFor(() => expect(store.stored('p1')).toBe(moved(rewritten, 4)))
    expect(store.saves().map((call) => call.expectedSnapshotJson)).toEqual([rewritten])
  })

  it('refuses a blank path', async () => {
    const { commands } = open()
    await opened()
    act(() => canvas.props!.onRequestSetBaseImage!('  '))
    expect(toasts.calls).toEqual([['error', 'Selected image not found.']])
    expect(commands.some((call) => call.command === 'set_library_product_base_image')).toBe(false)
  })
})
