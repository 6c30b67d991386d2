import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { POLL_INTERVALS_MS } from '../../shared/commands/polls'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { GeneratedLibraryItem, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import '../../shared/i18n'
import {
  MODEL_LIBRARY,
  SCENE_LIBRARY,
  canRegenerate,
  formLayout,
  pointsValues,
  regenerateFormValues,
  submittedFormInput,
  viewFields,
} from './generatedLibrary'
import { ModelLibraryView } from './ModelLibraryView'
import { SceneLibraryView } from './SceneLibraryView'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

// Two presses before React renders again, as a quick double click lands: the
// button is not disabled yet for the second one.
const doublePress = (button: HTMLElement) =>
  act(() => {
    button.click()
    button.click()
  })

const MODEL_FIELDS: TaskFormField[] = [
  { key: 'reference_image', label: 'Reference', type: 'image_select' },
  { key: 'model_name', label: 'Model name', type: 'text', required: true },
  { key: 'model_country', label: 'Country', type: 'select', options: ['US', 'CN'], default: 'US' },
  { key: 'model_gender', label: 'Gender', type: 'select', options: ['female', 'male'], default: 'female' },
  { key: 'model_key', label: 'Engine', type: 'select', options: ['fast', 'fine'], default: 'fast' },
  { key: 'extra_prompt', label: 'Extra', type: 'textarea' },
  { key: 'hidden_style', label: 'Style', type: 'text', default: 'studio' },
  { key: 'custom_base_name', type: 'text' },
  { key: 'output_dir', type: 'directory_path' },
]

const modelDefinition: ProductDefinition = {
  productType: 'cloud.model_generate',
  name: 'Model generate',
  executionMode: 'cloud',
  form: { fields: MODEL_FIELDS },
}

const sceneDefinition: ProductDefinition = {
  productType: 'cloud.scene_generate',
  name: 'Scene generate',
  executionMode: 'cloud',
  form: {
    fields: [
      { key: 'reference_image', label: 'Reference', type: 'image_select' },
      { key: 'scene_name', label: 'Scene name', type: 'text', required: true },
      { key: 'extra_prompt', label: 'Extra', type: 'textarea' },
    ],
  },
}

const POINTS_RULES = [
  { productType: 'cloud.model_generate', modelKey: '', pointsCost: 10, pointsCostParams: { model_gender: { male: 2 } } },
  { productType: 'cloud.model_generate', modelKey: 'fine', pointsCost: 30 },
]

const item = (id: string, extra: Partial<GeneratedLibraryItem> = {}): GeneratedLibraryItem => ({
  id,
  name: `Item ${id}`,
  status: 'success',
  imagePath: `/ws/models/${id}.png`,
  lastTaskId: `task-${id}`,
  updatedAt: 1,
  ...extra,
})

const callsOf = (calls: RecordedCall[], command: string) => calls.filter((entry) => entry.command === command)
const payloadOf = (entry: RecordedCall) => entry.args.payload as Record<string, unknown>

describe('the rules both libraries share', () => {
  it('leave the native naming fields out of the form', () => {
    expect(viewFields(modelDefinition).map((field) => field.key)).not.toContain('custom_base_name')
    expect(viewFields(modelDefinition).map((field) => field.key)).not.toContain('output_dir')
    expect(viewFields(undefined)).toEqual([])
  })

  it('place the fields the definition has, dropping missing keys and empty rows', () => {
    const fields = viewFields(modelDefinition)
    const layout = formLayout(MODEL_LIBRARY, fields)
    expect(layout.left?.key).toBe('reference_image')
    expect(layout.rows.map((row) => row.map((field) => field.key))).toEqual([
      ['model_name', 'model_country'],
      ['model_gender'],
      ['model_key'],
      ['extra_prompt'],
    ])
    const scene = formLayout(SCENE_LIBRARY, viewFields(sceneDefinition))
    expect(scene.rows.map((row) => row.map((field) => field.key))).toEqual([['scene_name'], ['extra_prompt']])
  })

  it.each([
    ['a field the stored input lacks keeps its default', { model_name: 'Ava' }, { model_name: 'Ava', model_country: 'US' }],
    ['stored texts, booleans and lists win', { model_country: 'CN', reference_image: '/a.png', extra_prompt: 'smile' }, { model_country: 'CN', reference_image: '/a.png', extra_prompt: 'smile' }],
    ['a number or an object is not a form value', { model_country: 7, model_gender: { x: 1 } }, { model_country: 'US', model_gender: 'female' }],
    ['a list of strings is taken whole', { extra_prompt: ['a', 'b'] }, { extra_prompt: ['a', 'b'] }],
  ])('seed a regenerate form: %s', (_name, formInput, expected) => {
    expect(regenerateFormValues(modelDefinition, { formInput })).toMatchObject(expected)
  })

  it('seed a regenerate form from defaults when the stored input is not an object', () => {
    expect(regenerateFormValues(modelDefinition, { formInput: null })).toMatchObject({ model_country: 'US', hidden_style: 'studio' })
    expect(regenerateFormValues(modelDefinition, { formInput: ['x'] as unknown as Record<string, unknown> })).toMatchObject({
      model_gender: 'female',
    })
  })

  it('submit every field of the view, texts trimmed, and price only the non-file values', () => {
    const fields = viewFields(modelDefinition)
    const values = { reference_image: ' /a.png ', model_name: '  Ava ', model_key: 'fine', extra_prompt: '   ', hidden_style: 'studio', stray: 'x' }
    expect(submittedFormInput(fields, values)).toEqual({
      reference_image: '/a.png',
      model_name: 'Ava',
      model_country: undefined,
      model_gender: undefined,
      model_key: 'fine',
      extra_prompt: '',
      hidden_style: 'studio',
    })
    expect(pointsValues(fields, { ...values, model_gender: true })).toEqual({
      model_name: 'Ava',
      model_key: 'fine',
      model_gender: true,
      hidden_style: 'studio',
    })
  })

  it.each([
    [MODEL_LIBRARY, item('a'), true],
    [MODEL_LIBRARY, item('a', { status: 'generating' }), false],
    [MODEL_LIBRARY, item('a', { status: 'failed' }), false],
    [SCENE_LIBRARY, item('a'), true],
    [SCENE_LIBRARY, item('a', { imported: true }), false],
    [SCENE_LIBRARY, item('a', { imported: true, status: 'failed' }), false],
  ])('offer regenerating (%#)', (library, entry, expected) => {
    expect(canRegenerate(library, entry)).toBe(expected)
  })
})

function renderModels(answers: Record<string, unknown>, props: Partial<Parameters<typeof ModelLibraryView>[0]> = {}) {
  const calls = recordingBridge({ list_products: { products: [], pointsRules: POINTS_RULES }, ...answers })
  render(<ModelLibraryView definition={modelDefinition} accessToken="tok-1" {...props} />)
  return calls
}

const card = (name: string) => screen.getByRole('button', { name }).closest('li') as HTMLElement

function openMenu(name: string) {
  fireEvent.contextMenu(card(name))
  return screen.getByRole('menu')
}

describe('the model library view', () => {
  it.each([
    ['a refusal shows the fallback', new Rejection('db locked'), 'Failed to load model library'],
    ['an empty list invites a first model', [], 'No models yet. Click Add model to start generating.'],
  ])('loads: %s', async (_name, answer, text) => {
    renderModels({ list_model_library_items: answer })
    expect(screen.getByText('Loading…')).toBeTruthy()
    await flush()
    expect(screen.getByText(text)).toBeTruthy()
  })

  it('shows the count, the states and Regenerate only on finished cards', async () => {
    renderModels({
      list_model_library_items: [item('a'), item('b', { status: 'generating', imagePath: '' }), item('c', { status: 'failed' })],
      sync_cloud_tasks: null,
      get_task: { id: 'task-b', status: 'running' },
    })
    await flush()
    expect(screen.getByText('3 model(s) total')).toBeTruthy()
    expect(within(card('Item b')).getByText('Generating…')).toBeTruthy()
    expect(within(card('Item c')).getByText('Generation failed')).toBeTruthy()
    expect(within(card('Item a')).getByRole('button', { name: 'Regenerate' })).toBeTruthy()
    expect(within(card('Item b')).queryByRole('button', { name: 'Regenerate' })).toBeNull()
    expect(within(card('Item c')).queryByRole('button', { name: 'Regenerate' })).toBeNull()
  })

  it('watches a generating item one tick at a time and reloads once when its task fails', async () => {
    vi.useFakeTimers()
    let syncs = 0
    let releaseSync: () => void = () => undefined
    let taskStatus = 'running'
    let listed = [item('a', { status: 'generating' })]
    const calls = renderModels({
      list_model_library_items: () => listed,
      // The first synchronisation hangs: later timer rounds must not start
      // more of them behind it.
      sync_cloud_tasks: () => {
        syncs += 1
        if (syncs > 1) return null
        return new Promise<null>((resolve) => {
          releaseSync = () => resolve(null)
        })
      },
      get_task: () => ({ id: 'task-a', status: taskStatus }),
    })
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(screen.getByText('Syncing…')).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.modelSceneGeneration * 4))
    expect(syncs).toBe(1)

    releaseSync()
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(callsOf(calls, 'get_task').map((entry) => payloadOf(entry).taskId)).toEqual(['task-a'])
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(1)
    expect(screen.queryByText('Syncing…')).toBeNull()

    taskStatus = 'failed'
    listed = [item('a', { status: 'failed' })]
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.modelSceneGeneration))
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(2)
    expect(within(card('Item a')).getByText('Generation failed'))

    // Nothing is generating any more: the watch has stopped.
    const asked = calls.length
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.modelSceneGeneration * 3))
    expect(calls.length).toBe(asked)
  })

  it('skips a task it cannot read and stops watching when the view goes away', async () => {
    vi.useFakeTimers()
    const calls = renderModels({
      list_model_library_items: [item('a', { status: 'generating' }), item('b', { status: 'generating' })],
      sync_cloud_tasks: new Rejection('offline'),
      get_task: (args: CommandArgs) => {
        const id = (args.payload as { taskId: string }).taskId
        return id === 'task-a' ? Promise.reject('gone') : { id, status: 'running' }
      },
    })
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(callsOf(calls, 'get_task').map((entry) => payloadOf(entry).taskId)).toEqual(['task-a', 'task-b'])
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(1)
    cleanup()
    const asked = calls.length
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.modelSceneGeneration * 3))
    expect(calls.length).toBe(asked)
  })

  it('deletes the item the dialog opened for, once, even when the list changed under it', async () => {
    vi.useFakeTimers()
    let listed = [item('a'), item('b', { status: 'generating' })]
    let bStatus = 'running'
    let releaseDelete: () => void = () => undefined
    const calls = renderModels({
      list_model_library_items: () => listed,
      get_task: () => ({ id: 'task-b', status: bStatus }),
      delete_model_library_item: () =>
        new Promise<null>((resolve) => {
          releaseDelete = () => resolve(null)
        }),
    })
    await act(() => vi.advanceTimersByTimeAsync(0))
    fireEvent.click(within(openMenu('Item a')).getByRole('menuitem', { name: 'Delete' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    const dialog = screen.getByRole('alertdialog')
    expect(within(dialog).getByText('Delete 「Item a」? The generated image file will also be removed.')).toBeTruthy()

    // The watch reloads while the dialog is open, and the list it reads no
    // longer holds the item: the dialog still names and deletes that item.
    bStatus = 'success'
    listed = [item('b'), item('c')]
    await act(() => vi.advanceTimersByTimeAsync(POLL_INTERVALS_MS.modelSceneGeneration))
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(2)
    expect(within(screen.getByRole('alertdialog')).getByText(/「Item a」/)).toBeTruthy()

    const confirm = within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' })
    doublePress(confirm)
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Deleting…' })).toBeTruthy()
    // Escape does not close a dialog whose delete is in flight.
    fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' })
    expect(screen.getByRole('alertdialog')).toBeTruthy()
    releaseDelete()
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(callsOf(calls, 'delete_model_library_item').map(payloadOf)).toEqual([{ id: 'a' }])
    expect(toasts.calls).toContainEqual(['success', 'Model deleted.'])
    expect(screen.queryByRole('alertdialog')).toBeNull()
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(3)
  })

  it('refuses to delete a generating item with a notice only', async () => {
    const calls = renderModels({
      list_model_library_items: [item('a', { status: 'generating', imagePath: '' })],
      get_task: { id: 'task-a', status: 'running' },
    })
    await flush()
    const menu = openMenu('Item a')
    expect(within(menu).queryByRole('menuitem', { name: 'Show in folder' })).toBeNull()
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Cannot delete while generating' }))
    await flush()
    expect(toasts.calls).toContainEqual(['info', 'Model is still generating and cannot be deleted.'])
    expect(screen.queryByRole('alertdialog')).toBeNull()
    expect(callsOf(calls, 'delete_model_library_item')).toHaveLength(0)
  })

  it.each([
    ['the grid scrolls', () => fireEvent.scroll(screen.getByRole('list', { hidden: true }))],
    ['the window is resized', () => fireEvent(window, new Event('resize'))],
  ])('closes the card menu when %s', async (_name, move) => {
    renderModels({ list_model_library_items: [item('a')] })
    await flush()
    openMenu('Item a')
    fireEvent.scroll(screen.getByRole('menu'))
    expect(screen.getByRole('menu')).toBeTruthy()
    act(move)
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('shows a file in its folder, and opens the parent folder where revealing fails', async () => {
    const calls = renderModels({
      list_model_library_items: [item('a', { imagePath: ' /ws/models/a.png ' })],
      reveal_path_in_file_manager: new Rejection('no file manager'),
      open_directory: new Rejection('no opener'),
    })
    await flush()
    fireEvent.click(within(openMenu('Item a')).getByRole('menuitem', { name: 'Show in folder' }))
    await flush()
    expect(callsOf(calls, 'reveal_path_in_file_manager').map(payloadOf)).toEqual([{ filePath: '/ws/models/a.png' }])
    expect(callsOf(calls, 'open_directory').map(payloadOf)).toEqual([{ directoryPath: '/ws/models' }])
    expect(toasts.calls).toContainEqual(['error', 'Failed to open folder.'])
  })

  it.each([
    ['without a definition', { definition: undefined }, 'Product definition cloud.model_generate not found'],
  ])('refuses Add model %s', async (_name, props, text) => {
    renderModels({ list_model_library_items: [] }, props)
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Add model' }))
    expect(toasts.calls).toContainEqual(['error', text])
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it.each([
    ['no access token', '', '', 'Missing access token. Please sign in again.'],
    ['a blank required field', 'tok-1', '   ', 'Please fill in Model name'],
  ])('checks the form before it sends: %s', async (_name, token, modelName, text) => {
    const calls = renderModels({ list_model_library_items: [] }, { accessToken: token })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Add model' }))
    const dialog = await screen.findByRole('dialog', { name: 'Add model' })
    fireEvent.change(within(dialog).getByLabelText(/^Model name/), { target: { value: modelName } })
    fireEvent.click(within(dialog).getByRole('button', { name: /^Generate/ }))
    await flush()
    expect(toasts.calls).toContainEqual(['error', text])
    expect(callsOf(calls, 'create_model_library_item')).toHaveLength(0)
  })

  it('creates a model with one request per double press, priced by the rule of its engine', async () => {
    let releaseCreate: () => void = () => undefined
    const calls = renderModels({
      list_model_library_items: [],
      create_model_library_item: () =>
        new Promise<null>((resolve) => {
          releaseCreate = () => resolve(null)
        }),
    })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Add model' }))
    const dialog = await screen.findByRole('dialog', { name: /Add model/ })
    expect(within(dialog).getByText('Do not use public figures as model references')).toBeTruthy()
    expect(within(dialog).queryByLabelText('Style')).toBeNull()
    const generate = within(dialog).getByRole('button', { name: /^Generate\s*10$/ })
    fireEvent.change(within(dialog).getByLabelText(/^Model name/), { target: { value: '  Ava  ' } })
    doublePress(generate)
    await flush()
    expect(within(dialog).getByRole('button', { name: 'Generating…' })).toBeTruthy()
    releaseCreate()
    await flush()
    const created = callsOf(calls, 'create_model_library_item').map(payloadOf)
    expect(created).toHaveLength(1)
    expect(created[0].accessToken).toBe('tok-1')
    expect(created[0].formInput).toMatchObject({ model_name: 'Ava', model_country: 'US', model_key: 'fast', hidden_style: 'studio' })
    expect(created[0].formInput).not.toHaveProperty('custom_base_name')
    expect(toasts.calls).toContainEqual(['success', 'Model generation task created.'])
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(callsOf(calls, 'list_model_library_items')).toHaveLength(2)
  })

  it('regenerates with the stored values, the defaults filling what they lack', async () => {
    const calls = renderModels({
      list_model_library_items: [item('a', { formInput: { model_name: 'Ava', model_gender: 'male', model_key: 'fine' } })],
    })
    await flush()
    fireEvent.click(within(card('Item a')).getByRole('button', { name: 'Regenerate' }))
    const dialog = await screen.findByRole('dialog', { name: 'Regenerate model' })
    expect(within(dialog).queryByText('Do not use public figures as model references')).toBeNull()
    fireEvent.click(within(dialog).getByRole('button', { name: /^Generate\s*30$/ }))
    await flush()
    const sent = callsOf(calls, 'regenerate_model_library_item').map(payloadOf)
    expect(sent).toHaveLength(1)
    expect(sent[0]).toMatchObject({ id: 'a', accessToken: 'tok-1' })
    expect(sent[0].formInput).toMatchObject({ model_name: 'Ava', model_gender: 'male', model_key: 'fine', model_country: 'US' })
    expect(toasts.calls).toContainEqual(['success', 'Model regenerated.'])
  })

  it('keeps the dialog open and shows the fallback when the request is refused', async () => {
    renderModels({ list_model_library_items: [], create_model_library_item: new Rejection('余额不足') })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Add model' }))
    const dialog = await screen.findByRole('dialog', { name: /Add model/ })
    fireEvent.change(within(dialog).getByLabelText(/^Model name/), { target: { value: 'Ava' } })
    fireEvent.click(within(dialog).getByRole('button', { name: /^Generate/ }))
    await flush()
    expect(toasts.calls).toContainEqual(['error', 'Failed to submit'])
    expect(screen.getByRole('dialog', { name: /Add model/ })).toBeTruthy()
  })

  it('previews a picture under its name, never from the cache', async () => {
    renderModels({ list_model_library_items: [item('a')] })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Item a' }))
    const dialog = await screen.findByRole('dialog', { name: 'Item a' })
    const picture = within(dialog).getByRole('img', { name: 'Item a' }) as HTMLImageElement
    expect(picture.src).toMatch(/v=\d{10,}/)
  })
})

describe('the scene library view', () => {
  function renderScenes(answers: Record<string, unknown>) {
    const calls = recordingBridge({ list_products: { products: [], pointsRules: [] }, ...answers })
    render(<SceneLibraryView definition={sceneDefinition} accessToken="tok-1" />)
    return calls
  }

  it('offers no Regenerate on an imported scene, even a finished one', async () => {
    renderScenes({ list_scene_library_items: [item('a', { imported: true }), item('b')] })
    await flush()
    expect(screen.getByText('2 scene(s) total')).toBeTruthy()
    expect(within(card('Item a')).queryByRole('button', { name: 'Regenerate' })).toBeNull()
    expect(within(card('Item b')).getByRole('button', { name: 'Regenerate' })).toBeTruthy()
  })

  it('imports a scene after checking its name and image', async () => {
    let listed: GeneratedLibraryItem[] = []
    const calls = renderScenes({
      list_scene_library_items: () => listed,
      'plugin:dialog|open': '/photos/beach.jpg',
      validate_task_files: (args: CommandArgs) => {
        const { paths } = args.payload as { paths: string[] }
        return paths.map((path) => ({ path, sizeBytes: 10 }))
      },
      import_scene_library_item: () => {
        listed = [item('s1', { name: 'Beach', imported: true })]
        return null
      },
    })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Import scene' }))
    const dialog = await screen.findByRole('dialog', { name: 'Import scene' })
    const importButton = within(dialog).getByRole('button', { name: 'Import' })
    fireEvent.click(importButton)
    await flush()
    expect(toasts.calls).toContainEqual(['error', 'Please enter a scene name'])
    fireEvent.change(within(dialog).getByLabelText(/^Scene name/), { target: { value: '  Beach ' } })
    fireEvent.click(importButton)
    await flush()
    expect(toasts.calls).toContainEqual(['error', 'Please select a scene image'])

    fireEvent.click(within(dialog).getByRole('button', { name: 'Choose scene image' }))
    await flush()
    const validate = callsOf(calls, 'validate_task_files').map(payloadOf)
    expect(validate).toEqual([
      {
        paths: ['/photos/beach.jpg'],
        fileExt: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg', 'tif', 'tiff', 'ico', 'heic', 'avif'],
        maxFileSize: 10 * 1024 * 1024,
      },
    ])
    doublePress(importButton)
    await flush()
    expect(callsOf(calls, 'import_scene_library_item').map(payloadOf)).toEqual([
      { sceneName: 'Beach', sourceImagePath: '/photos/beach.jpg' },
    ])
    expect(toasts.calls).toContainEqual(['success', 'Scene imported.'])
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(within(card('Beach')).queryByRole('button', { name: 'Regenerate' })).toBeNull()

    // Opened again, the dialog starts empty.
    fireEvent.click(screen.getByRole('button', { name: 'Import scene' }))
    const again = await screen.findByRole('dialog', { name: 'Import scene' })
    expect((within(again).getByLabelText(/^Scene name/) as HTMLInputElement).value).toBe('')
    expect(within(again).getByRole('button', { name: 'Choose scene image' })).toBeTruthy()
  })

  it('warns when the chosen file is no usable image', async () => {
    renderScenes({ list_scene_library_items: [], 'plugin:dialog|open': '/photos/huge.png', validate_task_files: [] })
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'Import scene' }))
    const dialog = await screen.findByRole('dialog', { name: 'Import scene' })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Choose scene image' }))
    await flush()
    expect(toasts.calls).toContainEqual(['warning', 'No matching images found. Check format and size limits.'])
    expect(within(dialog).getByRole('button', { name: 'Choose scene image' })).toBeTruthy()
  })
})
