import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { MergeDialog, type MergeSource } from './MergeDialog'
import { targetWidth, widthRange } from './mergeWidth'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

// jsdom loads no pictures: each source's width comes from this table.
const widths = vi.hoisted(() => new Map<string, number | null>())
vi.mock('../canvas/naturalSize', () => ({
  measureNaturalSize: async (_address: string, path: string) => {
    const width = widths.get(path)
    return width ? { width, height: 100 } : null
  },
}))

vi.setConfig({ testTimeout: 30_000 })

// The keyboard sensor moves between thumbnails by their boxes; jsdom lays
// nothing out, so each list item stands at its place in the row.
const realRect = Element.prototype.getBoundingClientRect
beforeEach(() => {
  toasts.calls = []
  widths.clear()
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const item = this.closest('li')
    if (!item || !item.parentElement) return realRect.call(this)
    const left = [...item.parentElement.children].indexOf(item) * 140
    return { x: left, y: 0, left, top: 0, right: left + 128, bottom: 150, width: 128, height: 150, toJSON: () => ({}) } as DOMRect
  }
})
afterEach(() => {
  cleanup()
  Element.prototype.getBoundingClientRect = realRect
  setBridgeForTesting(undefined)
})

const sources: MergeSource[] = [
  { path: '/shop/p1/front.png', assetName: 'Front view' },
  { path: '/shop/p1/back.jpg' },
  { path: '/shop/p1/side.webp', assetName: '  ' },
]

function open(props: Partial<Parameters<typeof MergeDialog>[0]> = {}) {
  const merged: string[] = []
  const onClose = vi.fn()
  render(
    <MergeDialog
      items={sources}
      productDir="/shop/p1/"
      onMerged={(path) => {
        merged.push(path)
      }}
      onClose={onClose}
      {...props}
    />,
  )
  return { merged, onClose }
}

const confirmButton = () => screen.getByRole('button', { name: 'Confirm' })

// The keyboard sensor listens for the moving keys only from the turn after
// the pick-up: a key pressed before then is not a move, so it is pressed
// until the move is announced (one press that lands moves one place).
const moveRight = (handle: HTMLElement, announced: string) =>
  waitFor(() => {
    fireEvent.keyDown(document.activeElement ?? handle, { code: 'ArrowRight', key: 'ArrowRight' })
    expect(screen.getByText(announced)).toBeTruthy()
  })
const handles = () => screen.getAllByRole('button', { name: /^Move / })

describe('the merge width', () => {
  it('takes the widest or narrowest known width, or the typed one rounded', () => {
    const measured = widthRange([800, null, 1200, 0, Number.NaN, 640])
    expect(measured).toEqual({ max: 1200, min: 640 })
    expect(widthRange([null, undefined])).toEqual({ max: 0, min: 0 })
    const cases: [Parameters<typeof targetWidth>[0], string, number][] = [
      ['max', 'abc', 1200],
      ['min', 'abc', 640],
      ['custom', '900', 900],
      ['custom', ' 640.6 ', 641],
      ['custom', 'abc', 0],
      ['custom', '0', 0],
      ['custom', '-5', 0],
      ['custom', '', 0],
      ['custom', 'Infinity', 0],
    ]
    for (const [mode, text, expected] of cases) expect(targetWidth(mode, measured, text), `${mode} ${text}`).toBe(expected)
  })
})

describe('the merge dialog', () => {
  it('lists the pictures in selection order and merges them at the widest width into the folder', async () => {
    widths.set('/shop/p1/front.png', 1200).set('/shop/p1/back.jpg', 800).set('/shop/p1/side.webp', 1000)
    const calls = recordingBridge({ merge_image_files_vertical: '/shop/p1/Merge images (1).png' })
    const { merged, onClose } = open()

    expect(screen.getByRole('dialog', { name: 'Merge images' })).toBeTruthy()
    expect(handles().map((handle) => handle.getAttribute('aria-label'))).toEqual([
      'Move Front view, position 1 of 3',
      'Move back.jpg, position 2 of 3',
      'Move side.webp, position 3 of 3',
    ])
    expect(screen.getByText('Images: 3')).toBeTruthy()
    await screen.findByLabelText('Max (1200)')
    expect(screen.getByLabelText('Min (800)')).toBeTruthy()
    expect(screen.getByText('Final width: 1200 px')).toBeTruthy()
    // The custom width starts at the widest source and is off until chosen.
    const custom = screen.getByRole('spinbutton', { name: 'Custom width in pixels' }) as HTMLInputElement
    expect(custom.value).toBe('1200')
    expect(custom.disabled).toBe(true)

    fireEvent.click(confirmButton())
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(calls).toEqual([
      {
        command: 'merge_image_files_vertical',
        args: {
          payload: {
            sourcePaths: ['/shop/p1/front.png', '/shop/p1/back.jpg', '/shop/p1/side.webp'],
            outputPath: '/shop/p1/Merge images.png',
            targetWidth: 1200,
          },
        },
      },
    ])
    // The path the native side wrote, not the one asked for.
    expect(merged).toEqual(['/shop/p1/Merge images (1).png'])
    expect(toasts.calls).toEqual([['success', 'Merge complete. Added to canvas.']])
  })

  it('merges in the order the keyboard left, at the narrowest or a typed width', async () => {
    widths.set('/shop/p1/front.png', 1200).set('/shop/p1/back.jpg', 800).set('/shop/p1/side.webp', 1000)
    const calls = recordingBridge({ merge_image_files_vertical: '' })
    const { merged } = open()
    await screen.findByLabelText('Max (1200)')

    // Pick up the first, move it one place right, drop it.
    const first = handles()[0]
    first.focus()
    fireEvent.keyDown(first, { code: 'Space', key: ' ' })
    await screen.findByText('Picked up Front view, position 1 of 3.')
    await moveRight(first, 'Front view moved to position 2 of 3.')
    fireEvent.keyDown(document.activeElement ?? first, { code: 'Space', key: ' ' })
    await waitFor(() =>
      expect(handles().map((handle) => handle.getAttribute('aria-label'))).toEqual([
        'Move back.jpg, position 1 of 3',
        'Move Front view, position 2 of 3',
        'Move side.webp, position 3 of 3',
      ]),
    )

    fireEvent.click(screen.getByLabelText('Min (800)'))
    expect(screen.getByText('Final width: 800 px')).toBeTruthy()
    fireEvent.click(screen.getByLabelText('Custom'))
    const custom = screen.getByRole('spinbutton', { name: 'Custom width in pixels' })
    for (const refused of ['abc', '0', '-5']) {
      fireEvent.change(custom, { target: { value: refused } })
      expect((confirmButton() as HTMLButtonElement).disabled, refused).toBe(true)
      expect(screen.getByText('Final width: - px')).toBeTruthy()
    }
    fireEvent.change(custom, { target: { value: '640' } })
    fireEvent.click(confirmButton())
    await waitFor(() => expect(merged).toHaveLength(1))
    expect(calls[0].args).toEqual({
      payload: {
        sourcePaths: ['/shop/p1/back.jpg', '/shop/p1/front.png', '/shop/p1/side.webp'],
        outputPath: '/shop/p1/Merge images.png',
        targetWidth: 640,
      },
    })
    // An empty answer: the file went where it was asked to.
    expect(merged).toEqual(['/shop/p1/Merge images.png'])
  })

  it('announces pick-up, moves and the drop by name and position', async () => {
    recordingBridge()
    open()
    const first = handles()[0]
    first.focus()
    fireEvent.keyDown(first, { code: 'Space', key: ' ' })
    await screen.findByText('Picked up Front view, position 1 of 3.')
    await moveRight(first, 'Front view moved to position 2 of 3.')
    fireEvent.keyDown(document.activeElement ?? first, { code: 'Escape', key: 'Escape' })
    await screen.findByText('Reordering canceled. Front view stays at position 1.')
    expect(handles()[0].getAttribute('aria-label')).toBe('Move Front view, position 1 of 3')
  })

  it('starts a pointer drag only after 6 px of travel, and a drop on another thumbnail takes its place', async () => {
    recordingBridge()
    const { onClose } = open()
    const first = handles()[0]
    const press = { isPrimary: true, button: 0, pointerId: 1 }
    fireEvent.pointerDown(first, { ...press, clientX: 60, clientY: 70 })
    fireEvent.pointerMove(document, { ...press, clientX: 65, clientY: 70 })
    await act(async () => {})
    expect(screen.queryByText(/^Picked up/)).toBeNull()
    fireEvent.pointerMove(document, { ...press, clientX: 67, clientY: 70 })
    await screen.findByText('Picked up Front view, position 1 of 3.')
    // Over the third thumbnail's centre, two places to the right.
    fireEvent.pointerMove(document, { ...press, clientX: 60 + 280, clientY: 70 })
    await act(async () => {})
    fireEvent.pointerUp(document, { ...press, clientX: 60 + 280, clientY: 70 })
    await waitFor(() =>
      expect(handles().map((handle) => handle.getAttribute('aria-label'))).toEqual([
        'Move back.jpg, position 1 of 3',
        'Move side.webp, position 2 of 3',
        'Move Front view, position 3 of 3',
      ]),
    )
    // A drop is not a click; the dialog's buttons answer presses again right after.
    await waitFor(() => {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
      expect(onClose).toHaveBeenCalled()
    })
  })

  it('cannot confirm while no width is known, and falls back to 1024 for the custom width', async () => {
    recordingBridge()
    open()
    await waitFor(() => expect(screen.getByLabelText('Max (0)')).toBeTruthy())
    expect((confirmButton() as HTMLButtonElement).disabled).toBe(true)
    fireEvent.click(screen.getByLabelText('Custom'))
    expect((screen.getByRole('spinbutton', { name: 'Custom width in pixels' }) as HTMLInputElement).value).toBe('1024')
    expect((confirmButton() as HTMLButtonElement).disabled).toBe(false)
  })

  it('sends one merge for a double press and shows "Merging…" meanwhile', async () => {
    widths.set('/shop/p1/front.png', 500)
    let finish: (path: string) => void = () => {}
    const calls = recordingBridge({ merge_image_files_vertical: () => new Promise<string>((resolve) => (finish = resolve)) })
    const { merged } = open()
    await screen.findByLabelText('Max (500)')
    fireEvent.click(confirmButton())
    fireEvent.click(screen.getByRole('button', { name: 'Merging…' }))
    expect((screen.getByRole('button', { name: 'Merging…' }) as HTMLButtonElement).disabled).toBe(true)
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true)
    await act(async () => finish('/shop/p1/Merge images.png'))
    await waitFor(() => expect(merged).toHaveLength(1))
    expect(calls.filter((c) => c.command === 'merge_image_files_vertical')).toHaveLength(1)
  })

  it('keeps the dialog and the canvas as they were when the merge fails or there is no folder', async () => {
    widths.set('/shop/p1/front.png', 500)
    const calls = recordingBridge({ merge_image_files_vertical: new Rejection('Failed to open image /shop/p1/back.jpg: not found') })
    const { merged, onClose } = open()
    await screen.findByLabelText('Max (500)')
    fireEvent.click(confirmButton())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Failed to open image /shop/p1/back.jpg: not found']]))
    expect(merged).toEqual([])
    expect(onClose).not.toHaveBeenCalled()
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy()
    cleanup()

    toasts.calls = []
    calls.length = 0
    open({ productDir: '  ' })
    await screen.findByLabelText('Max (500)')
    fireEvent.click(confirmButton())
    expect(toasts.calls).toEqual([['error', 'Invalid product folder. Cannot save Merge images output.']])
    expect(calls).toEqual([])
  })

  it('closes by Cancel without a command', async () => {
    const calls = recordingBridge()
    const { onClose } = open()
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(onClose).toHaveBeenCalled()
    expect(calls).toEqual([])
  })
})
