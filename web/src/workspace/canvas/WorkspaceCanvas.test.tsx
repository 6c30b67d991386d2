// The canvas mounted whole, with its engine, in jsdom, with stand-ins for
// the 2D context and for pictures that "decode" to the sizes given here.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import Konva from 'konva'
import { createRef } from 'react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { LibraryProduct } from '../../shared/commands/types'
import '../../shared/i18n'
import { installFakeCanvasMedia } from '../../testing/fakeCanvasMedia'
import { toasts } from '../../testing/toasts'
import { WorkspaceCanvas, type WorkspaceCanvasHandle, type WorkspaceCanvasProps } from './WorkspaceCanvas'

// Each case mounts the engine, the bars and their menus: on a busy machine
// that alone can pass the default five seconds.
vi.setConfig({ testTimeout: 20_000 })

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))
// jsdom plays no video: a video comes without a cover at once.
const cover = vi.hoisted(() => ({ make: async (): Promise<string | null> => null }))
vi.mock('./videoCover', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./videoCover')>()),
  makeVideoCover: () => cover.make(),
}))

// Natural sizes by a part of the picture's address.
const PICTURES: Record<string, { width: number; height: number }> = {
  'shot.png': { width: 1000, height: 800 },
  'other.png': { width: 600, height: 400 },
  'shot_crop': { width: 880, height: 680 },
}

let pictures: HTMLImageElement[] = []
let restore: (() => void) | null = null

beforeEach(() => {
  toasts.calls = []
  cover.make = async () => null
  const media = installFakeCanvasMedia(PICTURES)
  pictures = media.pictures
  restore = media.restore
})
afterEach(() => {
  cleanup()
  restore?.()
  setBridgeForTesting(undefined)
})

const PRODUCT: LibraryProduct = {
  id: 'p1',
  name: 'Lamp',
  sellingPoints: '',
  baseImagePath: '',
  productDirPath: '/shop/p1',
}

function mount(props: Partial<WorkspaceCanvasProps> = {}) {
  const ref = createRef<WorkspaceCanvasHandle>()
  const snapshots: string[] = []
  const brush: boolean[] = []
  const pan: boolean[] = []
  const base: WorkspaceCanvasProps = {
    product: PRODUCT,
    session: { accessToken: 'tok', pointsBalance: 10 },
    snapshotJson: JSON.stringify({ zoomScale: 1, viewOffsetX: 0, viewOffsetY: 0, items: [] }),
    definitions: {},
    pointsRules: [],
    onSnapshotChange: (text) => snapshots.push(text),
    onBrushModeChange: (on) => brush.push(on),
    onPanModeChange: (on) => pan.push(on),
  }
  const view = render(<WorkspaceCanvas ref={ref} {...base} {...props} />)
  return { ref, view, snapshots, brush, pan, canvas: () => ref.current! }
}

const importFile = async (canvas: WorkspaceCanvasHandle, path: string) => {
  let result
  await act(async () => {
    result = await canvas.importAsset(path)
  })
  expect(result).toEqual({ ok: true })
}

const region = () => screen.getByRole('region', { name: 'Product canvas' })
const openMenu = () => fireEvent.contextMenu(region())
const items = (snapshot: string) => (JSON.parse(snapshot) as { items: { assetPath: string }[] }).items.map((item) => item.assetPath)

describe('brush mode', () => {
  it('is refused without exactly one picture, and the mode stays off', async () => {
    recordingBridge()
    const { canvas, brush } = mount()
    let on: boolean | undefined
    act(() => {
      on = canvas().toggleBrushMode()
    })
    expect(on).toBe(false)
    await importFile(canvas(), '/shop/p1/clip.mp4')
    act(() => {
      on = canvas().toggleBrushMode()
    })
    expect(on).toBe(false)
    expect(toasts.calls).toEqual([
      ['error', 'Select an image before using the brush.'],
      ['error', 'Select an image before using the brush.'],
    ])
    expect(brush).toEqual([])
  })

  it('turns on for one picture, ends pan mode and the tool bar, and ends by the same switch or by pan mode', async () => {
    recordingBridge()
    const { canvas, brush, pan } = mount()
    await importFile(canvas(), '/shop/p1/shot.png')
    fireEvent.click(screen.getByRole('button', { name: 'Remove background' }))
    expect(screen.getByRole('button', { name: 'Back' })).toBeTruthy()
    act(() => {
      canvas().togglePanMode()
    })
    // Panning starts from the bar's default row.
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Crop' })).toBeTruthy()
    let on: boolean | undefined
    act(() => {
      on = canvas().toggleBrushMode()
    })
    expect(on).toBe(true)
    expect(pan).toEqual([true, false])
    expect(screen.queryByRole('toolbar', { name: 'Image tools' })).toBeNull()
    expect(screen.getByRole('group', { name: 'Brush' })).toBeTruthy()

    act(() => {
      on = canvas().toggleBrushMode()
    })
    expect(on).toBe(false)
    expect(screen.queryByRole('group', { name: 'Brush' })).toBeNull()
    expect(screen.getByRole('toolbar', { name: 'Image tools' })).toBeTruthy()

    act(() => {
      canvas().toggleBrushMode()
    })
    act(() => {
      canvas().togglePanMode()
    })
    expect(brush).toEqual([true, false, true, false])
    expect(screen.queryByRole('group', { name: 'Brush' })).toBeNull()
  })

  it('ends when the picture is no longer selected', async () => {
    recordingBridge()
    const { canvas, brush } = mount()
    await importFile(canvas(), '/shop/p1/shot.png')
    act(() => {
      canvas().toggleBrushMode()
    })
    await importFile(canvas(), '/shop/p1/clip.mp4')
    expect(brush).toEqual([true, false])
  })
})

describe('the item menu on the canvas', () => {
  it('opens a feature dialog with the picture and a video feature with the video', async () => {
    recordingBridge()
    const requests: [string, string][] = []
    const record = (name: string) => (path: string) => requests.push([name, path])
    const { canvas } = mount({
      featureRequests: {
        onRequestVideoProductReplaceFromImage: record('fromImage'),
        onRequestVideoProductReplaceFromVideo: record('fromVideo'),
      },
    })
    await importFile(canvas(), '/shop/p1/shot.png')
    openMenu()
    const videos = await screen.findByRole('menuitem', { name: 'Generate videos' })
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Generate images',
      'Generate videos',
      'Original size',
      'Open in folder',
      'Set as base image',
      'Delete',
    ])
    fireEvent.keyDown(videos, { key: 'ArrowRight' })
    const submenu = await screen.findByRole('menu', { name: 'Generate videos' })
    fireEvent.click(within(submenu).getByRole('menuitem', { name: 'Video subject replace' }))
    await waitFor(() => expect(requests).toEqual([['fromImage', '/shop/p1/shot.png']]))

    await importFile(canvas(), '/shop/p1/clip.mp4')
    openMenu()
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Video subject replace' }))
    await waitFor(() => expect(requests).toEqual([['fromImage', '/shop/p1/shot.png'], ['fromVideo', '/shop/p1/clip.mp4']]))
  })

  it("opens for a video when its play button is right-clicked, not for what was selected before", async () => {
    recordingBridge()
    const { canvas } = mount()
    await importFile(canvas(), '/shop/p1/clip.mp4')
    await importFile(canvas(), '/shop/p1/shot.png')
    const play = await screen.findByRole('button', { name: 'Play video' })
    fireEvent.pointerDown(play, { button: 2 })
    fireEvent.contextMenu(play)
    expect(await screen.findByRole('menuitem', { name: 'Split 15s' })).toBeTruthy()
  })

  it('regenerates a failed card: the task queued again, the card pending and the page told', async () => {
    const calls = recordingBridge({ retry_task: null })
    const retried: unknown[] = []
    const { canvas, snapshots } = mount({ onGeneratingTaskRetried: (entry) => retried.push(entry) })
    act(() => {
      canvas().addGeneratingPlaceholder({ typeLabel: 'Main image', parentTaskId: 'root', childTaskId: 'c1', frame: null })
      canvas().markGeneratingFailed('c1')
    })
    expect(canvas().getGeneratingItems()).toEqual([])
    expect(await screen.findByRole('button', { name: 'Click to view failure reason' })).toBeTruthy()
    // The secondary button on the card selects it for the menu.
    await act(async () => {
      const stage = Konva.stages.at(-1)!
      const card = stage.find('.workspace-item')[0]
      stage.fire('pointerdown', { target: card, evt: new MouseEvent('pointerdown', { button: 2 }) } as never)
    })
    openMenu()
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Regenerate', 'Delete'])
    fireEvent.click(screen.getByRole('menuitem', { name: 'Regenerate' }))
    await waitFor(() => expect(retried).toEqual([{ childTaskId: 'c1', typeLabel: 'Main image' }]))
    expect(calls.filter((call: RecordedCall) => call.command === 'retry_task')).toEqual([
      { command: 'retry_task', args: { payload: { taskId: 'c1' } } },
    ])
    expect(canvas().getGeneratingItems()).toEqual([{ childTaskId: 'c1', typeLabel: 'Main image', parentTaskId: 'root' }])
    expect(JSON.parse(snapshots.at(-1)!).items[0].generating.status).toBe('pending')
    expect(screen.queryByRole('button', { name: 'Click to view failure reason' })).toBeNull()
    expect(toasts.calls).toContainEqual(['success', 'Regeneration queued.'])
  })
})

describe("a task's output in place of its card", () => {
  const itemsOf = (snapshot: string) =>
    (JSON.parse(snapshot) as { items: Record<string, unknown>[] }).items.map(({ assetPath, mediaType, generating, cropDataUrl }) => ({
      assetPath,
      mediaType,
      generating,
      cropDataUrl,
    }))

  it.each([
    ['a picture', '/shop/p1/other.png', 'image', async () => null],
    ['a video whose cover fails', '/shop/p1/out.mp4', 'video', async () => Promise.reject(new Error('no frame'))],
  ])('takes %s once, however often it is handed over', async (_case, output, mediaType, makeCover) => {
    recordingBridge()
    cover.make = makeCover
    const { canvas, snapshots } = mount()
    act(() => {
      canvas().addGeneratingPlaceholder({ typeLabel: 'Main image', parentTaskId: 'root', childTaskId: 'c1', frame: null })
    })
    await act(async () => {
      canvas().replaceGeneratingItem('c1', output)
      canvas().replaceGeneratingItem('c1', output)
    })
    await waitFor(() => expect(itemsOf(snapshots.at(-1)!)).toEqual([{ assetPath: output, mediaType, generating: undefined, cropDataUrl: undefined }]))
    expect(canvas().hasGeneratingTask('c1')).toBe(false)
    expect(Konva.stages.at(-1)!.find('.workspace-item')).toHaveLength(1)
  })
})

describe("the toolbar's view tools", () => {
  it('store the view they set, since their button was released before it changed', async () => {
    recordingBridge()
    const { canvas, snapshots } = mount({
      snapshotJson: JSON.stringify({ zoomScale: 1, viewOffsetX: 0, viewOffsetY: 0, items: [{ assetPath: '/shop/p1/shot.png', x: 0, y: 0 }] }),
    })
    // The document is in once the canvas has drawn its first frame.
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve))
    })
    act(() => canvas().zoomIn())
    await waitFor(() => expect(snapshots.length).toBeGreaterThan(0))
    expect((JSON.parse(snapshots.at(-1)!) as { zoomScale: number }).zoomScale).toBeCloseTo(1.1)
    act(() => canvas().zoomOut())
    expect((JSON.parse(snapshots.at(-1)!) as { zoomScale: number }).zoomScale).toBeCloseTo(1)
  })
})

describe('cropping on the canvas', () => {
  it('places the written crop as a new selected item beside the source and leaves crop mode', async () => {
    const calls = recordingBridge({ resolve_incremental_file_path: '/shop/p1/shot_crop (1).png' })
    const { canvas, snapshots } = mount()
    await importFile(canvas(), '/shop/p1/shot.png')
    fireEvent.click(screen.getByRole('button', { name: 'Crop' }))
    expect(screen.getByRole('button', { name: 'Crop bottom-right corner' })).toBeTruthy()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Apply crop' })))
    await waitFor(() => expect(toasts.calls).toContainEqual(['success', 'Cropped image saved and added to canvas.']))
    const crop = calls.find((call) => call.command === 'crop_image_file')!
    expect(crop.args).toMatchObject({ payload: { sourcePath: '/shop/p1/shot.png', outputPath: '/shop/p1/shot_crop (1).png' } })
    expect(items(snapshots.at(-1)!)).toEqual(['/shop/p1/shot.png', '/shop/p1/shot_crop (1).png'])
    expect(screen.queryByRole('button', { name: 'Apply crop' })).toBeNull()
    // The new item is the selection: the bar is back over it.
    expect(screen.getByRole('toolbar', { name: 'Image tools' })).toBeTruthy()
    expect(screen.getByText('880 x 680')).toBeTruthy()
  })
})

describe("the canvas's resources", () => {
  it('empties the pictures of a deleted item, and destroys the engine on unmount', async () => {
    recordingBridge()
    const { canvas, view } = mount()
    await importFile(canvas(), '/shop/p1/shot.png')
    await importFile(canvas(), '/shop/p1/other.png')
    const drawn = pictures.find((picture) => picture.getAttribute('src')?.includes('other.png'))!
    const stage = Konva.stages.at(-1)!
    expect(stage.find('.workspace-item')).toHaveLength(2)
    act(() => canvas().requestDeleteSelected())
    await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Delete items' })))
    expect(stage.find('.workspace-item')).toHaveLength(1)
    // Emptied by an empty address: a picture whose src attribute is removed
    // instead stays alive in Chromium for as long as the page.
    expect(drawn.getAttribute('src')).toBe('')
    expect(drawn.onload).toBeNull()

    const kept = pictures.find((picture) => picture.getAttribute('src')?.includes('shot.png'))!
    view.unmount()
    expect(Konva.stages.includes(stage)).toBe(false)
    expect(kept.getAttribute('src')).toBe('')
  })
})
