import { describe, expect, it, vi } from 'vitest'
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { SelectionToolbar, toolTarget, type SelectedItem, type SelectionToolbarProps } from './SelectionToolbar'
import { cloudDefinition, freshScreenPerTest, modelField } from './toolTestSupport'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

freshScreenPerTest()

const image = (path: string, extra: Partial<SelectedItem> = {}): SelectedItem => ({
  path,
  kind: 'image',
  frame: { x: 10, y: 20, width: 300, height: 200 },
  screenFrame: { x: 100, y: 120, width: 300, height: 200 },
  ...extra,
})

const definitionOf = (productType: string) => cloudDefinition(productType, [modelField(['m'])])

function mount(props: Partial<SelectionToolbarProps> = {}) {
  const created: unknown[][] = []
  const onCrop = vi.fn()
  const base: SelectionToolbarProps = {
    selection: [image('/shop/p1/a.png')],
    brushMode: false,
    product: { productDirPath: '/shop/p1' },
    session: { accessToken: 'tok', pointsBalance: 50 },
    definitions: { 'cloud.ecom_remove_background': definitionOf('cloud.ecom_remove_background') },
    pointsRules: [],
    onTasksCreated: (...args) => created.push(args),
    onCrop,
    canvas: { x: 0, y: 56, width: 1440, height: 796 },
  }
  const view = render(<SelectionToolbar {...base} {...props} />)
  return { created, onCrop, rerender: (next: Partial<SelectionToolbarProps>) => view.rerender(<SelectionToolbar {...base} {...next} />) }
}

const bar = () => screen.getByRole('toolbar', { name: 'Image tools' })
const barButtons = () => within(bar()).getAllByRole('button').map((button) => button.textContent)

describe('which selection gets the bar', () => {
  it.each([
    ['one image', [image('/a.png')], false, '/a.png'],
    ['two images', [image('/a.png'), image('/b.png')], false, null],
    ['a video', [image('/a.mp4', { kind: 'video' })], false, null],
    ['a pending card', [image('__placeholder__:t1', { placeholder: true })], false, null],
    ['one image in brush mode', [image('/a.png')], true, null],
    ['nothing', [], false, null],
  ])('%s', (_, selection, brush, path) => {
    expect(toolTarget(selection, brush)?.path ?? null).toBe(path)
  })
})

describe('the selection bar', () => {
  it('offers the tools in order and leaves crop to the canvas', () => {
    recordingBridge()
    const { onCrop } = mount()
    expect(barButtons()).toEqual(['Remove background', 'Enhance', 'Angle', 'Edit text', 'Translate', 'Free edit', 'Crop'])
    fireEvent.click(within(bar()).getByRole('button', { name: 'Crop' }))
    expect(onCrop).toHaveBeenCalledTimes(1)
  })

  it('is gone for two images and for the brush', () => {
    recordingBridge()
    const { rerender } = mount({ selection: [image('/a.png'), image('/b.png')] })
    expect(screen.queryByRole('toolbar')).toBeNull()
    rerender({ brushMode: true })
    expect(screen.queryByRole('toolbar')).toBeNull()
  })

  it('switches to a tool row and back, and a double click there creates one task and returns to the default row', async () => {
    const calls = recordingBridge({ get_product_preparation_status: { status: 'ready' }, create_task: { id: 'rb-1' } })
    const { created } = mount()
    fireEvent.click(within(bar()).getByRole('button', { name: 'Remove background' }))
    fireEvent.click(within(bar()).getByRole('button', { name: 'Back' }))
    expect(barButtons()[0]).toBe('Remove background')

    fireEvent.click(within(bar()).getByRole('button', { name: 'Remove background' }))
    const confirm = within(bar()).getByRole('button', { name: /^Confirm/ })
    act(() => {
      fireEvent.click(confirm)
      fireEvent.click(confirm)
    })
    await waitFor(() => expect(barButtons()).toHaveLength(7))
    expect(calls.filter((call) => call.command === 'create_task')).toHaveLength(1)
    expect(created).toEqual([['rb-1', [{ taskId: 'rb-1', typeLabel: 'Remove background' }], { x: 10, y: 20, width: 300, height: 200 }]])
  })

  it('runs recognition for Edit text with the button busy, swaps to the free edit panel, and closes both for another image', async () => {
    let answer!: (value: unknown) => void
    recordingBridge({ run_workspace_ppocr: () => new Promise((resolve) => (answer = resolve)) })
    const { rerender } = mount()
    fireEvent.click(within(bar()).getByRole('button', { name: 'Edit text' }))
    expect(screen.getByRole('region', { name: 'Edit text' })).toBeTruthy()
    await waitFor(() => expect((within(bar()).getByRole('button', { name: 'Edit text' }) as HTMLButtonElement).disabled).toBe(true))
    await act(async () => answer({ texts: ['Hello'], regions: [] }))
    expect((within(bar()).getByRole('button', { name: 'Edit text' }) as HTMLButtonElement).disabled).toBe(false)
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('Hello')

    fireEvent.click(within(bar()).getByRole('button', { name: 'Free edit' }))
    expect(screen.queryByRole('region', { name: 'Edit text' })).toBeNull()
    expect(screen.getByRole('region', { name: 'Free edit' })).toBeTruthy()

    fireEvent.click(within(bar()).getByRole('button', { name: 'Translate' }))
    rerender({ selection: [image('/shop/p1/b.png')] })
    expect(screen.queryByRole('region')).toBeNull()
    expect(barButtons()).toHaveLength(7)
  })
})
