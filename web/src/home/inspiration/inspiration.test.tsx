import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { configureCloud } from '../../shared/cloud/cloudRequest'
import { CLOUD, WEBSITE, answer } from '../../shared/cloud/cloudTestSupport'
import type { InspirationItem } from '../../shared/cloud/inspirations'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { recordingBridge } from '../../shared/commands/testBridge'
import type { ProductDefinition } from '../../shared/commands/types'
import '../../shared/i18n'
import { InspirationPage, type InspirationPageProps } from './InspirationPage'
import { clampPictureIndex, stepPictureIndex } from './InspirationLightbox'
import { isInspirationUsable, normalizeInspirationPage, sameStyleOpening } from './inspirationItems'
import { clickTab } from '../../testing/tabs'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

// The load-more sentinel's observer; a test brings the sentinel into view.
const observers = vi.hoisted(() => ({ live: [] as { callback: IntersectionObserverCallback; targets: Element[] }[] }))
class TestIntersectionObserver {
  private entry: { callback: IntersectionObserverCallback; targets: Element[] }
  constructor(callback: IntersectionObserverCallback) {
    this.entry = { callback, targets: [] }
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
function scrollToEnd() {
  for (const observer of [...observers.live]) {
    const entries = observer.targets.map((target) => ({ isIntersecting: true, target }) as IntersectionObserverEntry)
    observer.callback(entries, observer as unknown as IntersectionObserver)
  }
}

const item = (id: string, extra: Partial<InspirationItem> = {}): InspirationItem => ({
  id,
  name: `Item ${id}`,
  mediaType: 'image',
  mediaUrl: `https://media.example.com/${id}.jpg`,
  coverUrl: `https://media.example.com/${id}-cover.jpg`,
  categoryName: 'Apparel',
  presetPrompt: `prompt ${id}`,
  presetConfig: '',
  ...extra,
})

// The cloud by address: categories at once, every list request held until
// the test answers it.
interface Held {
  url: URL
  reply: (body: unknown, status?: number) => void
  fail: (error: unknown) => void
}
let held: Held[] = []
let categoryAnswer: () => Response = () => answer(200, JSON.stringify([{ id: 'cat-apparel', name: 'Apparel' }]))
function stubCloud() {
  const fetch = vi.fn((address: string) => {
    const url = new URL(address)
    if (url.pathname.endsWith('/inspirations/categories')) return Promise.resolve(categoryAnswer())
    return new Promise<Response>((resolve, reject) => {
      held.push({ url, reply: (body, status = 200) => resolve(answer(status, JSON.stringify(body), address)), fail: reject })
    })
  })
  vi.stubGlobal('fetch', fetch)
  return fetch
}
const listRequests = () => held.map((request) => Object.fromEntries(request.url.searchParams))

const flush = () => act(async () => {})
async function reply(request: Held, items: InspirationItem[], hasMore = false, page = 1) {
  await act(async () => request.reply({ items, page, hasMore }))
}

const imageDefinition: ProductDefinition = {
  productType: 'cloud.image_same_style',
  name: 'Image same style',
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'generation_language', label: 'Language', type: 'select', options: ['English'], default: 'English' },
      { key: 'image', label: 'Product image', type: 'image_select', required: true },
      { key: 'prompt', label: 'Prompt', type: 'textarea', required: true },
    ],
  },
}

function renderPage(extra: Partial<InspirationPageProps> = {}) {
  const props: InspirationPageProps = {
    accessToken: 'access.u1.sig',
    session: { accessToken: 'access.u1.sig', pointsBalance: 100 },
    imageSameStyleDefinition: undefined,
    videoSameStyleDefinition: undefined,
    pointsRules: [{ productType: 'cloud.image_same_style', modelKey: '', pointsCost: 4 }],
    ...extra,
  }
  return render(<InspirationPage {...props} />)
}

beforeEach(() => {
  toasts.calls = []
  held = []
  observers.live = []
  categoryAnswer = () => answer(200, JSON.stringify([{ id: 'cat-apparel', name: 'Apparel' }]))
  configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` })
  vi.stubGlobal('IntersectionObserver', TestIntersectionObserver)
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  setBridgeForTesting(undefined)
})

describe('which items can start a same-style task', () => {
  const cases: [string, Partial<InspirationItem>, boolean][] = [
    ['a picture with a prompt', {}, true],
    ['a picture with a blank prompt', { presetPrompt: '  ' }, false],
    ['a video without a prompt', { mediaType: 'video', presetPrompt: undefined }, false],
    ['an image set of public addresses, prompt or not', { mediaType: 'image_set', mediaUrl: 'https://m/1.jpg@@HTTP://m/2.jpg', presetPrompt: '' }, true],
    ['an image set holding a local path', { mediaType: 'image_set', mediaUrl: 'https://m/1.jpg@@/home/me/2.jpg' }, false],
    ['an image set without pictures', { mediaType: 'image_set', mediaUrl: ' @@ ' }, false],
  ]
  it.each(cases)('%s', (_name, change, usable) => {
    expect(isInspirationUsable(item('x', change))).toBe(usable)
  })

  const definitions = { image: imageDefinition, video: undefined }
  const refusals: [string, Partial<InspirationItem>, string][] = [
    ['a blank address', { mediaUrl: '  ' }, 'Invalid inspiration media URL. A public http(s) URL is required.'],
    ['a local path', { mediaUrl: '/home/me/a.jpg' }, 'Invalid inspiration media URL. A public http(s) URL is required.'],
    ['another scheme', { mediaUrl: 'ftp://media.example.com/a.jpg' }, 'Invalid inspiration media URL. A public http(s) URL is required.'],
    ['a video without its product', { mediaType: 'video' }, 'Videos same-style product configuration not found.'],
  ]
  it.each(refusals)('refuses %s', (_name, change, text) => {
    expect(sameStyleOpening(item('x', change), definitions)).toEqual({ refusal: text })
  })

  it('opens the dialog of its kind with the trimmed preset, and an image set only with the image product', () => {
    const opened = sameStyleOpening(item('x', { mediaUrl: ' https://m/x.jpg ', presetConfig: ' {"a":"b"} ' }), definitions)
    expect(opened).toMatchObject({
      dialog: 'image',
      presetConfig: '{"a":"b"}',
      reference: { id: 'x', mediaType: 'image', filePath: 'https://m/x.jpg', promptStatus: 'success', reusePrompt: 'prompt x' },
    })
    expect(sameStyleOpening(item('x', { presetConfig: '   ' }), definitions)).toMatchObject({ presetConfig: undefined })
    const set = item('s', { mediaType: 'image_set', mediaUrl: 'https://m/1.jpg@@https://m/2.jpg' })
    expect(sameStyleOpening(set, definitions)).toMatchObject({ dialog: 'imageSet', item: { name: 'Item s' } })
    expect(sameStyleOpening(set, { image: undefined, video: undefined })).toEqual({
      refusal: 'Image same-style product configuration not found.',
    })
  })

  it('a page whose items are not a list is an empty page', () => {
    expect(normalizeInspirationPage({ items: { 0: item('a') }, page: 2, hasMore: true }, 2)).toEqual({ items: [], page: 2, hasMore: true })
    expect(normalizeInspirationPage('nonsense', 3)).toEqual({ items: [], page: 3, hasMore: false })
    expect(normalizeInspirationPage({ items: [item('a'), null, 'b'] }, 1).items).toHaveLength(1)
  })

  it('the lightbox index is clamped on opening and wraps around when stepping', () => {
    expect([clampPictureIndex(7, 3), clampPictureIndex(-2, 3), clampPictureIndex(1, 3)]).toEqual([2, 0, 1])
    expect([stepPictureIndex(2, 1, 3), stepPictureIndex(0, -1, 3), stepPictureIndex(1, 1, 3)]).toEqual([0, 2, 2])
  })
})

describe('the inspiration list', () => {
  it('inside the workspace it is headed "Find inspiration" alone', async () => {
    stubCloud()
    renderPage({ embedded: true })
    await flush()
    expect(screen.getByRole('heading', { name: 'Find inspiration' })).toBeTruthy()
    expect(screen.queryByRole('heading', { name: 'Inspiration' })).toBeNull()
    expect(screen.queryByText('Curated inspiration from VANTRO for your reference')).toBeNull()
  })

  it('asks nothing without a token and says why', async () => {
    const fetch = stubCloud()
    renderPage({ accessToken: undefined, session: {} })
    await flush()
    expect(screen.getByText('Please sign in to browse the inspiration library.')).toBeTruthy()
    expect(fetch).not.toHaveBeenCalled()
  })

  it('sends one search 300 ms after the last keystroke, from page 1', async () => {
    vi.useFakeTimers()
    stubCloud()
    renderPage()
    await flush()
    expect(listRequests()).toEqual([{ page: '1', pageSize: '30' }])
    const box = screen.getByRole('searchbox', { name: 'Search inspiration name' })
    for (const text of ['l', 'li', 'lin ']) {
      fireEvent.change(box, { target: { value: text } })
      await act(async () => vi.advanceTimersByTimeAsync(200))
    }
    expect(listRequests()).toHaveLength(1)
    await act(async () => vi.advanceTimersByTimeAsync(99))
    expect(listRequests()).toHaveLength(1)
    await act(async () => vi.advanceTimersByTimeAsync(1))
    expect(listRequests()).toEqual([
      { page: '1', pageSize: '30' },
      { page: '1', pageSize: '30', q: 'lin' },
    ])
  })

  it('moves along the category tabs with the arrow keys and reloads only for the one chosen', async () => {
    categoryAnswer = () =>
      answer(200, JSON.stringify([{ id: 'cat-apparel', name: 'Apparel' }, { id: 'cat-home', name: 'Home & Living' }]))
    stubCloud()
    renderPage()
    await flush()
    const list = screen.getByRole('tablist', { name: 'Filter by category' })
    const tab = (name: string) => within(list).getByRole('tab', { name })
    await within(list).findByRole('tab', { name: 'Home & Living' })
    expect(within(list).getAllByRole('tab').map((entry) => entry.textContent)).toEqual(['All', 'Apparel', 'Home & Living'])
    expect(tab('All').getAttribute('aria-selected')).toBe('true')
    await reply(held[0], [item('a')])

    tab('All').focus()
    fireEvent.keyDown(tab('All'), { key: 'ArrowRight' })
    await waitFor(() => expect(document.activeElement).toBe(tab('Apparel')))
    fireEvent.keyDown(tab('Apparel'), { key: 'ArrowRight' })
    await waitFor(() => expect(document.activeElement).toBe(tab('Home & Living')))
    await flush()
    expect(tab('All').getAttribute('aria-selected')).toBe('true')
    expect(listRequests()).toHaveLength(1)

    fireEvent.keyDown(tab('Home & Living'), { key: 'Enter' })
    await flush()
    expect(tab('Home & Living').getAttribute('aria-selected')).toBe('true')
    expect(listRequests()).toEqual([
      { page: '1', pageSize: '30' },
      { page: '1', pageSize: '30', categoryId: 'cat-home' },
    ])
    await reply(held[1], [item('vase')])
    expect(within(screen.getByRole('tabpanel', { name: 'Home & Living' })).getByRole('button', { name: 'Item vase' })).toBeTruthy()

    // Choosing the tab already chosen asks for nothing new.
    clickTab(tab('Home & Living'))
    await flush()
    expect(listRequests()).toHaveLength(2)
  })

  it('drops a late first page of an older filter', async () => {
    stubCloud()
    renderPage()
    await flush()
    clickTab(await screen.findByRole('tab', { name: 'Apparel' }))
    await flush()
    expect(listRequests()).toEqual([
      { page: '1', pageSize: '30' },
      { page: '1', pageSize: '30', categoryId: 'cat-apparel' },
    ])
    await reply(held[1], [item('shirt')])
    await reply(held[0], [item('old-1'), item('old-2')])
    expect(screen.getByRole('button', { name: 'Item shirt' })).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Item old-1' })).toBeNull()
    expect(screen.getByText('All inspiration loaded')).toBeTruthy()
  })

  it('appends one further page at a time, and drops one that belongs to an older filter', async () => {
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [item('a'), item('b')], true)
    expect(screen.getByText('Scroll down to load more')).toBeTruthy()
    await act(async () => scrollToEnd())
    await act(async () => scrollToEnd())
    expect(listRequests()).toEqual([
      { page: '1', pageSize: '30' },
      { page: '2', pageSize: '30' },
    ])
    expect(screen.getByText('Loading more…')).toBeTruthy()
    await reply(held[1], [item('c')], true, 2)
    expect(screen.getAllByRole('button', { name: /^Item / }).map((card) => card.getAttribute('aria-label'))).toEqual([
      'Item a',
      'Item b',
      'Item c',
    ])

    // Page 3 is asked for, then the filter changes before it answers.
    await act(async () => scrollToEnd())
    expect(listRequests()[2]).toEqual({ page: '3', pageSize: '30' })
    clickTab(screen.getByRole('tab', { name: 'Apparel' }))
    await flush()
    await reply(held[3], [item('shirt')], false)
    await reply(held[2], [item('late')], false, 3)
    expect(screen.queryByRole('button', { name: 'Item late' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Item shirt' })).toBeTruthy()
  })

  it('never asks for a page twice when the end is seen again before the list has redrawn', async () => {
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [item('a')], true)
    await act(async () => scrollToEnd())
    await act(async () => {
      held[1].reply({ items: [item('b')], page: 2, hasMore: false })
      await new Promise((resolve) => setTimeout(resolve, 0))
      scrollToEnd()
    })
    await act(async () => scrollToEnd())
    expect(listRequests().map((query) => query.page)).toEqual(['1', '2'])
    expect(screen.getAllByRole('button', { name: /^Item / })).toHaveLength(2)
  })

  it('shows the client text when the cloud cannot be reached, and a failed later page only as a notice', async () => {
    stubCloud()
    renderPage()
    await flush()
    await act(async () => held[0].fail(new TypeError('Failed to fetch')))
    expect(screen.getByRole('alert').textContent).toBe(
      `无法连接云端接口 ${CLOUD}/inspirations?page=1&pageSize=30。请确认 cloud-api 服务已启动。`,
    )

    cleanup()
    held = []
    renderPage()
    await flush()
    await reply(held[0], [item('a')], true)
    await act(async () => scrollToEnd())
    await act(async () => held[1].reply('busy', 503))
    expect(toasts.calls).toContainEqual(['error', '"busy"'])
    expect(screen.getByRole('button', { name: 'Item a' })).toBeTruthy()
  })

  it('says which empty list it is, and tells a failed category list as a notice', async () => {
    categoryAnswer = () => answer(500, '')
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [])
    expect(screen.getByText('No inspiration content yet. Check back later or contact your operator.')).toBeTruthy()
    expect(toasts.calls).toContainEqual(['error', '云端接口请求失败。'])
  })
})

describe('cards and same style', () => {
  it('keeps the button of an unusable item disabled and says why', async () => {
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [
      item('v', { mediaType: 'video', presetPrompt: '' }),
      item('s', { mediaType: 'image_set', mediaUrl: 'https://m/1.jpg@@C:\\pics\\2.jpg' }),
      item('ok'),
    ])
    const buttons = screen.getAllByRole('button', { name: 'Create same style' })
    expect(buttons.map((button) => (button as HTMLButtonElement).disabled)).toEqual([true, true, false])
    expect(buttons.map((button) => button.getAttribute('aria-describedby') && document.getElementById(button.getAttribute('aria-describedby')!)?.textContent)).toEqual([
      'No preset prompt available',
      'Invalid image set media URL',
      null,
    ])
  })

  it('never turns an address that is not http(s) into a remote request', async () => {
    stubCloud()
    recordingBridge({})
    renderPage()
    await flush()
    await reply(held[0], [item('odd', { name: 'Odd', coverUrl: '//evil.example/c.jpg', mediaUrl: 'ftp://evil.example/m.jpg' })])
    await act(async () => scrollToEnd())
    const asset = 'http://127.0.0.1:9/asset/'
    expect(screen.getByRole('img', { name: 'Odd' }).getAttribute('src')).toBe(`${asset}${encodeURIComponent('//evil.example/c.jpg')}`)
    fireEvent.click(screen.getByRole('button', { name: 'Odd' }))
    const preview = await screen.findByRole('dialog', { name: 'Odd' })
    expect(within(preview).getByRole('img').getAttribute('src')).toBe(`${asset}${encodeURIComponent('ftp://evil.example/m.jpg')}`)
  })

  it('refuses an image whose product the catalog lacks', async () => {
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [item('a')])
    fireEvent.click(screen.getByRole('button', { name: 'Create same style' }))
    expect(toasts.calls).toEqual([['error', 'Images same-style product configuration not found.']])
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('previews an image set and opens the lightbox at the chosen picture', async () => {
    stubCloud()
    renderPage()
    await flush()
    await reply(held[0], [item('s', { name: 'Mugs', mediaType: 'image_set', mediaUrl: 'https://m/1.jpg@@https://m/2.jpg@@https://m/3.jpg' })])
    fireEvent.click(screen.getByRole('button', { name: 'Mugs' }))
    const preview = await screen.findByRole('dialog', { name: 'Mugs' })
    fireEvent.click(within(preview).getByRole('button', { name: 'Enlarge image 3' }))
    const lightbox = await screen.findByRole('dialog', { name: 'Mugs · 3 / 3' })
    fireEvent.keyDown(lightbox, { key: 'ArrowRight' })
    expect(await screen.findByRole('dialog', { name: 'Mugs · 1 / 3' })).toBeTruthy()
    fireEvent.click(within(screen.getByRole('group', { name: 'Image set navigation' })).getByRole('button', { name: 'Image 2' }))
    expect(await screen.findByRole('dialog', { name: 'Mugs · 2 / 3' })).toBeTruthy()
  })

  it('embedded in a workspace, hands the created task to the workspace and not to the home page', async () => {
    stubCloud()
    const calls = recordingBridge({ get_product_preparation_status: { status: 'ready' }, create_task: { id: 'ws-task', status: 'queued' } })
    const handed: unknown[] = []
    const homeCallback = vi.fn()
    renderPage({
      embedded: true,
      imageSameStyleDefinition: imageDefinition,
      onTaskCreated: homeCallback,
      workspaceContext: {
        productImagePath: '/work/Products/cup/base.png',
        outputDir: '/work/Products/cup',
        onTasksCreated: (created) => handed.push(created),
      },
    })
    await flush()
    await reply(held[0], [item('a', { name: 'Cup' })])
    fireEvent.click(screen.getByRole('button', { name: 'Create same style' }))
    const dialog = await screen.findByRole('dialog', { name: 'Image same style' })
    expect(within(dialog).queryByText('Product image')).toBeNull()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create task' }))
    await flush()
    expect((calls.find((call) => call.command === 'create_task')?.args.payload as { input: unknown }).input).toMatchObject({
      image: '/work/Products/cup/base.png',
      output_dir: '/work/Products/cup',
      custom_base_name: 'base_SameStyle_Cup',
    })
    expect(handed).toEqual([{ rootTaskId: 'ws-task', children: [{ taskId: 'ws-task', typeLabel: 'Image same style' }] }])
    expect(homeCallback).not.toHaveBeenCalled()
    expect(toasts.calls).toEqual([['success', 'Same-style task created successfully']])
  })

  it('creates one image task from an inspiration, once however often it is pressed, with its address as reference', async () => {
    stubCloud()
    let release: () => void = () => undefined
    const calls = recordingBridge({
      get_product_preparation_status: { status: 'ready' },
      create_task: (args: CommandArgs) =>
        new Promise((resolve) => {
          release = () => resolve({ id: 'task-7', productType: 'cloud.image_same_style', status: 'queued', input: (args.payload as { input: unknown }).input })
        }),
    })
    const created: string[] = []
    renderPage({ imageSameStyleDefinition: imageDefinition, onTaskCreated: (id) => created.push(id) })
    await flush()
    await reply(held[0], [item('a', { presetConfig: '{"generation_language":"English"}@@{"x":"y"}' })])
    fireEvent.click(screen.getByRole('button', { name: 'Create same style' }))
    const dialog = await screen.findByRole('dialog', { name: 'Image same style' })
    expect(within(dialog).getByText('Estimated cost: 4 credits')).toBeTruthy()
    // The form asks for a product image first.
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create task' }))
    await flush()
    expect(toasts.calls.at(-1)?.[0]).toBe('error')
    expect(calls.filter((call) => call.command === 'create_task')).toHaveLength(0)

    cleanup()
    toasts.calls = []
    held = []
    const imageOptional: ProductDefinition = {
      ...imageDefinition,
      form: { fields: imageDefinition.form!.fields.map((field) => ({ ...field, required: field.key === 'prompt' })) },
    }
    renderPage({ imageSameStyleDefinition: imageOptional, onTaskCreated: (id) => created.push(id) })
    await flush()
    await reply(held[0], [item('a')])
    fireEvent.click(screen.getByRole('button', { name: 'Create same style' }))
    const second = await screen.findByRole('dialog', { name: 'Image same style' })
    const create = within(second).getByRole('button', { name: 'Create task' })
    fireEvent.click(create)
    fireEvent.click(create)
    await flush()
    expect(within(second).getByRole('button', { name: 'Submitting…' })).toBeTruthy()
    expect((within(second).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true)
    await act(async () => release())
    const creations = calls.filter((call) => call.command === 'create_task')
    expect(creations).toHaveLength(1)
    expect(creations[0].args).toEqual({
      payload: {
        productType: 'cloud.image_same_style',
        accessToken: 'access.u1.sig',
        input: {
          generation_language: 'English',
          image: '',
          prompt: 'prompt a',
          reference_image_url: 'https://media.example.com/a.jpg',
        },
      },
    })
    expect(calls.map((call) => call.command)).toEqual(['get_product_preparation_status', 'create_task'])
    expect(toasts.calls).toEqual([['success', 'Image same-style task created.']])
    expect(created).toEqual(['task-7'])
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})
