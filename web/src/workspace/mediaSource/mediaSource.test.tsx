import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from '../../shared/cloud/cloudRequest'
import { CLOUD, WEBSITE, answer } from '../../shared/cloud/cloudTestSupport'
import type { InspirationItem } from '../../shared/cloud/inspirations'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { AssetLibraryItem } from '../../shared/commands/types'
import '../../shared/i18n'
import { forgetPostersForTesting } from '../../home/libraries/assetPoster'
import { MediaSourceAddMenu, type MediaSourceAddMenuProps } from './MediaSourceAddMenu'
import { MediaSourcePickerDialog, type MediaSourcePickerDialogProps } from './MediaSourcePickerDialog'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from './pickerRules'
import { clickTab } from '../../testing/tabs'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

// The load-more marker's observer, kept so a test can bring the marker into view.
const observers = vi.hoisted(() => ({ live: [] as { callback: IntersectionObserverCallback; targets: Element[]; margin?: string }[] }))
class TestIntersectionObserver {
  private entry: { callback: IntersectionObserverCallback; targets: Element[]; margin?: string }
  constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
    this.entry = { callback, targets: [], margin: options?.rootMargin }
    observers.live.push(this.entry)
  }
  observe(target: Element) {
    this.entry.targets.push(target)
  }
  unobserve() {}
  disconnect() {
    observers.live = observers.live.filter((entry) => entry !== this.entry)
  }
  takeRecords() {
    return []
  }
}
function bringMarkerIntoView() {
  for (const observer of observers.live.filter((entry) => entry.margin === '120px')) {
    observer.callback(
      observer.targets.map((target) => ({ isIntersecting: true, target }) as IntersectionObserverEntry),
      observer as unknown as IntersectionObserver,
    )
  }
}

const FOLDER = '/lib/Mug'
const asset = (index: number, extra: Partial<AssetLibraryItem> = {}): AssetLibraryItem => ({
  id: `a${index}`,
  name: `Asset ${String(index).padStart(2, '0')}`,
  mediaType: 'image',
  filePath: `/assets/a${index}.png`,
  promptStatus: 'success',
  updatedAt: 5,
  ...extra,
})

// The native side: the listed folder, the asset library, downloads under
// the suggested name, and validation that passes what exists.
function nativeSide(overrides: Record<string, unknown> = {}) {
  return recordingBridge({
    scan_task_files_in_directory: [
      { path: `${FOLDER}/base.png`, sizeBytes: 10 },
      { path: `${FOLDER}/.tmp/mask.png`, sizeBytes: 10 },
      { path: `${FOLDER}/side.jpg`, sizeBytes: 10 },
    ],
    list_asset_library_items: [asset(1), asset(2, { name: 'Red shoe' })],
    list_asset_library_tags: [{ id: 't1', name: 'Shoes', sortOrder: 0, createdAt: 1 }],
    list_asset_library_tag_assignments: [{ assetId: 'a2', tagId: 't1' }],
    download_inspiration_media: (args: CommandArgs) => `/cache/${(args.payload as { suggestedName: string }).suggestedName}`,
    validate_task_files: (args: CommandArgs) =>
      (args.payload as { paths: string[] }).paths.map((path) => ({ path, sizeBytes: 1 })),
    ...overrides,
  })
}

const payloads = (calls: RecordedCall[], command: string) =>
  calls.filter((call) => call.command === command).map((call) => call.args.payload)

// The cloud: categories at once, list pages answered from a queue.
let pages: ((url: URL) => Response)[] = []
function stubCloud() {
  const fetch = vi.fn((address: string) => {
    const url = new URL(address)
    if (url.pathname.endsWith('/inspirations/categories')) return Promise.resolve(answer(200, JSON.stringify([{ id: 'c1', name: 'Apparel' }])))
    const next = pages.shift()
    return Promise.resolve(next ? next(url) : answer(200, JSON.stringify({ items: [], page: 1, hasMore: false })))
  })
  vi.stubGlobal('fetch', fetch)
  return fetch
}
const pageOf = (items: InspirationItem[], page = 1, hasMore = false) => () =>
  answer(200, JSON.stringify({ items, page, hasMore }))
const listQueries = (fetch: ReturnType<typeof stubCloud>) =>
  fetch.mock.calls
    .map(([address]) => new URL(address as string))
    .filter((url) => url.pathname.endsWith('/inspirations'))
    .map((url) => Object.fromEntries(url.searchParams))

const look = (id: string, extra: Partial<InspirationItem> = {}): InspirationItem => ({
  id,
  name: `Look ${id}`,
  mediaType: 'image',
  mediaUrl: `https://m.example.com/${id}.jpg`,
  ...extra,
})

function renderPicker(extra: Partial<MediaSourcePickerDialogProps> = {}) {
  const props: MediaSourcePickerDialogProps = {
    open: true,
    onOpenChange: vi.fn(),
    accessToken: 'access.u1.sig',
    productId: 'prod-1',
    productDirPath: FOLDER,
    allowedExtensions: WORKSPACE_IMAGE_EXTENSIONS,
    maxFileSizeBytes: WORKSPACE_IMAGE_MAX_BYTES,
    maxSelectCount: 3,
    onConfirm: vi.fn(),
    ...extra,
  }
  render(<MediaSourcePickerDialog {...props} />)
  return props
}

const flush = () => act(async () => {})
const dialog = () => screen.getByRole('dialog')
const tab = (name: string) => screen.getByRole('tab', { name })
const card = (name: string) => screen.getByRole('button', { name })
const confirmButton = () => within(dialog()).getByRole('button', { name: 'Confirm' })
const warnings = () => toasts.calls.filter(([kind]) => kind === 'warning').map(([, text]) => text)
const errors = () => toasts.calls.filter(([kind]) => kind === 'error').map(([, text]) => text)

beforeEach(() => {
  toasts.calls = []
  pages = []
  observers.live = []
  forgetPostersForTesting()
  configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` })
  vi.stubGlobal('IntersectionObserver', TestIntersectionObserver)
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  setBridgeForTesting(undefined)
})

describe('the picker dialog', () => {
  it('opens on the product files with the caller limits, leaving out work files', async () => {
    const calls = nativeSide()
    renderPicker()
    expect(screen.getAllByRole('tab').map((entry) => entry.textContent)).toEqual(['Product files', 'Assets', 'Inspiration'])
    expect(tab('Product files').getAttribute('aria-selected')).toBe('true')
    await screen.findByRole('button', { name: 'base.png' })
    expect(screen.queryByRole('button', { name: 'mask.png' })).toBeNull()
    expect(payloads(calls, 'scan_task_files_in_directory')).toEqual([
      { directoryPath: FOLDER, fileExt: ['png', 'jpg', 'jpeg', 'webp', 'bmp'], maxFileSize: 10 * 1024 * 1024 },
    ])
    expect(screen.getByText('Selected 0 / 3 (formats: .png, .jpg, .jpeg, .webp, .bmp)')).toBeTruthy()
    expect(confirmButton()).toHaveProperty('disabled', true)
  })

  it('starts over on every opening', async () => {
    nativeSide()
    const props: MediaSourcePickerDialogProps = {
      open: true,
      onOpenChange: vi.fn(),
      accessToken: 'access.u1.sig',
      productId: 'prod-1',
      productDirPath: FOLDER,
      allowedExtensions: WORKSPACE_IMAGE_EXTENSIONS,
      maxFileSizeBytes: WORKSPACE_IMAGE_MAX_BYTES,
      maxSelectCount: 3,
      onConfirm: vi.fn(),
    }
    const { rerender } = render(<MediaSourcePickerDialog {...props} />)
    fireEvent.click(await screen.findByRole('button', { name: 'base.png' }))
    clickTab(tab('Assets'))
    fireEvent.click(screen.getByRole('button', { name: 'Videos' }))
    rerender(<MediaSourcePickerDialog {...props} open={false} />)
    expect(screen.queryByRole('dialog')).toBeNull()
    rerender(<MediaSourcePickerDialog {...props} open />)
    expect(tab('Product files').getAttribute('aria-selected')).toBe('true')
    expect(screen.getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true')
    expect((await screen.findByRole('button', { name: 'base.png' })).getAttribute('aria-pressed')).toBe('false')
    expect(screen.getByText(/^Selected 0 \/ 3/)).toBeTruthy()
  })

  it('without a product folder shows only the assets and the catalog, starting on the assets', async () => {
    const calls = nativeSide()
    renderPicker({ productDirPath: '  ' })
    expect(screen.getAllByRole('tab').map((entry) => entry.textContent)).toEqual(['Assets', 'Inspiration'])
    await screen.findByRole('button', { name: 'Red shoe' })
    expect(calls.map((call) => call.command).sort()).toEqual([
      'list_asset_library_items',
      'list_asset_library_tag_assignments',
      'list_asset_library_tags',
    ])
  })

  it('pages 61 assets by 30, filters by tag, and goes back to page 1 on a new filter', async () => {
    nativeSide({ list_asset_library_items: Array.from({ length: 61 }, (_, index) => asset(index + 1)) })
    renderPicker({ productDirPath: '' })
    await screen.findByText('61 items · page 1 / 3')
    expect(within(dialog()).getAllByRole('button', { pressed: false, name: /^Asset/ })).toHaveLength(30)
    fireEvent.click(screen.getByRole('button', { name: 'Next' }))
    expect(screen.getByText('61 items · page 2 / 3')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: '3' }))
    expect(screen.getByRole('button', { name: 'Asset 61' })).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', true)
    fireEvent.click(within(screen.getByRole('group', { name: 'Filter by tag' })).getByRole('button', { name: 'Shoes' }))
    expect(screen.getByText('1 items · page 1 / 1')).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Asset 02' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Videos' }))
    expect(screen.getByText('No assets match your filters.')).toBeTruthy()
    expect(screen.queryByRole('navigation', { name: 'Pages' })).toBeNull()
  })

  it('searches by name once typing has paused for 300 ms', async () => {
    nativeSide()
    renderPicker({ productDirPath: '' })
    await screen.findByRole('button', { name: 'Red shoe' })
    vi.useFakeTimers()
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search by name' }), { target: { value: '  RED ' } })
    act(() => vi.advanceTimersByTime(299))
    expect(screen.getByRole('button', { name: 'Asset 01' })).toBeTruthy()
    act(() => vi.advanceTimersByTime(1))
    expect(screen.queryByRole('button', { name: 'Asset 01' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Red shoe' })).toBeTruthy()
  })

  it('keeps the selection in the order of choice, refuses one beyond the maximum and validates on confirm', async () => {
    const calls = nativeSide()
    const props = renderPicker({ maxSelectCount: 2 })
    fireEvent.click(await screen.findByRole('button', { name: 'side.jpg' }))
    fireEvent.click(card('base.png'))
    expect(card('side.jpg').getAttribute('aria-pressed')).toBe('true')
    clickTab(tab('Assets'))
    fireEvent.click(await screen.findByRole('button', { name: 'Red shoe' }))
    expect(warnings()).toEqual(['You can select at most 2 file(s).'])
    expect(screen.getByText(/^Selected 2 \/ 2/)).toBeTruthy()
    fireEvent.click(confirmButton())
    await waitFor(() => expect(props.onConfirm).toHaveBeenCalledWith([`${FOLDER}/side.jpg`, `${FOLDER}/base.png`]))
    expect(props.onOpenChange).toHaveBeenCalledWith(false)
    expect(payloads(calls, 'validate_task_files')).toEqual([
      { paths: [`${FOLDER}/side.jpg`, `${FOLDER}/base.png`], fileExt: ['png', 'jpg', 'jpeg', 'webp', 'bmp'], maxFileSize: 10485760 },
    ])
  })

  it('stays open with its selection when nothing passes validation', async () => {
    nativeSide({ validate_task_files: [] })
    const props = renderPicker()
    fireEvent.click(await screen.findByRole('button', { name: 'base.png' }))
    fireEvent.click(confirmButton())
    await waitFor(() => expect(warnings()).toEqual(['Selected files do not match format or size limits.']))
    expect(props.onConfirm).not.toHaveBeenCalled()
    expect(card('base.png').getAttribute('aria-pressed')).toBe('true')
    expect(confirmButton().textContent).toBe('Confirm')
  })

  it('shows a load failure in the grid and leaves the other tabs usable', async () => {
    nativeSide({ scan_task_files_in_directory: new Rejection('folder unreadable') })
    renderPicker()
    expect((await screen.findByRole('alert')).textContent).toBe('folder unreadable')
    clickTab(tab('Assets'))
    expect(await screen.findByRole('button', { name: 'Red shoe' })).toBeTruthy()
  })

  it('moves between tabs with the arrow keys, wrapping round, and shows the tab it lands on', async () => {
    nativeSide()
    stubCloud()
    renderPicker()
    const steps: [string, string, string][] = [
      ['Product files', 'ArrowLeft', 'Inspiration'],
      ['Inspiration', 'ArrowRight', 'Product files'],
      ['Product files', 'ArrowRight', 'Assets'],
      ['Assets', 'End', 'Inspiration'],
      ['Inspiration', 'Home', 'Product files'],
    ]
    for (const [from, key, to] of steps) {
      tab(from).focus()
      fireEvent.keyDown(tab(from), { key })
      await waitFor(() => expect(document.activeElement).toBe(tab(to)))
      expect(tab(to).getAttribute('aria-selected')).toBe('true')
      expect(screen.getByRole('tabpanel', { name: to })).toBeTruthy()
    }
    expect(await screen.findByRole('button', { name: 'base.png' })).toBeTruthy()
  })

  it('plays an asset video in a preview through its versioned address', async () => {
    nativeSide({ list_asset_library_items: [asset(3, { name: 'Clip', mediaType: 'video', filePath: '/assets/clip.mp4' })] })
    renderPicker({ productDirPath: '', allowedExtensions: ['mp4'] })
    fireEvent.click(await screen.findByRole('button', { name: 'Play Clip' }))
    const preview = await screen.findByRole('dialog', { name: 'Clip' })
    const video = preview.querySelector('video')
    expect(video?.getAttribute('src')).toBe(`http://127.0.0.1:9/asset/${encodeURIComponent('/assets/clip.mp4')}?v=5`)
    expect(video?.hasAttribute('controls')).toBe(true)
  })
})

describe('the picker over the inspiration catalog', () => {
  it('asks nothing when signed out and says so', async () => {
    nativeSide()
    const fetch = stubCloud()
    renderPicker({ accessToken: '' })
    clickTab(tab('Inspiration'))
    await flush()
    expect(screen.getByRole('alert').textContent).toBe('Please sign in first.')
    expect(screen.getByText('Please sign in to browse the inspiration library.')).toBeTruthy()
    expect(fetch).not.toHaveBeenCalled()
  })

  it('loads pages of 30, the next one when the end of the grid comes within 120 px, one load at a time', async () => {
    nativeSide()
    const fetch = stubCloud()
    pages = [pageOf([look('1')], 1, true)]
    renderPicker()
    clickTab(tab('Inspiration'))
    await screen.findByRole('button', { name: 'Look 1' })
    let answerSecond: (response: Response) => void = () => undefined
    pages = [() => answer(200, JSON.stringify({ items: [look('2')], page: 2, hasMore: false }))]
    fetch.mockImplementationOnce(() => new Promise<Response>((resolve) => (answerSecond = resolve)))
    bringMarkerIntoView()
    bringMarkerIntoView()
    await flush()
    expect(screen.getByText('Loading more…')).toBeTruthy()
    await act(async () => answerSecond(answer(200, JSON.stringify({ items: [look('2')], page: 2, hasMore: false }))))
    expect(screen.getByRole('button', { name: 'Look 2' })).toBeTruthy()
    expect(listQueries(fetch)).toEqual([
      { page: '1', pageSize: '30' },
      { page: '2', pageSize: '30' },
    ])
  })

  it('reloads page 1 for a category and a media filter, and reports a later page failing', async () => {
    nativeSide()
    const fetch = stubCloud()
    pages = [pageOf([look('1')], 1, true)]
    renderPicker()
    clickTab(tab('Inspiration'))
    await screen.findByRole('button', { name: 'Look 1' })
    pages = [pageOf([look('9')])]
    fireEvent.click(within(screen.getByRole('group', { name: 'Filter by category' })).getByRole('button', { name: 'Apparel' }))
    await screen.findByRole('button', { name: 'Look 9' })
    pages = [pageOf([look('v', { mediaType: 'video', mediaUrl: 'https://m.example.com/v.mp4' })], 1, true)]
    fireEvent.click(screen.getByRole('button', { name: 'Videos' }))
    // The caller takes pictures only: the video is left out, yet more pages may follow.
    await waitFor(() => expect(listQueries(fetch)).toHaveLength(3))
    await flush()
    expect(screen.queryByRole('button', { name: 'Look v' })).toBeNull()
    pages = [() => answer(500, JSON.stringify({ message: 'catalog down' }))]
    bringMarkerIntoView()
    await waitFor(() => expect(errors()).toHaveLength(1))
    expect(listQueries(fetch)).toEqual([
      { page: '1', pageSize: '30' },
      { page: '1', pageSize: '30', categoryId: 'c1' },
      { page: '1', pageSize: '30', categoryId: 'c1', mediaType: 'video' },
      { page: '2', pageSize: '30', categoryId: 'c1', mediaType: 'video' },
    ])
  })

  it('shows a first page that fails in the grid', async () => {
    nativeSide()
    stubCloud()
    pages = [() => answer(500, '{}')]
    renderPicker()
    clickTab(tab('Inspiration'))
    expect((await screen.findByRole('alert')).textContent).not.toBe('')
  })

  it('opens an image set as a folder of its usable pictures and comes back', async () => {
    nativeSide()
    stubCloud()
    pages = [
      pageOf([
        look('s', {
          name: 'Spring',
          mediaType: 'image_set',
          coverUrl: 'https://m.example.com/s-cover.jpg',
          mediaUrl: 'https://m.example.com/1.png@@https://m.example.com/2.gif@@https://m.example.com/3.webp',
        }),
      ]),
    ]
    renderPicker()
    clickTab(tab('Inspiration'))
    const folder = await screen.findByRole('button', { name: 'Open image set Spring' })
    expect(within(folder).getByText('Image set · 2 images')).toBeTruthy()
    fireEvent.click(folder)
    expect(screen.getByRole('button', { name: 'Spring — image 1' })).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Spring — image 3' })).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Spring — image 2' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Spring — image 3' }))
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(screen.getByRole('button', { name: 'Open image set Spring' })).toBeTruthy()
    expect(screen.getByText(/^Selected 1 \/ 3/)).toBeTruthy()
  })

  it('downloads a remote pick under a safe name before validating, unless the caller keeps addresses', async () => {
    const calls = nativeSide()
    stubCloud()
    pages = [pageOf([look('1', { name: 'a/b:c', mediaUrl: 'https://m.example.com/x/shoe.PNG?sig=1' })])]
    const props = renderPicker()
    fireEvent.click(await screen.findByRole('button', { name: 'base.png' }))
    clickTab(tab('Inspiration'))
    fireEvent.click(await screen.findByRole('button', { name: 'a/b:c' }))
    fireEvent.click(confirmButton())
    await waitFor(() => expect(props.onConfirm).toHaveBeenCalledWith([`${FOLDER}/base.png`, '/cache/a_b_c.png']))
    expect(payloads(calls, 'download_inspiration_media')).toEqual([
      { url: 'https://m.example.com/x/shoe.PNG?sig=1', suggestedName: 'a_b_c.png' },
    ])
    expect(payloads(calls, 'validate_task_files')[0]).toMatchObject({ paths: [`${FOLDER}/base.png`, '/cache/a_b_c.png'] })
  })

  it('hands back a remote address as it is when the caller keeps addresses, before the local files', async () => {
    const calls = nativeSide()
    stubCloud()
    pages = [pageOf([look('1')])]
    const props = renderPicker({ keepRemoteMediaUrls: true })
    fireEvent.click(await screen.findByRole('button', { name: 'base.png' }))
    clickTab(tab('Inspiration'))
    fireEvent.click(await screen.findByRole('button', { name: 'Look 1' }))
    fireEvent.click(confirmButton())
    await waitFor(() => expect(props.onConfirm).toHaveBeenCalledWith(['https://m.example.com/1.jpg', `${FOLDER}/base.png`]))
    expect(payloads(calls, 'download_inspiration_media')).toEqual([])
    expect(payloads(calls, 'validate_task_files')[0]).toMatchObject({ paths: [`${FOLDER}/base.png`] })
  })

  it('keeps the dialog and its selection when a download fails', async () => {
    nativeSide({ download_inspiration_media: new Rejection('download refused') })
    stubCloud()
    pages = [pageOf([look('1')])]
    const props = renderPicker()
    clickTab(tab('Inspiration'))
    fireEvent.click(await screen.findByRole('button', { name: 'Look 1' }))
    fireEvent.click(confirmButton())
    await waitFor(() => expect(errors()).toEqual(['download refused']))
    expect(props.onConfirm).not.toHaveBeenCalled()
    expect(card('Look 1').getAttribute('aria-pressed')).toBe('true')
  })
})

describe('the add menu', () => {
  function renderMenu(extra: Partial<MediaSourceAddMenuProps> = {}) {
    const props: MediaSourceAddMenuProps = {
      accessToken: 'access.u1.sig',
      productId: 'prod-1',
      productDirPath: FOLDER,
      allowedExtensions: WORKSPACE_IMAGE_EXTENSIONS,
      maxFileSizeBytes: WORKSPACE_IMAGE_MAX_BYTES,
      remainingSlots: 3,
      keepRemoteMediaUrls: true,
      onPathsSelected: vi.fn(),
      ...extra,
    }
    render(<MediaSourceAddMenu {...props} />)
    return props
  }
  const openMenu = () => fireEvent.click(screen.getByRole('button', { name: 'Add file' }))

  it('keeps the first valid files within the free slots and warns', async () => {
    const chosen = ['/p/1.png', '/p/2.gif', '/p/3.png', '/p/4.png', '/p/5.png', '/p/6.png']
    const calls = nativeSide({
      'plugin:dialog|open': chosen,
      validate_task_files: chosen.filter((path) => !path.endsWith('.gif')).map((path) => ({ path, sizeBytes: 1 })),
    })
    const props = renderMenu()
    openMenu()
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await waitFor(() => expect(props.onPathsSelected).toHaveBeenCalledWith(['/p/1.png', '/p/3.png', '/p/4.png']))
    expect(warnings()).toEqual(['You can select at most 3 more file(s).'])
    expect(calls[0].args.options).toEqual({ multiple: true, filters: [{ name: 'Files', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }] })
  })

  it.each([
    ['nothing valid', { validate_task_files: [] }, 'warning', 'Please select files matching format and size limits.'],
    ['a failing dialog', { 'plugin:dialog|open': new Rejection('') }, 'error', 'Failed to select file'],
  ])('%s', async (_name, overrides, kind, text) => {
    nativeSide({ 'plugin:dialog|open': ['/p/a.png'], ...overrides })
    const props = renderMenu({ remainingSlots: 1 })
    openMenu()
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await waitFor(() => expect(toasts.calls).toEqual([[kind, text]]))
    expect(props.onPathsSelected).not.toHaveBeenCalled()
  })

  it('asks for one file with one slot left, and is off with none', async () => {
    const calls = nativeSide({ 'plugin:dialog|open': null })
    renderMenu({ remainingSlots: 1 })
    openMenu()
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await waitFor(() => expect(calls).toHaveLength(1))
    expect(calls[0].args.options).toMatchObject({ multiple: false })
    cleanup()
    renderMenu({ remainingSlots: 0 })
    expect(screen.getByRole('button', { name: 'Add file' })).toHaveProperty('disabled', true)
  })

  it('opens the picker for the remaining slots and hands its paths over', async () => {
    nativeSide()
    const props = renderMenu({ remainingSlots: 1, variant: 'reference', ariaLabel: 'Add reference' })
    expect(screen.getByRole('button', { name: 'Add reference' }).textContent).toBe('Reference')
    fireEvent.click(screen.getByRole('button', { name: 'Add reference' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from inspiration library' }))
    fireEvent.click(await screen.findByRole('button', { name: 'base.png' }))
    fireEvent.click(card('side.jpg'))
    expect(warnings()).toEqual(['You can select at most 1 file(s).'])
    fireEvent.click(confirmButton())
    await waitFor(() => expect(props.onPathsSelected).toHaveBeenCalledWith([`${FOLDER}/base.png`]))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
  })
})
