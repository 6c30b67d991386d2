import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { useState } from 'react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { FormValue, FormValues, TaskFormField } from '../../shared/commands/types'
import '../../shared/i18n'
import { ColorPaletteField } from './ColorPaletteField'
import { DirectoryPathField } from './DirectoryPathField'
import { ImageSelectField } from './ImageSelectField'
import { maskPathFor } from './maskExport'
import { stepValue } from './NumberStepper'
import { TaskFileField, extensionColumn } from './TaskFileField'
import { TaskForm } from './TaskForm'
import { safeNameComponent } from './pathParts'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

// Rendering whole screens in jsdom is slow on a busy machine; the cases wait
// for events, so a longer limit only keeps a loaded run from failing.
vi.setConfig({ testTimeout: 30_000 })

// jsdom lacks the observer the switch and slider measure themselves with.

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

// Holds the value the way the owner of a form does.
function Owner({ render: view, initial }: { initial: FormValue; render: (value: FormValue, change: (v: FormValue) => void) => React.ReactNode }) {
  const [value, setValue] = useState<FormValue>(initial)
  return (
    <>
      {view(value, setValue)}
      <output data-testid="value">{JSON.stringify(value)}</output>
    </>
  )
}
const shownValue = () => JSON.parse(screen.getByTestId('value').textContent ?? 'null')
const flush = () => act(async () => {})

describe('NumberStepper', () => {
  it.each([
    ['abc', 1, { min: 0, step: 0.5 }, '0.5'],
    ['abc', -1, { min: 0, step: 0.5 }, '0.0'],
    ['', 1, { step: 0.25 }, '0.25'],
    ['9', 1, { max: 9 }, '9'],
    ['3', -1, { step: 2 }, '1'],
    ['', -1, { min: 5 }, '5'],
    ['1.2', 1, { step: 0 }, '2'],
  ] as const)('%o pressed %i with %o gives %s', (current, direction, bounds, expected) => {
    expect(stepValue(current, direction, bounds)).toBe(expected)
  })
})

describe('ImageSelectField', () => {
  const field: TaskFormField = { key: 'refs', label: 'Refs', type: 'image_select', multiple: true, maxCount: 3, fileExt: ['.PNG', ' jpg '] }

  it('keeps the first three distinct paths and warns of the limit', async () => {
    const calls = recordingBridge({
      'plugin:dialog|open': ['/b.png', '/c.png', '/d.png'],
      validate_task_files: (args: Record<string, unknown>) => (args.payload as { paths: string[] }).paths.map((path) => ({ path, sizeBytes: 1 })),
    })
    render(<Owner initial={['/a.png', '/b.png']} render={(value, change) => <ImageSelectField field={field} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Choose image' }))
    await flush()
    expect(shownValue()).toEqual(['/a.png', '/b.png', '/c.png'])
    expect(toasts.calls).toContainEqual(['warning', 'You can select at most 3 reference image(s)'])
    const check = calls.find((entry) => entry.command === 'validate_task_files')
    expect(check?.args.payload).toEqual({ paths: ['/b.png', '/c.png', '/d.png'], fileExt: ['png', 'jpg'], maxFileSize: 10 * 1024 * 1024 })
    expect(screen.queryByRole('button', { name: 'Choose image' })).toBeNull()
    expect(screen.getByText('Supported formats: .png, .jpg · Max per image: 10.0 MB')).toBeTruthy()
  })

  it.each([
    ['nothing acceptable', ['/notes.txt'], [], [['warning', 'No matching images found. Check format and size limits.']]],
    ['a cancelled picker', null, [], []],
  ])('%s leaves the value as it was', async (_name, answer, accepted, expectedToasts) => {
    recordingBridge({ 'plugin:dialog|open': answer, validate_task_files: accepted })
    render(<Owner initial={['/a.png']} render={(value, change) => <ImageSelectField field={field} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Choose image' }))
    await flush()
    expect(shownValue()).toEqual(['/a.png'])
    expect(toasts.calls).toEqual(expectedToasts)
  })

  it('shows a thumbnail through the asset address, also for spaces and Chinese letters', async () => {
    recordingBridge({ 'plugin:dialog|open': '/图 片/红色 shoe.png', validate_task_files: [{ path: '/图 片/红色 shoe.png', sizeBytes: 5 }] })
    const single: TaskFormField = { key: 'image', label: 'Product image', type: 'image_select' }
    render(<Owner initial="" render={(value, change) => <ImageSelectField field={single} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Choose image' }))
    await flush()
    expect(shownValue()).toBe('/图 片/红色 shoe.png')
    const image = screen.getByRole('img') as HTMLImageElement
    expect(image.getAttribute('src')).toBe(`http://127.0.0.1:9/asset/${encodeURIComponent('/图 片/红色 shoe.png')}`)
    fireEvent.click(screen.getByRole('button', { name: 'Remove image' }))
    expect(shownValue()).toBe('')
  })
})

describe('TaskFileField', () => {
  it.each([
    ['/a/photo.JPG', 'jpg'],
    ['C:\\x\\archive.tar.gz', 'gz'],
    ['/a/.hidden', '-'],
    ['/a/trailing.', '-'],
    ['/a/noext', '-'],
  ])('the extension column of %s is %s', (path, expected) => {
    expect(extensionColumn(path)).toBe(expected)
  })

  it('without extensions opens the dialog unfiltered and sends none to the check', async () => {
    const calls: RecordedCall[] = recordingBridge({
      'plugin:dialog|open': ['/a.bin', '/b.bin'],
      validate_task_files: [{ path: '/a.bin', sizeBytes: 2048 }, { path: '/b.bin', sizeBytes: 10 }],
    })
    const field: TaskFormField = { key: 'files', label: 'Files', type: 'taskfile', multiple: true }
    render(<Owner initial={[]} render={(value, change) => <TaskFileField field={field} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Add file' }))
    await flush()
    const open = calls.find((entry) => entry.command === 'plugin:dialog|open')
    expect(open?.args.options).toEqual({ multiple: true })
    expect(calls.find((entry) => entry.command === 'validate_task_files')?.args.payload).toEqual({ paths: ['/a.bin', '/b.bin'], fileExt: [] })
    expect(shownValue()).toEqual(['/a.bin', '/b.bin'])
    const table = screen.getByRole('table', { name: 'Selected files' })
    expect(within(table).getByText('2.0 KB')).toBeTruthy()
    expect(screen.getByText('2 file(s) added')).toBeTruthy()
    expect(screen.getByText('Up to 50 files')).toBeTruthy()
  })

  it('scans a folder, cuts at the limit and asks before clearing all', async () => {
    const calls = recordingBridge({
      'plugin:dialog|open': '/photos',
      scan_task_files_in_directory: [{ path: '/photos/1.png', sizeBytes: 1 }, { path: '/photos/2.png', sizeBytes: 1 }, { path: '/photos/3.png', sizeBytes: 1 }],
    })
    const field: TaskFormField = { key: 'files', label: 'Files', type: 'taskfile', multiple: true, maxCount: 2, fileExt: ['png'], maxFileSize: 1024 }
    render(<Owner initial={[]} render={(value, change) => <TaskFileField field={field} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }))
    await flush()
    expect(calls.find((entry) => entry.command === 'scan_task_files_in_directory')?.args.payload).toEqual({
      directoryPath: '/photos',
      fileExt: ['png'],
      maxFileSize: 1024,
    })
    expect(shownValue()).toEqual(['/photos/1.png', '/photos/2.png'])
    expect(toasts.calls).toContainEqual(['warning', 'You can add at most 2 file(s)'])
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }))
    const dialog = await screen.findByRole('alertdialog')
    expect(within(dialog).getByText('2 file(s) selected. This cannot be undone.')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(shownValue()).toHaveLength(2)
    fireEvent.click(await screen.findByRole('button', { name: 'Clear all' }))
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Clear all' }))
    expect(shownValue()).toEqual([])
    expect(screen.getByText('No files yet')).toBeTruthy()
  })
})

describe('ColorPaletteField', () => {
  const field: TaskFormField = { key: 'color_palette', label: 'Colours', type: 'color_palette' }
  const hexBox = () => screen.getByRole('textbox', { name: 'Hex color' }) as HTMLInputElement

  it('keeps only hexadecimal characters, upper-cased, and restores the current colour on leaving', () => {
    render(<Owner initial={[]} render={(value, change) => <ColorPaletteField field={field} value={value} onChange={change} />} />)
    fireEvent.change(hexBox(), { target: { value: '#12ab' } })
    expect(hexBox().value).toBe('12AB')
    fireEvent.blur(hexBox())
    expect(hexBox().value).toBe('713CDD')
    fireEvent.change(hexBox(), { target: { value: 'GG0000' } })
    expect(hexBox().value).toBe('0000')
    fireEvent.keyDown(hexBox(), { key: 'Enter' })
    expect(toasts.calls).toEqual([['warning', 'Enter a valid 6-digit hex color (e.g. #713cdd).']])
    expect(shownValue()).toEqual([])
  })

  it('adds with Enter, refuses a duplicate and the colour past the limit', () => {
    const fifty = Array.from({ length: 50 }, (_, index) => `#0000${index.toString(16).padStart(2, '0')}`)
    render(<Owner initial={['#ff0000']} render={(value, change) => <ColorPaletteField field={field} value={value} onChange={change} />} />)
    fireEvent.change(hexBox(), { target: { value: '00ff00' } })
    fireEvent.keyDown(hexBox(), { key: 'Enter' })
    expect(shownValue()).toEqual(['#ff0000', '#00ff00'])
    fireEvent.keyDown(hexBox(), { key: 'Enter' })
    expect(toasts.calls).toEqual([['warning', 'That color is already added.']])
    cleanup()
    render(<Owner initial={fifty} render={(value, change) => <ColorPaletteField field={field} value={value} onChange={change} />} />)
    fireEvent.change(hexBox(), { target: { value: 'ABCDEF' } })
    fireEvent.keyDown(hexBox(), { key: 'Enter' })
    expect(toasts.calls.at(-1)).toEqual(['warning', 'You can add up to 50 colors.'])
    expect((screen.getByRole('button', { name: 'Add color' }) as HTMLButtonElement).disabled).toBe(true)
  })

  it('says the eyedropper is missing where the web view has none', () => {
    render(<Owner initial={[]} render={(value, change) => <ColorPaletteField field={field} value={value} onChange={change} />} />)
    fireEvent.click(screen.getByRole('button', { name: 'Eyedropper' }))
    expect(toasts.calls).toEqual([['info', 'Eyedropper is not supported here. Use the color picker.']])
  })
})

describe('DirectoryPathField', () => {
  it('switched to custom after "1" shows an empty path until a folder is chosen', () => {
    const picked: string[] = []
    render(
      <Owner
        initial="1"
        render={(value, change) => (
          <DirectoryPathField id="d" fieldKey="output_dir" label="Output" value={value as string} onChange={change} onPickDirectory={(key) => picked.push(key)} />
        )}
      />,
    )
    expect(screen.queryByRole('button', { name: 'Choose folder' })).toBeNull()
    fireEvent.click(screen.getByRole('radio', { name: 'Custom folder' }))
    expect(shownValue()).toBe('')
    expect((screen.getByRole('textbox', { name: 'Output' }) as HTMLInputElement).value).toBe('')
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }))
    expect(picked).toEqual(['output_dir'])
  })
})

describe('mask file names', () => {
  it.each([
    ['/photos/model a.png', '/photos/.tmp/model a_mask_1700.jpg'],
    ['C:\\photos\\look.JPG', 'C:\\photos\\.tmp\\look_mask_1700.jpg'],
    ['/photos/.png', '/photos/.tmp/.png_mask_1700.jpg'],
  ])('%s', (source, expected) => {
    expect(maskPathFor(source, 1700)).toBe(expected)
  })

  it.each([
    ['a/b', 'a_b'],
    ['a\\b', 'a_b'],
    ['.', 'output'],
    ['..', 'output'],
    ['...', '...'],
  ])('the name %s stays one component: %s', (name, expected) => {
    expect(safeNameComponent(name)).toBe(expected)
  })
})

describe('TaskForm', () => {
  function Form({ fields, initial, onSubmit }: { fields: TaskFormField[]; initial: FormValues; onSubmit: () => void }) {
    const [values, setValues] = useState(initial)
    return (
      <>
        <TaskForm
          fields={fields}
          formId="task-form"
          values={values}
          onChange={(key, value) => setValues((old) => ({ ...old, [key]: value }))}
          onPickFile={() => undefined}
          onPickDirectory={() => undefined}
          onSubmit={onSubmit}
        />
        <button type="submit" form="task-form">
          Run
        </button>
      </>
    )
  }

  it.each([
    ['a required image left empty', [{ key: 'image', label: 'Product image', type: 'image_select', required: true }], { image: '' }, 'Please fill in Product image'],
    ['a required switch left off', [{ key: 'agree', label: 'Agree', type: 'switch', required: true }], { agree: false }, 'Please fill in Agree'],
    ['an optional switch', [{ key: 'agree', label: 'Agree', type: 'switch' }], { agree: false }, undefined],
    ['the first missing of two', [{ key: 'a', label: 'A', required: true }, { key: 'b', label: 'B', required: true }], { a: 'x', b: ' ' }, 'Please fill in B'],
  ] as [string, TaskFormField[], FormValues, string | undefined][])('%s', (_name, fields, initial, expected) => {
    const submitted = vi.fn()
    render(<Form fields={fields} initial={initial} onSubmit={submitted} />)
    fireEvent.click(screen.getByRole('button', { name: 'Run' }))
    if (expected) {
      expect(toasts.calls).toEqual([['error', expected]])
      expect(submitted).not.toHaveBeenCalled()
    } else {
      expect(submitted).toHaveBeenCalledTimes(1)
    }
  })

  it('renders an unknown type as a text input and an option list that is not a list as a disabled select', () => {
    const fields: TaskFormField[] = [
      { key: 'mystery', label: 'Mystery', type: 'hologram' },
      { key: 'size', label: 'Size', type: 'select', options: 'big' },
    ]
    render(<Form fields={fields} initial={{ mystery: '', size: '' }} onSubmit={() => undefined} />)
    const text = screen.getByRole('textbox', { name: 'Mystery' }) as HTMLInputElement
    expect(text.placeholder).toBe('Enter Mystery')
    fireEvent.change(text, { target: { value: 'typed' } })
    expect(text.value).toBe('typed')
    expect((screen.getByRole('combobox', { name: 'Size' }) as HTMLButtonElement).disabled).toBe(true)
    expect(screen.getByText('No options available. Check the field options configuration.')).toBeTruthy()
  })

  it('submits by Enter in a field without the browser check', () => {
    const submitted = vi.fn()
    render(<Form fields={[{ key: 'name', label: 'Name', required: true }]} initial={{ name: 'x' }} onSubmit={submitted} />)
    const form = document.getElementById('task-form') as HTMLFormElement
    expect(form.noValidate).toBe(true)
    fireEvent.submit(form)
    expect(submitted).toHaveBeenCalledTimes(1)
  })
})
