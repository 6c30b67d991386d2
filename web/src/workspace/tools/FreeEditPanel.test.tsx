import { describe, expect, it, vi } from 'vitest'
import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { FreeEditPanel, chipCaption, extractFreeEditPrompt, type FreeEditPanelProps } from './FreeEditPanel'
import { cloudDefinition, freshScreenPerTest, modelField } from './toolTestSupport'

import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

freshScreenPerTest()

const definition = cloudDefinition('cloud.image_free_edit', [modelField(['fe-1'])], 'Free edit')

function mount(props: Partial<FreeEditPanelProps> = {}) {
  const created: unknown[][] = []
  const onClose = vi.fn()
  render(
    <FreeEditPanel
      source={{ path: '/shop/p1/shot.tiff', frame: { x: 5, y: 6, width: 70, height: 80 } }}
      product={{ productDirPath: '/shop/p1' }}
      session={{ accessToken: 'tok', pointsBalance: 10 }}
      definition={definition}
      pointsRules={[{ productType: 'cloud.image_free_edit', modelKey: 'fe-1', pointsCost: 4 }]}
      onTasksCreated={(...args) => created.push(args)}
      position={{ left: 0, top: 64 }}
      onClose={onClose}
      {...props}
    />,
  )
  return { created, onClose, area: screen.getByRole('textbox', { name: 'Edit prompt' }) }
}

// The file dialog answers these paths one pick at a time.
function dialogAnswers(paths: string[]) {
  const queue = [...paths]
  return () => queue.shift() ?? null
}

const insert = () => fireEvent.click(screen.getByRole('button', { name: 'Insert reference image' }))
const apply = () => fireEvent.click(screen.getByRole('button', { name: /^Apply changes/ }))
const chips = (area: HTMLElement) => area.querySelectorAll('[data-reference-path]')

describe('free edit prompt rules', () => {
  it.each([
    ['/refs/red.png', 'red.png'],
    ['/refs/a-very-long-name.png', 'a-very-lon…'],
    ['  ', '图片'],
  ])('a chip for %s reads %s', (path, caption) => {
    expect(chipCaption(path)).toBe(caption)
  })

  it('numbers the chips from 图2 in document order and drops the caret spacers', () => {
    const area = document.createElement('div')
    area.innerHTML =
      ' Put <span data-reference-path="/r/cup.png">cup</span>\u200B on<div>the <span data-reference-path="/r/table.jpg">t</span>\u200B</div> '
    expect(extractFreeEditPrompt(area)).toEqual({ prompt: 'Put 图2 on\nthe 图3', referenceImages: ['/r/cup.png', '/r/table.jpg'] })
  })
})

describe('the free edit panel', () => {
  it('inserts references at the caret, at most three, and sends them with the prompt', async () => {
    const calls = recordingBridge({
      'plugin:dialog|open': dialogAnswers(['/refs/one.png', '/refs/two.png', '/refs/three.png']),
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: '/shop/p1/shot_edited.png',
      create_task: { id: 'fe-task' },
    })
    const { area, created, onClose } = mount()
    area.textContent = 'ab'
    // The caret stands between "a" and "b".
    const caret = document.createRange()
    caret.setStart(area.firstChild as Text, 1)
    caret.collapse(true)
    document.getSelection()?.removeAllRanges()
    document.getSelection()?.addRange(caret)
    document.dispatchEvent(new Event('selectionchange'))

    insert()
    await waitFor(() => expect(chips(area)).toHaveLength(1))
    // The caret moved behind the new chip: the next one follows it.
    insert()
    await waitFor(() => expect(chips(area)).toHaveLength(2))
    insert()
    await waitFor(() => expect(chips(area)).toHaveLength(3))
    expect(extractFreeEditPrompt(area).prompt).toBe('a图2图3图4b')

    insert()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Up to 3 reference images.']]))
    expect(calls.filter((call) => call.command === 'plugin:dialog|open')).toHaveLength(3)
    expect(calls[0].args).toEqual({ options: { multiple: false, filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] } })

    toasts.calls = []
    apply()
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    // A .tiff source is written as PNG.
    expect(calls.find((call) => call.command === 'resolve_incremental_file_path')?.args).toEqual({
      payload: { desiredPath: '/shop/p1/shot_edited.png' },
    })
    expect(calls.find((call) => call.command === 'create_task')?.args).toEqual({
      payload: {
        productType: 'cloud.image_free_edit',
        accessToken: 'tok',
        input: {
          image: '/shop/p1/shot.tiff',
          model_key: 'fe-1',
          prompt: 'a图2图3图4b',
          custom_base_name: 'shot_edited',
          output_dir: '/shop/p1',
          reference_images: ['/refs/one.png', '/refs/two.png', '/refs/three.png'],
        },
      },
    })
    expect(created).toEqual([['fe-task', [{ taskId: 'fe-task', typeLabel: 'Free edit' }], { x: 5, y: 6, width: 70, height: 80 }]])
  })

  it('appends a chip at the end when the caret is outside, and sends no reference list without chips', async () => {
    const calls = recordingBridge({
      'plugin:dialog|open': dialogAnswers(['/refs/x.png']),
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: '/shop/p1/shot_edited (1).png',
      create_task: { id: 'fe-2' },
    })
    const { area, onClose } = mount()
    area.textContent = 'brighter'
    insert()
    await waitFor(() => expect(chips(area)).toHaveLength(1))
    expect(extractFreeEditPrompt(area).prompt).toBe('brighter图2')

    area.textContent = '  brighter  '
    apply()
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    const input = calls.find((call) => call.command === 'create_task')?.args.payload as { input: Record<string, unknown> }
    expect(input.input).toEqual({
      image: '/shop/p1/shot.tiff',
      model_key: 'fe-1',
      prompt: 'brighter',
      custom_base_name: 'shot_edited (1)',
      output_dir: '/shop/p1',
    })
  })

  it('asks for a prompt before anything else but the source', async () => {
    const calls = recordingBridge()
    const { area } = mount({ session: { accessToken: '' }, definition: null })
    area.textContent = '\u200B  '
    apply()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Enter an edit prompt.']]))
    toasts.calls = []
    area.textContent = 'warmer'
    apply()
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Please sign in before Free edit.']]))
    expect(calls).toEqual([])
  })
})
