import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { toasts } from '../../testing/toasts'
import { CropOverlay, cropOutputPath, type CropOverlayProps } from './CropOverlay'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

// A 1000 x 800 picture drawn 400 x 320 at (100, 50): the crop starts 24 px
// inside each edge, 352 x 272 on screen, 880 x 680 source pixels.
const FRAME = { x: 100, y: 50, width: 400, height: 320 }
const SOURCE = { path: '/shop/p1/Photo.PNG', croppable: true, natural: { width: 1000, height: 800 } }

function mount(props: Partial<CropOverlayProps> = {}) {
  const cropped: string[] = []
  const onExit = vi.fn()
  const base: CropOverlayProps = {
    frame: FRAME,
    source: SOURCE,
    productDir: '/shop/p1/',
    onCropped: (path) => {
      cropped.push(path)
    },
    onExit,
  }
  const view = render(<CropOverlay {...base} {...props} />)
  return { cropped, onExit, rerender: (next: Partial<CropOverlayProps>) => view.rerender(<CropOverlay {...base} {...props} {...next} />) }
}

const input = (name: 'Width' | 'Height') => screen.getByRole('spinbutton', { name }) as HTMLInputElement
const label = () => screen.getByRole('button', { name: 'Crop frame' }).textContent
const frameBox = () => {
  const style = screen.getByRole('button', { name: 'Crop frame' }).style
  return [style.left, style.top, style.width, style.height]
}

function typeSize(name: 'Width' | 'Height', text: string) {
  fireEvent.focus(input(name))
  fireEvent.change(input(name), { target: { value: text } })
  fireEvent.blur(input(name))
}

const apply = () => act(async () => fireEvent.click(screen.getByRole('button', { name: 'Apply crop' })))

describe('the crop frame', () => {
  it('starts inside the picture and shows its size in source pixels in the label and the inputs', () => {
    recordingBridge()
    mount()
    expect(frameBox()).toEqual(['124px', '74px', '352px', '272px'])
    expect(label()).toBe('880 x 680')
    expect([input('Width').value, input('Height').value]).toEqual(['880', '680'])
  })

  it('derives the other side from a typed one under a ratio, and centres the crop', () => {
    recordingBridge()
    mount()
    fireEvent.change(screen.getByRole('combobox', { name: 'Crop ratio' }), { target: { value: '4:3' } })
    typeSize('Width', '800')
    expect([input('Width').value, input('Height').value]).toEqual(['800', '600'])
    expect(label()).toBe('800 x 600')
    expect(frameBox()).toEqual(['140px', '90px', '320px', '240px'])
  })

  it('shrinks to a chosen ratio centred in the picture, and Free keeps the frame', () => {
    recordingBridge()
    mount()
    fireEvent.change(screen.getByRole('combobox', { name: 'Crop ratio' }), { target: { value: '1:1' } })
    expect(frameBox()).toEqual(['164px', '74px', '272px', '272px'])
    fireEvent.change(screen.getByRole('combobox', { name: 'Crop ratio' }), { target: { value: 'free' } })
    expect(frameBox()).toEqual(['164px', '74px', '272px', '272px'])
  })

  it('keeps its place on the picture when the picture is zoomed or moved', () => {
    recordingBridge()
    const { rerender } = mount()
    rerender({ frame: { x: 200, y: 100, width: 800, height: 640 } })
    expect(frameBox()).toEqual(['248px', '148px', '704px', '544px'])
    expect(label()).toBe('880 x 680')
  })

  it('moves by the arrow keys and a corner sizes it, never leaving the picture', () => {
    recordingBridge()
    mount()
    const frame = screen.getByRole('button', { name: 'Crop frame' })
    fireEvent.keyDown(frame, { key: 'ArrowRight', shiftKey: true })
    expect(frameBox()).toEqual(['134px', '74px', '352px', '272px'])
    for (let press = 0; press < 5; press += 1) fireEvent.keyDown(frame, { key: 'ArrowRight', shiftKey: true })
    // The right edge stops at the picture's.
    expect(frameBox()).toEqual(['148px', '74px', '352px', '272px'])
    fireEvent.keyDown(screen.getByRole('button', { name: 'Crop top-left corner' }), { key: 'ArrowUp', shiftKey: true })
    expect(frameBox()).toEqual(['148px', '64px', '352px', '282px'])
    fireEvent.keyDown(screen.getByRole('button', { name: 'Crop bottom-right corner' }), { key: 'ArrowLeft' })
    expect(frameBox()).toEqual(['148px', '64px', '351px', '282px'])
  })
})

describe('the crop refusals', () => {
  it.each([
    ['a width that is not a number', 'Width', 'abc'],
    ['an empty height', 'Height', ''],
    ['a zero width', 'Width', '0'],
  ] as const)('%s keeps the frame', (_case, name, text) => {
    recordingBridge()
    mount()
    typeSize(name, text)
    expect(toasts.calls).toEqual([['error', 'Enter valid crop dimensions (pixels).']])
    expect(frameBox()).toEqual(['124px', '74px', '352px', '272px'])
    expect([input('Width').value, input('Height').value]).toEqual(['880', '680'])
  })

  it.each<[string, Partial<CropOverlayProps>, string]>([
    ['no single picture', { source: null }, 'Select a croppable image first.'],
    ["a task's card", { source: { ...SOURCE, path: 'generating://t1', croppable: false } }, 'Select a croppable image first.'],
    ['a blank product folder', { productDir: '  ' }, 'Invalid product folder. Cannot save Crop output.'],
    ['a picture whose pixel size is unknown', { source: { ...SOURCE, natural: null } }, 'Crop failed: invalid crop region.'],
  ])('%s writes nothing', async (_case, props, message) => {
    const calls = recordingBridge()
    const { cropped, onExit } = mount(props)
    await apply()
    expect(toasts.calls).toEqual([['error', message]])
    expect(calls).toEqual([])
    expect(cropped).toEqual([])
    expect(onExit).not.toHaveBeenCalled()
  })
})

describe('applying a crop', () => {
  it('writes the plan under a free name, places that file and leaves crop mode', async () => {
    const calls = recordingBridge({ resolve_incremental_file_path: '/shop/p1/Photo_crop (1).png' })
    const { cropped, onExit } = mount()
    await apply()
    expect(calls).toEqual([
      { command: 'resolve_incremental_file_path', args: { payload: { desiredPath: '/shop/p1/Photo_crop.png' } } },
      {
        command: 'crop_image_file',
        args: {
          payload: { sourcePath: '/shop/p1/Photo.PNG', outputPath: '/shop/p1/Photo_crop (1).png', x: 60, y: 60, width: 880, height: 680 },
        },
      },
    ])
    expect(cropped).toEqual(['/shop/p1/Photo_crop (1).png'])
    expect(toasts.calls).toEqual([['success', 'Cropped image saved and added to canvas.']])
    expect(onExit).toHaveBeenCalledTimes(1)
  })

  it('reports a failed write and stays in crop mode with nothing placed', async () => {
    recordingBridge({ resolve_incremental_file_path: '/shop/p1/Photo_crop.png', crop_image_file: new Rejection('disk full') })
    const { cropped, onExit } = mount()
    await apply()
    expect(toasts.calls).toEqual([['error', 'disk full']])
    expect(cropped).toEqual([])
    expect(onExit).not.toHaveBeenCalled()
    expect((screen.getByRole('button', { name: 'Apply crop' }) as HTMLButtonElement).disabled).toBe(false)
  })

  it.each([
    ['/shop/p1', '/shop/p1/a.b/shot.JPG', '/shop/p1/shot_crop.jpg'],
    ['/shop/p1//', '/shop/p1/noext', '/shop/p1/noext_crop.png'],
    ['C:\\shop\\p1\\', 'C:\\shop\\p1\\.png', 'C:\\shop\\p1\\.png_crop.png'],
  ])('names the output in %s after %s', (folder, source, output) => {
    expect(cropOutputPath(folder, source)).toBe(output)
  })
})
