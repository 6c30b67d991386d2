import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import type { ProductDefinition } from '../../shared/commands/types'
import '../../shared/i18n'
import { ImageSameStyleDialog } from './ImageSameStyleDialog'
import { ImageSetSameStyleDialog } from './ImageSetSameStyleDialog'
import type { SameStyleTasksCreated, SameStyleWorkspaceContext } from './sameStyleTypes'
import { VideoSameStyleDialog } from './VideoSameStyleDialog'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

// Per-file batches are on, so only a workspace keeps the task count at one.
const definition = (productType: string, extra: ProductDefinition['form'] = { fields: [] }): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'image', label: 'Product image', type: 'image_select', multiple: true, required: true },
      { key: 'model_key', label: 'Model', type: 'select', options: ['m1'] },
      { key: 'image_ratio', label: 'Ratio', type: 'select', options: ['1:1', '3:4'] },
      { key: 'prompt', label: 'Prompt', type: 'textarea', required: true },
      { key: 'custom_base_name', label: 'Name', type: 'text' },
      { key: 'output_dir', label: 'Folder', type: 'directory_path' },
      ...(extra?.fields ?? []),
    ],
  },
  batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'image', inputField: 'image' },
})

const rules = [
  { productType: 'cloud.image_same_style', modelKey: '', pointsCost: 6 },
  { productType: 'cloud.video_same_style', modelKey: '', pointsCost: 20 },
]
const session = { accessToken: ' token-1 ', pointsBalance: 500 }

function workspace(created: SameStyleTasksCreated[]): SameStyleWorkspaceContext {
  return {
    productImagePath: '/work/Products/mug/base.png',
    outputDir: '/work/Products/mug',
    onTasksCreated: (tasks) => created.push(tasks),
    getPlaceholderFrame: () => ({ x: 10, y: 20 }),
  }
}

const task = (id: string) => ({ id, productType: 'x', status: 'queued' })

describe('inside a workspace', () => {
  it('the image dialog hides the fixed fields, counts one task and hands it to the workspace', async () => {
    const calls = recordingBridge({
      get_product_preparation_status: { status: 'ready' },
      create_task: task('t-1'),
    })
    const created: SameStyleTasksCreated[] = []
    const onTaskCreated = vi.fn()
    const onOpenChange = vi.fn()
    render(
      <ImageSameStyleDialog
        open
        onOpenChange={onOpenChange}
        definition={definition('cloud.image_same_style')}
        reference={{ id: 'a', name: 'Linen', mediaType: 'image', filePath: 'https://m/a.jpg', reusePrompt: 'linen shirt' }}
        session={session}
        pointsRules={rules}
        workspaceContext={workspace(created)}
        onTaskCreated={onTaskCreated}
      />,
    )
    await flush()
    const dialog = screen.getByRole('dialog', { name: 'Image same style' })
    expect(within(dialog).queryByText('Product image')).toBeNull()
    expect(within(dialog).queryByText('Folder')).toBeNull()
    expect(within(dialog).getByText('Estimated cost: 6 credits')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create task' }))
    await flush()
    const creation = calls.find((call) => call.command === 'create_task')
    expect(creation?.args).toMatchObject({
      payload: {
        accessToken: 'token-1',
        input: {
          image: '/work/Products/mug/base.png',
          output_dir: '/work/Products/mug',
          custom_base_name: 'base_SameStyle_Linen',
          prompt: 'linen shirt',
          reference_image_url: 'https://m/a.jpg',
        },
      },
    })
    expect(created).toEqual([
      { rootTaskId: 't-1', children: [{ taskId: 't-1', typeLabel: 'Image same style' }], placeholderFrame: { x: 10, y: 20 } },
    ])
    expect(toasts.calls).toEqual([['success', 'Same-style task created successfully']])
    expect(onTaskCreated).not.toHaveBeenCalled()
    expect(onOpenChange).toHaveBeenCalledWith(false)
  })

  it('the image-set dialog makes one group of every selected picture for the workspace image', async () => {
    const calls = recordingBridge({
      get_product_preparation_status: { status: 'ready' },
      create_task_group: { root: task('g'), children: [task('g-1'), task('g-3')] },
    })
    const created: SameStyleTasksCreated[] = []
    render(
      <ImageSetSameStyleDialog
        open
        onOpenChange={() => undefined}
        definition={definition('cloud.image_same_style')}
        item={{
          name: 'Mugs',
          mediaUrl: 'https://m/1.jpg@@https://m/2.jpg@@https://m/3.jpg',
          presetPrompt: 'front@@side@@top',
          presetConfig: '{"image_ratio":"1:1","model_key":"m1"}@@{"image_ratio":"3:4"}@@',
        }}
        session={session}
        pointsRules={rules}
        workspaceContext={workspace(created)}
      />,
    )
    await flush()
    const dialog = screen.getByRole('dialog', { name: 'Image set same style' })
    expect(within(dialog).getByText('Image set: Mugs')).toBeTruthy()
    expect(within(dialog).getByText('Estimated cost: 18 credits (3 tasks × 6)')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Use image 2' }))
    expect(within(dialog).getByRole('checkbox', { name: 'Select all images in the set' }).getAttribute('aria-checked')).toBe('mixed')
    expect((within(dialog).getByRole('textbox', { name: 'Image 2 Prompt' }) as HTMLTextAreaElement).disabled).toBe(true)
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Image 3 Prompt' }), { target: { value: '  top view  ' } })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create task' }))
    await flush()
    const group = calls.find((call) => call.command === 'create_task_group')?.args.payload as { inputs: Record<string, unknown>[] }
    expect(group.inputs.map((input) => [input.custom_base_name, input.prompt, input.image_ratio, input.reference_image_url])).toEqual([
      ['base_SameStyle_Mugs_1', 'front', '1:1', 'https://m/1.jpg'],
      ['base_SameStyle_Mugs_3', 'top view', '1:1', 'https://m/3.jpg'],
    ])
    expect(group.inputs[0]).toMatchObject({ image: '/work/Products/mug/base.png', output_dir: '/work/Products/mug', model_key: 'm1' })
    expect(created[0].children).toEqual([
      { taskId: 'g-1', typeLabel: 'Image set same style' },
      { taskId: 'g-3', typeLabel: 'Image set same style' },
    ])
    expect(toasts.calls).toEqual([['success', 'Same-style task created successfully']])
  })
})

describe('before anything is created', () => {
  const reference = { id: 'v', name: 'Clip', mediaType: 'image', filePath: '/assets/clip.MOV', reusePrompt: 'spin' }
  const renderVideoDialog = () =>
    render(
      <VideoSameStyleDialog
        open
        onOpenChange={() => undefined}
        definition={definition('cloud.video_same_style')}
        reference={reference}
        session={session}
        pointsRules={rules}
        workspaceContext={workspace([])}
      />,
    )
  const readiness: [string, unknown, string][] = [
    ['a product still preparing, without a message', { status: 'preparing', message: '' }, 'Video same-style product is not ready yet.'],
    ['a failed status check', new Rejection('db locked'), 'Could not verify product environment. Please try again later.'],
  ]
  it.each(readiness)('%s stops the submission', async (_name, status, text) => {
    const calls = recordingBridge({ get_product_preparation_status: status })
    renderVideoDialog()
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Create task' }))
    await flush()
    expect(toasts.calls).toEqual([['error', text]])
    expect(calls.map((call) => call.command)).toEqual(['get_product_preparation_status'])
    expect(screen.getByRole('dialog', { name: 'Video same style' })).toBeTruthy()
  })

  it('a clip.MOV recorded as an image is a video reference, sent as a local path', async () => {
    const calls = recordingBridge({ get_product_preparation_status: { status: 'ready' }, create_task: task('v-1') })
    renderVideoDialog()
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Create task' }))
    await flush()
    const input = (calls.find((call) => call.command === 'create_task')?.args.payload as { input: Record<string, unknown> }).input
    expect(input.reference_video).toBe('/assets/clip.MOV')
    expect(input).not.toHaveProperty('reference_video_url')
    expect(toasts.calls).toEqual([['success', 'Same-style task created successfully']])
  })

  it('a failed creation shows its text and keeps the dialog open with its values', async () => {
    recordingBridge({
      get_product_preparation_status: { status: 'ready' },
      create_task: new Rejection('  积分不足  '),
    })
    render(
      <ImageSameStyleDialog
        open
        onOpenChange={() => undefined}
        definition={definition('cloud.image_same_style')}
        reference={{ id: 'a', name: 'A', mediaType: 'image', filePath: 'https://m/a.jpg', reusePrompt: 'kept prompt' }}
        session={session}
        pointsRules={rules}
        workspaceContext={workspace([])}
      />,
    )
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Create task' }))
    await flush()
    expect(toasts.calls).toEqual([['error', '积分不足']])
    expect((screen.getByRole('textbox', { name: 'Prompt' }) as HTMLTextAreaElement).value).toBe('kept prompt')
  })

  it('without the product the dialog says to sync the catalog and cannot submit', async () => {
    recordingBridge({})
    render(
      <ImageSameStyleDialog
        open
        onOpenChange={() => undefined}
        definition={undefined}
        reference={{ id: 'a', name: 'A', mediaType: 'image', filePath: 'https://m/a.jpg' }}
        session={session}
        pointsRules={rules}
      />,
    )
    await flush()
    expect(screen.getByText('Image same-style product not found. Sync the product catalog from the cloud first.')).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Create task' }) as HTMLButtonElement).disabled).toBe(true)
  })
})
