import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { Rejection, recordingBridge } from '../shared/commands/testBridge'
import type { LibraryProduct } from '../shared/commands/types'
import '../shared/i18n'
import { SellingPointsDialog, joinSellingPoints, sellingPointRows } from './SellingPointsDialog'
import { toasts } from '../testing/toasts'

vi.mock('sonner', () => import('../testing/toasts').then((module) => module.toastDouble))

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const product = (sellingPoints: string): LibraryProduct => ({
  id: 'p1',
  name: 'Kettle',
  sellingPoints,
  baseImagePath: '/shop/p1/base.png',
  productDirPath: '/shop/p1',
})

function open(sellingPoints: string) {
  const changed: LibraryProduct[] = []
  const onClose = vi.fn()
  render(<SellingPointsDialog open product={product(sellingPoints)} onProductChange={(next) => changed.push(next)} onClose={onClose} />)
  return { changed, onClose }
}

const rowInputs = () => screen.getAllByRole('textbox') as HTMLInputElement[]
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save' }))

describe('selling point rows', () => {
  it.each([
    ['', ['']],
    ['   ', ['']],
    ['Light；Strong', ['Light', 'Strong']],
    [' Light ；；Strong', ['Light', '', 'Strong']],
    // Only the full-width semicolon separates; an ASCII one is part of a point.
    ['Light;Strong', ['Light;Strong']],
  ])('%j opens as %j', (text, rows) => {
    expect(sellingPointRows(text)).toEqual(rows)
  })

  it.each([
    [['Light', '', ' Strong '], 'Light；Strong'],
    [['', '  '], ''],
  ])('%j is stored as %j', (rows, text) => {
    expect(joinSellingPoints(rows)).toBe(text)
  })
})

describe('the selling points dialog', () => {
  it('saves the edited rows joined, hands back the stored record and closes', async () => {
    const stored = product('Light；Quiet')
    const calls = recordingBridge({ update_library_product_selling_points: stored })
    const { changed, onClose } = open('Light；；Strong')
    expect(rowInputs().map((input) => input.value)).toEqual(['Light', '', 'Strong'])
    fireEvent.change(rowInputs()[2], { target: { value: 'Quiet' } })
    save()
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(calls).toEqual([{ command: 'update_library_product_selling_points', args: { payload: { id: 'p1', sellingPoints: 'Light；Quiet' } } }])
    expect(changed).toEqual([stored])
    expect(toasts.calls).toEqual([['success', 'Selling points updated.']])
  })

  it('sends nothing for a text that only lost an empty entry or spaces', async () => {
    const calls = recordingBridge()
    const { onClose } = open('Light；Strong')
    fireEvent.change(rowInputs()[0], { target: { value: '  Light  ' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add one' }))
    save()
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(calls).toEqual([])
  })

  it('refuses a joined text over 200 characters and keeps the dialog open', () => {
    const calls = recordingBridge()
    const { onClose } = open('')
    // 100 + separator + 100 = 201 characters.
    fireEvent.change(rowInputs()[0], { target: { value: '点'.repeat(100) } })
    fireEvent.click(screen.getByRole('button', { name: 'Add one' }))
    fireEvent.change(rowInputs()[1], { target: { value: 'b'.repeat(100) } })
    save()
    expect(toasts.calls).toEqual([['error', 'Combined selling points cannot exceed 200 characters.']])
    expect(calls).toEqual([])
    expect(onClose).not.toHaveBeenCalled()

    // 200 exactly is stored.
    fireEvent.change(rowInputs()[1], { target: { value: 'b'.repeat(99) } })
    save()
    expect(calls.map((call) => call.command)).toEqual(['update_library_product_selling_points'])
  })

  it('stops adding rows at 30', () => {
    recordingBridge()
    open(Array.from({ length: 29 }, (_, index) => `p${index}`).join('；'))
    const add = screen.getByRole('button', { name: 'Add one' }) as HTMLButtonElement
    expect(add.disabled).toBe(false)
    fireEvent.click(add)
    expect(rowInputs()).toHaveLength(30)
    expect(add.disabled).toBe(true)
    expect(screen.getByText('You can add up to 30 selling points.')).toBeTruthy()
    fireEvent.click(add)
    expect(rowInputs()).toHaveLength(30)
  })

  it('deleting the only row leaves one empty row; deleting another removes just that one', () => {
    recordingBridge()
    open('Light；Strong')
    fireEvent.click(screen.getByRole('button', { name: 'Delete selling point 1' }))
    expect(rowInputs().map((input) => input.value)).toEqual(['Strong'])
    fireEvent.click(screen.getByRole('button', { name: 'Delete selling point 1' }))
    expect(rowInputs().map((input) => input.value)).toEqual([''])
    expect(screen.getByPlaceholderText('Selling point 1')).toBeTruthy()
  })

  it('keeps the dialog open with the native text, or the fallback, when saving fails', async () => {
    for (const [answer, shown] of [
      [new Rejection('database is locked'), 'database is locked'],
      [new Rejection(''), 'Failed to save selling points.'],
    ] as const) {
      toasts.calls = []
      recordingBridge({ update_library_product_selling_points: answer })
      const { changed, onClose } = open('Light')
      fireEvent.change(rowInputs()[0], { target: { value: 'Heavy' } })
      save()
      await waitFor(() => expect(toasts.calls).toEqual([['error', shown]]))
      expect(onClose).not.toHaveBeenCalled()
      expect(changed).toEqual([])
      expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false)
      cleanup()
    }
  })
})
