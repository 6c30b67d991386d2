import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../../shared/commands/testBridge'
import { toasts } from '../../../testing/toasts'
import { LibraryPicturePicker, type LibraryPicture, type LibraryPicturePickerProps } from './LibraryPicturePicker'

vi.mock('sonner', () => import('../../../testing/toasts').then((module) => module.toastDouble))

const rows = [
  { id: 's1', name: 'Beach Sunset', imagePath: '/lib/scenes/beach.png', status: 'success', updatedAt: 7 },
  { id: 's2', name: 'Kitchen', imagePath: '/lib/scenes/kitchen.png', status: 'running', updatedAt: 8 },
  { id: 's3', name: 'Forest', imagePath: '  ', status: 'success', updatedAt: 9 },
  { id: 's4', name: 'Studio', imagePath: '/lib/scenes/studio.png', status: 'failed', updatedAt: 9 },
  { id: 's5', name: 'Sunny Patio', imagePath: '/lib/scenes/patio.png', status: 'success', updatedAt: 10 },
]

let calls: RecordedCall[] = []
let changes: (LibraryPicture | null)[] = []

beforeEach(() => {
  toasts.calls = []
  changes = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

function Harness({ initial = null, ...props }: Partial<LibraryPicturePickerProps> & { initial?: LibraryPicture | null }) {
  const [value, setValue] = useState<LibraryPicture | null>(initial)
  return (
    <LibraryPicturePicker
      library="scene"
      label="Scene selection"
      {...props}
      value={value}
      onChange={(next) => {
        changes.push(next)
        setValue(next)
      }}
    />
  )
}

const cardNames = () => screen.queryAllByRole('button', { name: /^Select (scene|model) / }).map((button) => button.getAttribute('aria-label'))

describe('the library grid', () => {
  it('offers only finished rows that have a picture, filters by name in any case and picks a row’s picture', async () => {
    calls = recordingBridge({ list_scene_library_items: rows })
    render(<Harness />)
    expect(screen.getByRole('status').textContent).toBe('Loading…')
    await waitFor(() => expect(cardNames()).toEqual(['Select scene Beach Sunset', 'Select scene Sunny Patio']))

    const search = screen.getByRole('searchbox', { name: 'Search scene name' })
    fireEvent.change(search, { target: { value: 'SUN' } })
    expect(cardNames()).toEqual(['Select scene Beach Sunset', 'Select scene Sunny Patio'])
    fireEvent.change(search, { target: { value: 'patio' } })
    expect(cardNames()).toEqual(['Select scene Sunny Patio'])
    fireEvent.change(search, { target: { value: 'kitchen' } })
    expect(cardNames()).toEqual([])
    expect(screen.getByText('No matching scenes')).toBeTruthy()

    fireEvent.change(search, { target: { value: '' } })
    fireEvent.click(screen.getByRole('button', { name: 'Select scene Sunny Patio' }))
    expect(changes).toEqual([{ path: '/lib/scenes/patio.png', name: 'Sunny Patio' }])
    expect(screen.getByRole('button', { name: 'Select scene Sunny Patio' }).getAttribute('aria-pressed')).toBe('true')
    // The card's picture carries the row's version, so a regenerated row shows its new picture.
    const card = screen.getByRole('button', { name: 'Select scene Sunny Patio' })
    expect(card.querySelector('img')?.getAttribute('src')).toContain('?v=10')
    expect(calls.map((call) => call.command)).toEqual(['list_scene_library_items'])
  })

  it('reads the model library with its own texts, and a failed load leaves an empty list with the notice', async () => {
    const cases: [unknown, string][] = [
      [new Rejection('database is locked'), 'database is locked'],
      [new Rejection(''), 'Failed to load model library'],
    ]
    for (const [answer, text] of cases) {
      toasts.calls = []
      calls = recordingBridge({ list_model_library_items: answer })
      render(<Harness library="model" label="Model selection" />)
      await waitFor(() => expect(screen.getByText('No matching models')).toBeTruthy())
      expect(toasts.calls).toEqual([['error', text]])
      expect(calls.map((call) => call.command)).toEqual(['list_model_library_items'])
      expect(screen.getByRole('searchbox', { name: 'Search model name' })).toBeTruthy()
      cleanup()
    }
  })
})

describe('an upload', () => {
  const chosen = { path: '/lib/scenes/beach.png', name: 'Beach Sunset' }

  it('is checked for the picture formats and 10 MiB, and is named after its file', async () => {
    calls = recordingBridge({
      list_model_library_items: [],
      'plugin:dialog|open': '/home/shop/My model.final.JPG',
      validate_task_files: [{ path: '/home/shop/My model.final.JPG', sizeBytes: 1000 }],
    })
    render(<Harness library="model" label="Model selection" />)
    fireEvent.click(screen.getByRole('button', { name: 'Upload' }))
    await waitFor(() => expect(changes).toEqual([{ path: '/home/shop/My model.final.JPG', name: 'My model.final' }]))
    const dialog = calls.find((call) => call.command === 'plugin:dialog|open')
    expect(dialog?.args).toEqual({
      options: { multiple: false, title: 'Upload model image', filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }] },
    })
    const check = calls.find((call) => call.command === 'validate_task_files')
    expect(check?.args).toEqual({
      payload: { paths: ['/home/shop/My model.final.JPG'], fileExt: ['png', 'jpg', 'jpeg', 'webp', 'bmp'], maxFileSize: 10 * 1024 * 1024 },
    })
    expect(screen.getByText('My model.final')).toBeTruthy()
  })

  it('keeps the earlier choice when the file is refused or the file dialog fails, with the use’s own texts', async () => {
    const cases: { name: string; answers: Record<string, unknown>; props: Partial<LibraryPicturePickerProps>; toast: [string, string] }[] = [
      {
        name: 'too large or wrong format (scene)',
        answers: { 'plugin:dialog|open': ['/big.png'], validate_task_files: [] },
        props: {},
        toast: ['warning', 'Choose a valid scene image (≤10MB).'],
      },
      {
        name: 'refused for a character',
        answers: { 'plugin:dialog|open': '/big.png', validate_task_files: [] },
        props: { library: 'model', texts: { invalidFileKey: 'productWorkspace.auto.k105', pickFailedKey: 'productWorkspace.auto.k109' } },
        toast: ['warning', 'Select an image within format and size limits (≤10MB).'],
      },
      {
        name: 'the dialog fails without a text',
        answers: { 'plugin:dialog|open': new Rejection('') },
        props: {},
        toast: ['error', 'Failed to select scene image'],
      },
      {
        name: 'the dialog fails with a text',
        answers: { 'plugin:dialog|open': new Rejection('dialog is busy') },
        props: { library: 'model' },
        toast: ['error', 'dialog is busy'],
      },
    ]
    for (const { name, answers, props, toast } of cases) {
      toasts.calls = []
      changes = []
      calls = recordingBridge({ list_scene_library_items: [], list_model_library_items: [], ...answers })
      render(<Harness initial={chosen} {...props} />)
      fireEvent.click(screen.getByRole('button', { name: 'Upload' }))
      await waitFor(() => expect(toasts.calls, name).toEqual([toast]))
      expect(changes, name).toEqual([])
      expect(screen.getByText('Beach Sunset'), name).toBeTruthy()
      cleanup()
    }
  })

  it('does nothing when the file dialog is cancelled', async () => {
    calls = recordingBridge({ list_scene_library_items: [], 'plugin:dialog|open': null })
    render(<Harness />)
    fireEvent.click(screen.getByRole('button', { name: 'Upload' }))
    await waitFor(() => expect(calls.some((call) => call.command === 'plugin:dialog|open')).toBe(true))
    expect(calls.some((call) => call.command === 'validate_task_files')).toBe(false)
    expect(changes).toEqual([])
    expect(toasts.calls).toEqual([])
  })
})

describe('the chosen picture', () => {
  it('shows its name, else the library’s fallback, previews large and clears', async () => {
    calls = recordingBridge({ list_scene_library_items: [] })
    render(<Harness initial={{ path: '/up/x.png', name: ' ' }} />)
    expect(screen.getByText('Scene selected')).toBeTruthy()

    fireEvent.click(screen.getByRole('button', { name: 'Preview scene' }))
    const preview = await screen.findByRole('dialog', { name: 'Scene preview' })
    expect(within(preview).getByRole('img', { name: 'Scene preview' }).getAttribute('src')).toContain(encodeURIComponent('/up/x.png'))
    fireEvent.click(within(preview).getByRole('button', { name: 'Close' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())

    fireEvent.click(screen.getByRole('button', { name: 'Clear' }))
    expect(changes).toEqual([null])
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull()
  })
})
