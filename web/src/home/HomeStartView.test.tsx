import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { toast } from 'sonner'
import '../shared/i18n'
import { Rejection, recordingBridge, type RecordedCall } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { HomeStartView } from './HomeStartView'

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))

const PHOTO = '/home/merchant/照片 1/mug.png'
const PRODUCT = { id: 'prod-1', name: 'Mug', sellingPoints: 'Warm', baseImagePath: '/lib/Mug/base.png', productDirPath: '/lib/Mug' }

function nativeSide(overrides: Record<string, unknown> = {}) {
  return recordingBridge({
    'plugin:dialog|open': PHOTO,
    analyze_product_image: { productName: 'Mug', sellingPoints: 'Warm' },
    create_product_with_base_image: PRODUCT,
    save_product_workspace_snapshot: null,
    ...overrides,
  })
}

const commands = (calls: RecordedCall[]) => calls.map((call) => call.command)
const upload = () => fireEvent.click(screen.getByRole('button', { name: /Upload a product image to start/ }))

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

beforeEach(() => {
  // The view waits two frames before each long call; frames come at once here.
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0))
  vi.mocked(toast.error).mockClear()
  vi.mocked(toast.success).mockClear()
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
  setBridgeForTesting(undefined)
})

describe('the home start view', () => {
  it('turns a photo into a product with its canvas seeded, then hands it over', async () => {
    const calls = nativeSide()
    const created = vi.fn()
    render(<HomeStartView accessToken="access.token.x" onProductCreated={created} />)
    expect(screen.getByRole('region', { name: 'Home' })).toBeTruthy()
    upload()
    await waitFor(() => expect(created).toHaveBeenCalledWith(PRODUCT))
    expect(commands(calls)).toEqual([
      'plugin:dialog|open',
      'analyze_product_image',
      'create_product_with_base_image',
      'get_product_workspace_snapshot',
      'save_product_workspace_snapshot',
    ])
    expect(calls[0].args.options).toMatchObject({
      multiple: false,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }],
    })
    expect(calls[1].args.payload).toEqual({ accessToken: 'access.token.x', imagePath: PHOTO, generationLanguage: 'English' })
    expect(calls[2].args.payload).toEqual({ name: 'Mug', sellingPoints: 'Warm', imagePath: PHOTO })
    const saved = calls[4].args.payload as { productId: string; snapshotJson: string; expectedSnapshotJson: string }
    expect(saved.productId).toBe('prod-1')
    expect(saved.expectedSnapshotJson).toBe('')
    expect(JSON.parse(saved.snapshotJson).items).toEqual([
      { assetPath: '/lib/Mug/base.png', assetName: 'base.png', centered: true, x: 0, y: 0, scaleX: 1, scaleY: 1 },
    ])
    expect(toast.success).toHaveBeenCalledWith('Product created successfully.')
  })

  it('keeps what another writer stored for the new product beside its base image', async () => {
    const synced = JSON.stringify({ zoomScale: 1, items: [{ assetPath: '/lib/Mug/result.png', x: 40, y: 40 }] })
    const calls = nativeSide({ get_product_workspace_snapshot: synced })
    const created = vi.fn()
    render(<HomeStartView accessToken="access.token.x" onProductCreated={created} />)
    upload()
    await waitFor(() => expect(created).toHaveBeenCalledWith(PRODUCT))
    const saved = calls.find((call) => call.command === 'save_product_workspace_snapshot')?.args.payload as {
      snapshotJson: string
      expectedSnapshotJson: string
    }
    expect(saved.expectedSnapshotJson).toBe(synced)
    expect(JSON.parse(saved.snapshotJson).items.map((item: { assetPath: string }) => item.assetPath)).toEqual([
      '/lib/Mug/result.png',
      '/lib/Mug/base.png',
    ])
  })

  it('shows the status of each step while it runs', async () => {
    const held: Record<string, (value: unknown) => void> = {}
    const hold = (command: string) => () => new Promise((resolve) => (held[command] = resolve))
    nativeSide({
      analyze_product_image: hold('analyze_product_image'),
      create_product_with_base_image: hold('create_product_with_base_image'),
    })
    render(<HomeStartView accessToken="access.token.x" />)
    upload()
    expect(await screen.findByText('AI analysis in progress')).toBeTruthy()
    await waitFor(() => expect(held.analyze_product_image).toBeDefined())
    held.analyze_product_image({ productName: 'Mug', sellingPoints: '' })
    expect(await screen.findByText('Creating product…')).toBeTruthy()
    await waitFor(() => expect(held.create_product_with_base_image).toBeDefined())
    held.create_product_with_base_image(PRODUCT)
    // Without a callback the view comes back to an empty picker.
    expect(await screen.findByText('Supports PNG, JPG, WEBP, and more')).toBeTruthy()
  })

  it('does nothing for a cancelled dialog', async () => {
    const calls = nativeSide({ 'plugin:dialog|open': null })
    render(<HomeStartView accessToken="access.token.x" />)
    upload()
    await waitFor(() => expect(calls).toHaveLength(1))
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('asks for a sign-in before any analysis', async () => {
    const calls = nativeSide()
    render(<HomeStartView accessToken="  " />)
    upload()
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Please sign in before using cloud AI analysis.'))
    expect(commands(calls)).toEqual(['plugin:dialog|open'])
    expect(screen.getByText('Supports PNG, JPG, WEBP, and more')).toBeTruthy()
  })

  it.each([
    ['the dialog fails', { 'plugin:dialog|open': new Rejection('no portal') }, 'Failed to select an image', false],
    ['the analysis fails', { analyze_product_image: new Rejection('cloud said no') }, 'Product image analysis failed. Please try again later.', true],
    [
      'the analysis throws in the page',
      { analyze_product_image: () => Promise.reject(new Error('Points are not enough')) },
      'Points are not enough',
      true,
    ],
    ['the creation fails', { create_product_with_base_image: new Rejection('disk full') }, 'Failed to save the product. Please try again later.', false],
    ['the canvas cannot be seeded', { save_product_workspace_snapshot: new Rejection('db locked') }, 'Failed to save the product. Please try again later.', false],
  ])('returns to the picker when %s', async (_name, overrides, shown, keepsPhoto) => {
    nativeSide(overrides)
    const created = vi.fn()
    render(<HomeStartView accessToken="access.token.x" onProductCreated={created} />)
    upload()
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(shown))
    expect(created).not.toHaveBeenCalled()
    expect(screen.getByRole('button', { name: /Upload a product image to start/ })).toBeTruthy()
    expect(screen.queryByText('mug.png') !== null).toBe(keepsPhoto)
    if (keepsPhoto) expect(screen.getByText('mug.png').getAttribute('title')).toBe(PHOTO)
  })
})
