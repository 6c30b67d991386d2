import { describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import type { CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { TextEditPanel, textAreaRows, type TextEditPanelProps } from './TextEditPanel'
import { editOutputExtension } from './cloudToolTask'
import { textEditPrompt, textEditChanges } from './textEditPrompt'
import { cloudDefinition, freshScreenPerTest, modelField } from './toolTestSupport'

import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

freshScreenPerTest()

const definition = cloudDefinition('cloud.image_text_edit', [modelField(['te-1'])], 'Text edit')

const twoLines = {
  texts: ['Summer sale', '50% off'],
  regions: [{ quad: [[10.4, 20], [200, 20], [200, 60], [10, 60.6]] }, { quad: [[1, 2], [3, Number.NaN], [5, 6], [7, 8]] }],
}

function mount(props: Partial<TextEditPanelProps> = {}) {
  const created: unknown[][] = []
  const onClose = vi.fn()
  const recognizing: boolean[] = []
  render(
    <TextEditPanel
      source={{ path: '/shop/p1/Poster.WEBP', frame: { x: 0, y: 0, width: 300, height: 200 } }}
      product={{ productDirPath: '/shop/p1/' }}
      session={{ accessToken: 'tok', pointsBalance: 10 }}
      definition={definition}
      pointsRules={[{ productType: 'cloud.image_text_edit', modelKey: '', pointsCost: 3 }]}
      onTasksCreated={(...args) => created.push(args)}
      position={{ left: 400, top: 80 }}
      onClose={onClose}
      onRecognizingChange={(busy) => recognizing.push(busy)}
      {...props}
    />,
  )
  return { created, onClose, recognizing }
}

const apply = () => screen.getByRole('button', { name: /^Apply changes/ }) as HTMLButtonElement

describe('the text edit panel', () => {
  it('shows recognition running, then one area per line; an edited line becomes a task with its edits', async () => {
    let answer!: (value: unknown) => void
    const calls = recordingBridge({
      run_workspace_ppocr: () => new Promise((resolve) => (answer = resolve)),
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: (args: CommandArgs) => {
        expect(args).toEqual({ payload: { desiredPath: '/shop/p1/Poster_text edited.webp' } })
        return '/shop/p1/Poster_text edited (2).webp'
      },
      create_task: { id: 't-1' },
    })
    const { created, onClose, recognizing } = mount()
    expect(screen.getByRole('status').textContent).toBe('Recognizing text…')
    expect(apply().disabled).toBe(true)
    await act(async () => answer(twoLines))
    expect(recognizing).toEqual([true, false])

    const areas = screen.getAllByRole('textbox') as HTMLTextAreaElement[]
    expect(areas.map((area) => area.value)).toEqual(['Summer sale', '50% off'])
    fireEvent.change(areas[1], { target: { value: '60% off' } })
    fireEvent.click(apply())
    await waitFor(() => expect(onClose).toHaveBeenCalled())

    const changes = textEditChanges(
      [
        { text: 'Summer sale', quad: [[10.4, 20], [200, 20], [200, 60], [10, 60.6]] },
        { text: '50% off', quad: null },
      ],
      ['Summer sale', '60% off'],
    )
    const task = calls.find((call) => call.command === 'create_task')
    expect(task?.args).toEqual({
      payload: {
        productType: 'cloud.image_text_edit',
        accessToken: 'tok',
        input: {
          image: '/shop/p1/Poster.WEBP',
          model_key: 'te-1',
          prompt: textEditPrompt(changes),
          custom_base_name: 'Poster_text edited (2)',
          output_dir: '/shop/p1/',
          // The second region has a NaN corner, so it is sent without one.
          text_edit_ocr_edits: [{ lineIndex: 1, from: '50% off', to: '60% off', quadPixels: null }],
        },
      },
    })
    expect(created).toEqual([['t-1', [{ taskId: 't-1', typeLabel: 'Text edit' }], { x: 0, y: 0, width: 300, height: 200 }]])
    expect(toasts.calls).toEqual([['success', 'Text edit task created.']])
  })

  it('creates nothing while no line changed', async () => {
    const calls = recordingBridge({ run_workspace_ppocr: twoLines })
    mount()
    await waitFor(() => expect(apply().disabled).toBe(false))
    fireEvent.click(apply())
    await waitFor(() => expect(toasts.calls).toEqual([['info', 'No text was changed.']]))
    expect(calls.map((call) => call.command)).toEqual(['run_workspace_ppocr'])
  })

  it('refuses a signed-out submit with the submit text, and a failed output name with its fallback', async () => {
    recordingBridge({
      run_workspace_ppocr: twoLines,
      get_product_preparation_status: { status: 'ready' },
      resolve_incremental_file_path: new Rejection(''),
    })
    mount({ session: { accessToken: '', pointsBalance: 10 } })
    await waitFor(() => expect(apply().disabled).toBe(false))
    fireEvent.change(screen.getAllByRole('textbox')[0], { target: { value: 'Winter sale' } })
    fireEvent.click(apply())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Please sign in before submitting tasks.']]))
    cleanup()

    toasts.calls = []
    mount()
    await waitFor(() => expect(apply().disabled).toBe(false))
    fireEvent.change(screen.getAllByRole('textbox')[0], { target: { value: 'Winter sale' } })
    fireEvent.click(apply())
    await waitFor(() => expect(toasts.calls).toEqual([['error', 'Failed to generate output filename.']]))
  })

  it('says so when nothing was recognised', async () => {
    recordingBridge({ run_workspace_ppocr: { texts: [], regions: [] } })
    const { onClose } = mount()
    await waitFor(() => expect(screen.getByText('No OCR result. Close and retry.')).toBeTruthy())
    expect(toasts.calls).toEqual([['info', 'No text recognized.']])
    expect(onClose).not.toHaveBeenCalled()
  })

  it.each([
    ['without a token, the local failure alone', '', ['run_workspace_ppocr'], 'local engine missing'],
    [
      'with a token, both failures',
      'tok',
      ['run_workspace_ppocr', 'run_workspace_ppocr_cloud'],
      'Local OCR failed (local engine missing); cloud OCR failed (cloud down)',
    ],
  ])('closes on a failed recognition and names %s', async (_, token, commands, shown) => {
    const calls = recordingBridge({
      run_workspace_ppocr: new Rejection('local engine missing'),
      run_workspace_ppocr_cloud: new Rejection('cloud down'),
    })
    const { onClose } = mount({ session: { accessToken: token } })
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(toasts.calls).toEqual([['error', shown]])
    expect(calls.map((call) => call.command)).toEqual(commands)
  })
})

describe('text edit rules', () => {
  it.each([
    ['', 2],
    ['short', 2],
    ['x'.repeat(37), 3],
    ['a\nb\nc', 4],
    ['x'.repeat(400), 8],
  ])('a line of %j gets %i rows', (text, rows) => {
    expect(textAreaRows(text)).toBe(rows)
  })

  it.each([
    ['/p/a.WEBP', 'webp'],
    ['/p/a.jpeg', 'jpeg'],
    ['/p/a.avif', 'avif'],
    ['/p/a.tiff', 'png'],
    ['/p/noext', 'png'],
  ])('an edit of %s is written as .%s', (path, extension) => {
    expect(editOutputExtension(path)).toBe(extension)
  })
})
