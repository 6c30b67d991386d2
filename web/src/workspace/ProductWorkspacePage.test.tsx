import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { forwardRef, useImperativeHandle } from 'react'
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../shared/commands/bridge'
import type { LibraryProduct } from '../shared/commands/types'
import '../shared/i18n'
import { appendSnapshotAssets, appendSnapshotPlaceholders, parseWorkspaceSnapshot } from '../shared/workspaceSnapshot'
import { snapshotStoreBridge } from '../shared/workspaceSnapshot/testStore'
import type { InspirationPageProps } from '../home/inspiration/InspirationPage'
import type { ImportResult, WorkspaceCanvasHandle, WorkspaceCanvasProps } from './canvas/WorkspaceCanvas'
import { FEATURE_DIALOG_VIEWS } from './FeatureDialogHost'
import type { FeatureDialogProps } from './featureDialogs'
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
  // Card operations with what they were given.
  cards: [] as unknown[][],
  generating: [] as { childTaskId: string; typeLabel: string; parentTaskId: string }[],
  frame: null as { x: number; y: number; width: number; height: number } | null,
  modes: { pan: false, brush: false },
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
        addGeneratingPlaceholder: (request) => void canvas.cards.push(['add', request]),
        replaceGeneratingItem: (childTaskId, outputPath) => void canvas.cards.push(['replace', childTaskId, outputPath]),
        markGeneratingFailed: (childTaskId) => void canvas.cards.push(['fail', childTaskId]),
        getGeneratingItems: () => canvas.generating,
        hasGeneratingTask: () => false,
        getPlaceholderFrameForGenerating: () => canvas.frame,
        toggleBrushMode: () => {
          canvas.calls.push('toggleBrushMode')
          canvas.modes.brush = !canvas.modes.brush
          props.onBrushModeChange?.(canvas.modes.brush)
          return canvas.modes.brush
        },
        togglePanMode: () => {
          canvas.calls.push('togglePanMode')
          canvas.modes.pan = !canvas.modes.pan
          props.onPanModeChange?.(canvas.modes.pan)
          return canvas.modes.pan
        },
        exportSnapshot: () => props.snapshotJson ?? '',
      }
    })
    return <div role="region" aria-label="Product canvas" data-snapshot={props.snapshotJson ?? ''} />
  }),
}))

// The catalog view is the home page's; here a stand-in shows what the
// workspace hands it.
const inspiration = vi.hoisted(() => ({ props: null as InspirationPageProps | null }))
vi.mock('../home/inspiration/InspirationPage', () => ({
  InspirationPage: (props: InspirationPageProps) => {
    inspiration.props = props
    return <div role="region" aria-label="Inspiration catalog" />
  },
}))

// The profile request goes to the cloud; each call here waits until the
// test answers it.
const profiles = vi.hoisted(() => ({
  calls: [] as { token: string; answer: (profile: Record<string, unknown>) => void; fail: () => void }[],
}))
vi.mock('../shared/cloud/profile', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shared/cloud/profile')>()),
  getProfile: (token: string) =>
    new Promise((resolve, reject) => {
      profiles.calls.push({ token, answer: resolve, fail: () => reject(new Error('offline')) })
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
  // Catalog and task commands; a missing one is not available.
  answers?: Record<string, (payload: Record<string, unknown>) => unknown>
  accessToken?: string
}

function Elsewhere() {
  const location = useLocation()
  return <p>at {location.pathname} with {JSON.stringify(location.state ?? null)}</p>
}

// Lets a test move the page to another product, as a link would.
const router = { navigate: null as ReturnType<typeof useNavigate> | null }
function Navigator() {
  router.navigate = useNavigate()
  return null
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
    ...Object.fromEntries(Object.entries(setup.answers ?? {}).map(([command, answer]) => [command, recorded(command, answer)])),
  })
  const patches: unknown[] = []
  const session = { authPhase: 'authenticated', pointsBalance: -5, accessToken: setup.accessToken }
  const view = render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <Navigator />
      <Routes>
        <Route path="/products/:productId/workspace" element={<ProductWorkspacePage session={session as never} onPatchSession={(fields) => void patches.push(fields)} />} />
        <Route path="/list" element={<OpenFromList />} />
        <Route path="*" element={<Elsewhere />} />
      </Routes>
    </MemoryRouter>,
  )
  const sent = (command: string) => commands.filter((call) => call.command === command).map((call) => call.payload)
  return { store, commands, view, patches, sent }
}

const opened = () => screen.findByRole('region', { name: 'Product canvas' })

beforeEach(() => {
  toasts.calls = []
  canvas.props = null
  canvas.loadedFrom = []
  canvas.imports = []
  canvas.calls = []
  canvas.cards = []
  canvas.generating = []
  canvas.frame = null
  canvas.modes = { pan: false, brush: false }
  canvas.importAnswer = () => ({ ok: true })
  inspiration.props = null
  profiles.calls = []
})
afterEach(() => {
  vi.useRealTimers()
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

describe('the selling points', () => {
  it('open their dialog from the header', async () => {
    open()
    await opened()
    fireEvent.click(screen.getByRole('button', { name: 'Warm light；Foldable' }))
    const dialog = await screen.findByRole('dialog', { name: 'Edit selling points' })
    expect(within(dialog).getAllByRole('textbox').map((input) => (input as HTMLInputElement).value)).toEqual(['Warm light', 'Foldable'])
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

// A catalog product as the catalog lists it.
const product = (productType: string) => ({ productType, name: productType, executionMode: 'cloud' })
const RULES = [{ productType: 'cloud.product_set_image', modelKey: 'm1', pointsCost: 4 }]
const catalogWith = (...types: string[]) => ({ products: types.map(product), pointsRules: RULES })

describe('the catalog products', () => {
  const failing = () => {
    throw '目录不可用'
  }
  it.each([
    ['the local catalog', { list_products: () => catalogWith('cloud.product_set_image', 'cloud.image_free_edit ') }, [], 'cloud.product_set_image', RULES],
    [
      'the cloud, when the local catalog fails',
      { list_products: failing, sync_products_from_cloud: () => catalogWith('cloud.product_set_image') },
      [{ locale: 'en' }],
      'cloud.product_set_image',
      RULES,
    ],
    ['nothing, when both fail', { list_products: failing, sync_products_from_cloud: failing }, [{ locale: 'en' }], null, []],
  ])('come from %s, matched by their exact type', async (_case, answers, syncs, found, rules) => {
    const { sent } = open({ answers })
    await opened()
    await waitFor(() => expect(canvas.props?.pointsRules).toEqual(rules))
    const definitions = canvas.props!.definitions
    expect(Object.keys(definitions)).toHaveLength(24)
    expect(definitions['cloud.product_set_image']?.productType ?? null).toBe(found)
    // A type with a trailing blank is another product.
    expect(definitions['cloud.image_free_edit']).toBeNull()
    expect(sent('sync_products_from_cloud')).toEqual(syncs)
  })
})

// A generation dialog as the page renders one: it shows what it was given
// while open and can be closed by the test.
const dialogs = vi.hoisted(() => ({ props: {} as Record<string, FeatureDialogProps> }))
function recordingDialog(name: string) {
  return function RecordingDialog(props: FeatureDialogProps) {
    dialogs.props[name] = props
    if (!props.open) return null
    return (
      <div role="dialog" aria-label={name}>
        <p>image {props.baseImagePathOverride ?? 'none'}, video {props.initialVideoPath ?? 'none'}</p>
        <button type="button" onClick={() => props.onOpenChange(false)}>
          close {name}
        </button>
      </div>
    )
  }
}

describe('the generation dialogs', () => {
  beforeEach(() => {
    dialogs.props = {}
    FEATURE_DIALOG_VIEWS.detailImage = recordingDialog('detail')
    FEATURE_DIALOG_VIEWS.viralVideoReplica = recordingDialog('replica')
  })
  afterEach(() => {
    delete FEATURE_DIALOG_VIEWS.detailImage
    delete FEATURE_DIALOG_VIEWS.viralVideoReplica
  })

  it.each([
    ['+ Images', 'Generate images', ['Main product image', 'Selling point image', 'Detail image', 'Amazon A+ image', 'Model display image', 'Scene image']],
    ['+ Videos', 'Generate videos', ['Main image video', 'Spoken commerce video', 'Viral video replica', 'Video subject replace', 'Precise video product replace']],
    ['+ Marketing', 'Marketing assets', ['Content platform asset', 'Ad platform asset']],
  ])('the menu %s opens under the pointer with its entries in order and closes when it leaves', async (label, title, entries) => {
    open()
    await opened()
    const trigger = screen.getByRole('button', { name: label })
    expect(trigger.getAttribute('title')).toBe(title)
    fireEvent.pointerOver(trigger)
    const menu = await screen.findByRole('menu')
    expect(within(menu).getAllByRole('menuitem').map((item) => item.textContent)).toEqual(entries)
    fireEvent.pointerOut(trigger)
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull())
  })

  it('opens a menu from the keyboard, moves with the arrows and closes on Escape', async () => {
    open()
    await opened()
    const trigger = screen.getByRole('button', { name: '+ Videos' })
    trigger.focus()
    fireEvent.keyDown(trigger, { key: 'Enter' })
    const menu = await screen.findByRole('menu')
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Main image video'))
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' })
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Spoken commerce video'))
    fireEvent.keyDown(menu, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull())
    expect(document.activeElement).toBe(trigger)
  })

  it('a menu entry opens its dialog without preset, a canvas item with its path, and closing forgets it', async () => {
    open({ answers: { list_products: () => catalogWith('cloud.product_detail_image') } })
    await opened()
    await waitFor(() => expect(canvas.props?.definitions['cloud.product_detail_image']).not.toBeNull())
    fireEvent.pointerOver(screen.getByRole('button', { name: '+ Images' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Detail image' }))
    const detail = await screen.findByRole('dialog', { name: 'detail' })
    expect(detail.textContent).toContain('image none, video none')
    expect(dialogs.props.detail.definitions['cloud.product_detail_image']?.productType).toBe('cloud.product_detail_image')
    expect(dialogs.props.detail.product.id).toBe('p1')
    fireEvent.click(screen.getByRole('button', { name: 'close detail' }))
    expect(screen.queryByRole('dialog', { name: 'detail' })).toBeNull()

    act(() => canvas.props!.featureRequests!.onRequestGenerateDetailImage!('/lib/p1/a.png'))
    expect(screen.getByRole('dialog', { name: 'detail' }).textContent).toContain('image /lib/p1/a.png, video none')
    fireEvent.click(screen.getByRole('button', { name: 'close detail' }))
    expect(dialogs.props.detail.baseImagePathOverride).toBeNull()

    act(() => canvas.props!.featureRequests!.onRequestViralVideoReplicaFromVideo!('/lib/p1/v.mp4'))
    expect(screen.getByRole('dialog', { name: 'replica' }).textContent).toContain('image none, video /lib/p1/v.mp4')
    fireEvent.click(screen.getByRole('button', { name: 'close replica' }))
    act(() => canvas.props!.featureRequests!.onRequestViralVideoReplica!('/lib/p1/a.png'))
    expect(screen.getByRole('dialog', { name: 'replica' }).textContent).toContain('image /lib/p1/a.png, video none')
  })

  it('reads the catalog again when a dialog opens without one of its products', async () => {
    const { sent } = open({ answers: { list_products: () => catalogWith('cloud.product_detail_image', 'cloud.video_script_storyboard') } })
    await opened()
    await waitFor(() => expect(sent('list_products')).toHaveLength(1))
    await waitFor(() => expect(canvas.props?.definitions['cloud.product_detail_image']).not.toBeNull())
    act(() => canvas.props!.featureRequests!.onRequestGenerateDetailImage!('/lib/p1/a.png'))
    // One of the replica's two products is missing.
    act(() => canvas.props!.featureRequests!.onRequestViralVideoReplica!('/lib/p1/a.png'))
    await waitFor(() => expect(sent('list_products')).toHaveLength(2))
  })
})

describe('the brush and pan modes', () => {
  it('shows each pressed while it is on, and turning one on turns the other off', async () => {
    open()
    await opened()
    const brush = screen.getByRole('button', { name: 'Brush' })
    const pan = screen.getByRole('button', { name: 'Pan' })
    const pressed = () => [pan.getAttribute('aria-pressed'), brush.getAttribute('aria-pressed')]
    fireEvent.click(brush)
    expect(pressed()).toEqual(['false', 'true'])
    fireEvent.click(pan)
    expect(pressed()).toEqual(['true', 'false'])
    fireEvent.click(brush)
    expect(pressed()).toEqual(['false', 'true'])
    fireEvent.click(brush)
    expect(pressed()).toEqual(['false', 'false'])
    expect(canvas.calls).toEqual(['toggleBrushMode', 'togglePanMode', 'toggleBrushMode', 'toggleBrushMode', 'togglePanMode', 'toggleBrushMode'])
  })
})

const task = (id: string, status: string, output?: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  id,
  productType: 'cloud.product_set_image',
  status,
  output: output ?? null,
  ...extra,
})

describe('tasks created on the page', () => {
  const CREATED = {
    rootTaskId: 'root',
    children: [
      { taskId: 't1', typeLabel: 'Main image' },
      { taskId: 't2', typeLabel: 'Main image' },
    ],
    placeholderFrame: { x: 10, y: 20, width: 300, height: 200 },
  }

  beforeEach(() => {
    FEATURE_DIALOG_VIEWS.detailImage = recordingDialog('detail')
  })
  afterEach(() => {
    delete FEATURE_DIALOG_VIEWS.detailImage
  })

  it('put a card per child in the frame, are followed to their results, and close every dialog', async () => {
    const results: Record<string, ReturnType<typeof task>> = {
      t1: task('t1', 'success', { primaryPath: '/lib/p1/out.png' }),
      t2: task('t2', 'partial_success'),
    }
    const { sent } = open({ answers: { sync_cloud_tasks: () => null, get_task: (payload) => results[String(payload.taskId)] } })
    await opened()
    act(() => canvas.props!.featureRequests!.onRequestGenerateDetailImage!('/lib/p1/a.png'))
    fireEvent.click(screen.getByRole('button', { name: 'Find inspiration' }))
    expect(await screen.findByRole('dialog', { name: 'Find inspiration' })).toBeTruthy()
    act(() => canvas.props!.onTasksCreated!(CREATED))
    expect(canvas.cards.slice(0, 2)).toEqual([
      ['add', { parentTaskId: 'root', childTaskId: 't1', typeLabel: 'Main image', frame: CREATED.placeholderFrame }],
      ['add', { parentTaskId: 'root', childTaskId: 't2', typeLabel: 'Main image', frame: CREATED.placeholderFrame }],
    ])
    await waitFor(() => expect(canvas.cards.slice(2)).toEqual([['replace', 't1', '/lib/p1/out.png'], ['fail', 't2']]))
    expect(sent('get_task').map((payload) => payload.taskId).sort()).toEqual(['t1', 't2'])
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(dialogs.props.detail.open).toBe(false)
    expect(dialogs.props.detail.baseImagePathOverride).toBeNull()
  })

  it('read the profile at 0, 900 and 1800 ms, patch the session with its fields, and a newer refresh wins', async () => {
    const { patches } = open({ accessToken: 'access.a.b', answers: { sync_cloud_tasks: () => null, get_task: (payload) => task(String(payload.taskId), 'running') } })
    await opened()
    vi.useFakeTimers()
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
    act(() => canvas.props!.onTasksCreated!(CREATED))
    await advance(0)
    expect(profiles.calls.map((call) => call.token)).toEqual(['access.a.b'])
    await advance(899)
    expect(profiles.calls).toHaveLength(1)
    await advance(1)
    expect(profiles.calls).toHaveLength(2)
    await advance(900)
    expect(profiles.calls).toHaveLength(3)
    await act(async () => profiles.calls[0].answer({ pointsBalance: 40, nickname: 'Lin', unknownField: 1 }))
    expect(patches).toEqual([{ pointsBalance: 40, nickname: 'Lin' }])

    // A re-queued card starts a newer refresh: the older one's answers and
    // pending reads are dropped.
    act(() => canvas.props!.onTasksCreated!({ ...CREATED, children: [{ taskId: 't3', typeLabel: 'Main image' }] }))
    await advance(0)
    act(() => canvas.props!.onGeneratingTaskRetried!({ childTaskId: 't1', typeLabel: 'Main image' }))
    await advance(1800)
    expect(profiles.calls).toHaveLength(7)
    await act(async () => {
      profiles.calls[1].answer({ pointsBalance: 1 })
      profiles.calls[3].answer({ pointsBalance: 2 })
      profiles.calls[4].fail()
      profiles.calls[6].answer({ pointsBalance: 30 })
    })
    expect(patches.slice(1)).toEqual([{ pointsBalance: 30 }])
  })

  it('a tracked task that finishes reads the profile again', async () => {
    let status = 'running'
    open({ accessToken: 'access.a.b', answers: { sync_cloud_tasks: () => null, get_task: (payload) => task(String(payload.taskId), status, { primaryPath: '/lib/p1/out.png' }) } })
    await opened()
    vi.useFakeTimers()
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
    act(() => canvas.props!.onTasksCreated!({ ...CREATED, children: [{ taskId: 't1', typeLabel: 'Main image' }] }))
    await advance(1800)
    expect(profiles.calls).toHaveLength(3)
    status = 'success'
    // The next pass at 2000 ms finishes it, and a new refresh starts.
    await advance(200)
    expect(canvas.cards.at(-1)).toEqual(['replace', 't1', '/lib/p1/out.png'])
    await advance(500)
    expect(profiles.calls).toHaveLength(4)
    await advance(1800)
    expect(profiles.calls).toHaveLength(6)
  })

  it('read no profile without an access token', async () => {
    open({ answers: { sync_cloud_tasks: () => null, get_task: (payload) => task(String(payload.taskId), 'running') } })
    await opened()
    act(() => canvas.props!.onTasksCreated!(CREATED))
    await waitFor(() => expect(canvas.cards).toHaveLength(2))
    expect(profiles.calls).toEqual([])
  })

  it('of one product are no longer followed or refreshed once another product opens', async () => {
    const { sent } = open({
      accessToken: 'access.a.b',
      stored: { p1: STORED, p2: '' },
      answers: { sync_cloud_tasks: () => null, get_task: (payload) => task(String(payload.taskId), 'running') },
    })
    await opened()
    vi.useFakeTimers()
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
    act(() => canvas.props!.onTasksCreated!(CREATED))
    await advance(0)
    expect(sent('get_task')).toHaveLength(2)
    expect(profiles.calls).toHaveLength(1)
    act(() => void router.navigate!('/products/p2/workspace'))
    await advance(0)
    expect(sent('get_library_product').at(-1)).toEqual({ id: 'p2' })
    await advance(10_000)
    expect(sent('get_task')).toHaveLength(2)
    expect(profiles.calls).toHaveLength(1)
  })

  it('are no longer followed or refreshed once the page is left', async () => {
    const { view, sent } = open({ accessToken: 'access.a.b', answers: { sync_cloud_tasks: () => null, get_task: (payload) => task(String(payload.taskId), 'running') } })
    await opened()
    vi.useFakeTimers()
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
    act(() => canvas.props!.onTasksCreated!(CREATED))
    await advance(0)
    const polled = sent('get_task').length
    expect(polled).toBe(2)
    expect(profiles.calls).toHaveLength(1)
    view.unmount()
    await advance(10_000)
    expect(sent('get_task')).toHaveLength(polled)
    expect(profiles.calls).toHaveLength(1)
  })
})

describe('Find inspiration', () => {
  const SPACED = { ...PRODUCT, baseImagePath: ' /lib/p1/base.png ', productDirPath: ' /lib/p1 ' }

  it('opens the catalog embedded with the workspace context, whose tasks land on the canvas', async () => {
    const { sent } = open({
      product: SPACED,
      accessToken: 'access.a.b',
      answers: {
        list_products: () => catalogWith('cloud.image_same_style', 'cloud.video_same_style'),
        sync_cloud_tasks: () => null,
        get_task: (payload) => task(String(payload.taskId), 'running'),
      },
    })
    await opened()
    await waitFor(() => expect(canvas.props?.definitions['cloud.video_same_style']).not.toBeNull())
    fireEvent.click(screen.getByRole('button', { name: 'Find inspiration' }))
    const dialog = await screen.findByRole('dialog', { name: 'Find inspiration' })
    // The catalog view is loaded on first use.
    expect(await within(dialog).findByRole('region', { name: 'Inspiration catalog' }, { timeout: 20_000 })).toBeTruthy()
    const props = inspiration.props!
    expect(props.embedded).toBe(true)
    expect(props.accessToken).toBe('access.a.b')
    expect(props.imageSameStyleDefinition?.productType).toBe('cloud.image_same_style')
    expect(props.videoSameStyleDefinition?.productType).toBe('cloud.video_same_style')
    expect(props.pointsRules).toEqual(RULES)
    const context = props.workspaceContext!
    expect([context.productImagePath, context.outputDir]).toEqual(['/lib/p1/base.png', '/lib/p1'])
    canvas.frame = { x: 1, y: 2, width: 3, height: 4 }
    expect(context.getPlaceholderFrame?.()).toEqual(canvas.frame)
    // Both same-style products are there: nothing is read again.
    expect(sent('list_products')).toHaveLength(1)

    act(() => context.onTasksCreated({ rootTaskId: 'r', children: [{ taskId: 's1', typeLabel: 'Same style' }] }))
    expect(canvas.cards[0]).toEqual(['add', { parentTaskId: 'r', childTaskId: 's1', typeLabel: 'Same style', frame: null }])
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Find inspiration' })).toBeNull())
    await waitFor(() => expect(sent('get_task').map((payload) => payload.taskId)).toContain('s1'))
    expect(profiles.calls.length).toBeGreaterThan(0)
  })

  it('reads the catalog again when a same-style product is missing', async () => {
    const { sent } = open({ answers: { list_products: () => catalogWith('cloud.image_same_style') } })
    await opened()
    await waitFor(() => expect(sent('list_products')).toHaveLength(1))
    fireEvent.click(screen.getByRole('button', { name: 'Find inspiration' }))
    await waitFor(() => expect(sent('list_products')).toHaveLength(2))
  })
})

describe('finding running tasks again after opening', () => {
  it('tracks the pending cards and this folder’s precise analysis, then reads the document again after what is pending is stored', async () => {
    const withCards = appendSnapshotPlaceholders(STORED, [
      { parentTaskId: 'r', childTaskId: 't5', typeLabel: 'Main image' },
      { parentTaskId: 'r', childTaskId: 't6', typeLabel: 'Main image' },
    ])
    // t6 has failed already: it is the user's to regenerate.
    const stored = JSON.stringify({
      ...parseWorkspaceSnapshot(withCards),
      items: parseWorkspaceSnapshot(withCards).items.map((item) =>
        item.generating?.childTaskId === 't6' ? { ...item, generating: { ...item.generating, status: 'failed' } } : item,
      ),
    })
    const precise = task('a1', 'running', undefined, {
      productType: 'cloud.video_product_replace_precise_analysis',
      input: { output_dir: '/lib/p1/', custom_base_name: '视频商品精准替换' },
    })
    const elsewhere = { ...precise, id: 'a2', input: { output_dir: '/lib/p2' } }
    const { store, sent } = open({
      stored: { p1: stored },
      answers: {
        sync_cloud_tasks: () => null,
        // The user moves the picture while the tasks are being listed: that
        // change is still gathering when the document is read again.
        list_tasks: () => {
          canvas.props!.onSnapshotChange(moved(stored, 8), { kind: 'interaction', loadedFrom: stored })
          return [precise, elsewhere]
        },
        get_task: (payload) => task(String(payload.taskId), 'running'),
      },
    })
    await opened()
    // After the restore delay, and once every language's feature names are read.
    await waitFor(() => expect(canvas.cards).toEqual([['add', { parentTaskId: 'a1', childTaskId: 'a1', typeLabel: 'Precise video product replace' }]]), {
      timeout: 20_000,
    })
    await waitFor(() => expect(new Set(sent('get_task').map((payload) => payload.taskId))).toEqual(new Set(['t5', 'a1'])))
    await waitFor(() => expect(store.calls.filter((call) => call.command === 'get')).toHaveLength(2))
    const order = store.calls.map((call) => call.command)
    expect(order.lastIndexOf('save')).toBeLessThan(order.lastIndexOf('get'))
    expect(store.stored('p1')).toBe(moved(stored, 8))
    // What came back is the canvas's own document: it is not loaded again,
    // which would drop the selection and whatever is in hand.
    expect(canvas.loadedFrom).toEqual([stored])
  })

  it('replaces again a card that a merged document brings back after its task ended', async () => {
    const withCard = appendSnapshotPlaceholders(STORED, [{ parentTaskId: 'r', childTaskId: 't5', typeLabel: 'Main image' }])
    const { store } = open({
      stored: { p1: withCard },
      answers: {
        sync_cloud_tasks: () => null,
        list_tasks: () => [],
        get_task: (payload) => task(String(payload.taskId), 'success', { primaryPath: '/lib/p1/out.png' }),
      },
    })
    await opened()
    await waitFor(() => expect(canvas.cards).toEqual([['replace', 't5', '/lib/p1/out.png']]), { timeout: 20_000 })
    // The synchronisation stores a change while the canvas's own change of
    // the older text is on its way: the merge still holds the card.
    store.write('p1', appendSnapshotAssets(withCard, [{ path: '/lib/p1/result.png' }]))
    act(() => canvas.props!.onSnapshotChange(moved(withCard, 5), { kind: 'interaction', loadedFrom: withCard }))
    await waitFor(() => expect(canvas.props?.snapshotJson).toContain('/lib/p1/result.png'))
    expect(canvas.props!.snapshotJson).toContain('generating://t5')
    await waitFor(() => expect(canvas.cards).toEqual([
      ['replace', 't5', '/lib/p1/out.png'],
      ['replace', 't5', '/lib/p1/out.png'],
    ]))
  })

  it('drops a read overtaken by a change the canvas made meanwhile, and merges that change with what was stored', async () => {
    const rewritten = moved(STORED, 77)
    const { store } = open({
      answers: {
        sync_cloud_tasks: () => {
          store.write('p1', appendSnapshotAssets(STORED, [{ path: '/lib/p1/result.png' }]))
          // The user deletes something while the document is being read.
          store.afterNextRead(() => canvas.props!.onSnapshotChange(rewritten, { kind: 'interaction', loadedFrom: STORED }))
          return null
        },
        list_tasks: () => [],
      },
    })
    await opened()
    await waitFor(() => expect(canvas.props?.snapshotJson).toContain('/lib/p1/result.png'), { timeout: 20_000 })
    const merged = canvas.props!.snapshotJson!
    expect(parseWorkspaceSnapshot(merged).items.map((item) => [item.assetPath, item.x])).toEqual([
      ['/lib/p1/base.png', 77],
      ['/lib/p1/result.png', 736],
    ])
    // The stale read was never shown.
    expect(canvas.loadedFrom).toEqual([STORED, merged])
  })

  it('shows what the synchronisation stored meanwhile', async () => {
    const rewritten = moved(STORED, 40)
    const { store } = open({
      answers: {
        sync_cloud_tasks: () => {
          store.write('p1', rewritten)
          return null
        },
        list_tasks: () => [],
      },
    })
    await opened()
    await waitFor(() => expect(canvas.props?.snapshotJson).toBe(rewritten), { timeout: 20_000 })
  })
})
