import { cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LibraryProduct, ProductDefinition, TaskFormField } from '../../../shared/commands/types'
import '../../../shared/i18n'
import { toasts } from '../../../testing/toasts'
import type { TypeOption } from './featureDialogRules'
import { ChoiceField, DialogFrame, ExtraImagesField, ReferenceSlot, TypeOptionList, choiceAmong, fieldChoice, type ExtraImagesFieldProps } from './dialogParts'

vi.mock('sonner', () => import('../../../testing/toasts').then((module) => module.toastDouble))

// The add menu stands in as one button that hands over the next picks and
// shows how many slots it was offered.
const picks = vi.hoisted(() => ({ next: [] as string[] }))
vi.mock('../../mediaSource/MediaSourceAddMenu', () => ({
  MediaSourceAddMenu: (props: { ariaLabel?: string; remainingSlots: number; onPathsSelected: (paths: string[]) => void }) => (
    <button type="button" aria-label={props.ariaLabel} data-slots={props.remainingSlots} onClick={() => props.onPathsSelected(picks.next)}>
      add
    </button>
  ),
}))

const product: LibraryProduct = { id: 'p1', name: 'Mug', sellingPoints: '', baseImagePath: '/shop/p1/base.png', productDirPath: '/shop/p1', updatedAt: 5 }

const select = (key: string, values: string[], extra: Partial<TaskFormField> = {}): TaskFormField => ({
  key,
  type: 'select',
  options: values.map((value) => ({ label: value.toUpperCase(), value })),
  ...extra,
})
const definitionOf = (fields: TaskFormField[]): ProductDefinition => ({ productType: 'cloud.x', name: 'x', executionMode: 'cloud', form: { fields } as ProductDefinition['form'] })
const options = (...values: string[]) => values.map((value) => ({ label: value, value }))

beforeEach(() => {
  toasts.calls = []
  picks.next = []
})
afterEach(() => cleanup())

describe('a definition field’s value', () => {
  const definition = definitionOf([
    select('model_key', ['a', 'b', 'c'], { default: 'b' }),
    select('ratio', ['1:1', '16:9']),
    { ...select('duration', ['5', '10']), dependsOn: 'model_key', defaultByModel: { c: '10' } } as TaskFormField,
  ])

  it.each([
    ['the held one while offered', 'model_key', 'c', {}, undefined, 'c'],
    ['the field’s default when the held one is gone', 'model_key', 'z', {}, undefined, 'b'],
    ['the field’s default over the preferred one', 'model_key', '', {}, 'c', 'b'],
    ['the preferred one for a field without a default', 'ratio', '', {}, '16:9', '16:9'],
    ['the first when the preferred one is not offered', 'ratio', '', {}, '4:3', '1:1'],
    ['the model’s own default', 'duration', '', { model_key: 'c' }, undefined, '10'],
    ['the first for a model without one', 'duration', '', { model_key: 'a' }, undefined, '5'],
  ])('is %s', (_name, key, held, values, preferred, expected) => {
    const offered = fieldChoice(definition, key, held, values).options
    expect(choiceAmong(definition, key, offered, held, values, preferred)).toBe(expected)
  })

  it('is the first of options a definition without the field is given, and blank without options', () => {
    expect(choiceAmong(null, 'platform_id', options('amazon', 'ebay'), 'gone')).toBe('amazon')
    expect(choiceAmong(definition, 'model_key', [], 'a')).toBe('')
  })

  it('reads the field’s options, or the stand-ins when it offers none', () => {
    expect(fieldChoice(definition, 'ratio', undefined)).toMatchObject({ value: '1:1', options: [{ value: '1:1' }, { value: '16:9' }] })
    const fallback = options('true', 'false')
    expect(fieldChoice(definition, 'subtitles_enabled', 'false', {}, fallback)).toEqual({ options: fallback, value: 'false', field: undefined })
  })
})

describe('a field’s select', () => {
  it('stands disabled saying there is nothing to pick', () => {
    render(<ChoiceField label="Model" options={[]} value="" emptyText="No models" onChange={() => {}} />)
    const trigger = screen.getByRole('combobox', { name: 'Model' })
    expect(trigger).toHaveProperty('disabled', true)
    expect(trigger.textContent).toContain('No models')
  })

  it('as the browser’s own select shows a held value no option offers, and hands over a pick', () => {
    const onChange = vi.fn()
    const { rerender } = render(<ChoiceField native label="Duration" options={[]} value="7" emptyText="No durations" onChange={onChange} />)
    const box = () => screen.getByRole('combobox', { name: 'Duration' }) as HTMLSelectElement
    expect([box().disabled, box().value, box().textContent]).toEqual([true, '', '7'])
    rerender(<ChoiceField native label="Duration" options={options('5', '10')} value="7" emptyText="No durations" onChange={onChange} />)
    expect(within(box()).getAllByRole('option').map((option) => option.textContent)).toEqual(['7', '5', '10'])
    fireEvent.change(box(), { target: { value: '10' } })
    expect(onChange).toHaveBeenCalledWith('10')
  })
})

describe('the extra product images', () => {
  function Held(props: Partial<ExtraImagesFieldProps> & { start?: string[] }) {
    const [paths, setPaths] = useState(props.start ?? [])
    return <ExtraImagesField accessToken="tok" product={product} {...props} paths={paths} onChange={setPaths} />
  }
  const add = (name = 'Select extra product image') => screen.getByRole('button', { name })
  // The thumbnails are decoration (their names are on the remove buttons).
  const held = () => [...document.querySelectorAll('li img')].map((image) => image.getAttribute('title'))

  it('merges picks without repeats, keeps the first within the limit and says so', () => {
    render(<Held start={['/a.png']} />)
    picks.next = ['/a.png', '/b.png', '/c.png', '/d.png']
    fireEvent.click(add())
    expect(held()).toEqual(['/a.png', '/b.png', '/c.png'])
    expect(toasts.calls).toEqual([['warning', 'Up to 3 extra product images.']])
    expect(screen.queryByRole('button', { name: 'Select extra product image' })).toBeNull()
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove extra product image' })[1])
    expect(held()).toEqual(['/a.png', '/c.png'])
  })

  it('warns nothing for picks within the limit', () => {
    render(<Held start={['/a.png']} />)
    picks.next = ['/a.png', '/b.png']
    fireEvent.click(add())
    expect(held()).toEqual(['/a.png', '/b.png'])
    expect(toasts.calls).toEqual([])
  })

  it('holds a dialog’s own limit, warning and add button name', () => {
    render(<Held start={['/a.png']} limit={2} overLimitText="Two at most" addLabel="Add detail image" />)
    picks.next = ['/b.png', '/c.png']
    fireEvent.click(add('Add detail image'))
    expect(held()).toEqual(['/a.png', '/b.png'])
    expect(toasts.calls).toEqual([['warning', 'Two at most']])
  })

  it.each([
    ['the free slots', false, '2'],
    ['the whole limit', true, '3'],
  ])('offers the picker %s', (_name, offerWholeLimit, slots) => {
    render(<Held start={['/a.png']} offerWholeLimit={offerWholeLimit} />)
    expect(add().getAttribute('data-slots')).toBe(slots)
  })
})

describe('a reference slot', () => {
  function Held({ compact, removeLabel }: { compact?: boolean; removeLabel?: string }) {
    const [path, setPath] = useState('')
    return <ReferenceSlot accessToken="tok" product={product} path={path} title="Style reference" compact={compact} removeLabel={removeLabel} onChange={setPath} />
  }

  it.each([
    ['with its title', undefined, 'Remove reference'],
    ['inside a type’s row', true, 'Remove “Hero” reference'],
  ])('takes the first non-blank pick and lets it go again, %s', (_name, compact, removeName) => {
    render(<Held compact={compact} removeLabel={compact ? removeName : undefined} />)
    picks.next = ['  ', ' /ref.png ']
    fireEvent.click(screen.getByRole('button', { name: 'Style reference' }))
    expect(screen.getByRole('img', { name: 'Reference image' }).getAttribute('src')).toContain(encodeURIComponent('/ref.png'))
    fireEvent.click(screen.getByRole('button', { name: removeName }))
    expect(screen.queryByRole('img')).toBeNull()
    expect(screen.getByRole('button', { name: 'Style reference' })).toBeTruthy()
  })
})

describe('the type list', () => {
  const grouped: TypeOption[] = [
    { value: 'hero', label: 'Hero', category: 'Opening' },
    { value: 'detail', label: 'Detail', category: 'Body' },
    { value: 'size', label: 'Size', category: 'Body' },
  ]
  function Held({ list, ...rest }: { list: TypeOption[]; showOrder?: boolean; loading?: boolean; loadingText?: string }) {
    const [selected, setSelected] = useState<string[]>([])
    const toggle = (value: string) => setSelected((current) => (current.includes(value) ? current.filter((kept) => kept !== value) : [...current, value]))
    return <TypeOptionList title="Screens" options={list} selected={selected} loading={false} emptyText="No screens" onToggle={toggle} {...rest} />
  }
  const boxes = () => within(screen.getByRole('group', { name: 'Screens' })).queryAllByRole('checkbox')

  it('groups by category, folds a group away, and opens every group for a new list', () => {
    const { rerender } = render(<Held list={grouped} />)
    expect(boxes().map((box) => box.parentElement?.textContent)).toEqual(['Hero', 'Detail', 'Size'])
    fireEvent.click(screen.getByRole('button', { name: 'Body' }))
    expect(screen.getByRole('button', { name: 'Body' }).getAttribute('aria-expanded')).toBe('false')
    expect(boxes()).toHaveLength(1)
    rerender(<Held list={[...grouped]} />)
    expect(boxes()).toHaveLength(3)
  })

  it('numbers the ticked boxes in ticking order when asked', () => {
    render(<Held list={grouped} showOrder />)
    fireEvent.click(screen.getByRole('checkbox', { name: 'Size' }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Hero' }))
    expect(boxes().map((box) => box.parentElement?.textContent)).toEqual(['Hero#2', 'Detail', 'Size#1'])
  })

  it.each([
    ['says it is loading in place of the list when given a text', grouped, 'Loading…', 'Loading…', 0],
    ['keeps the list it has while loading without one', grouped, undefined, null, 3],
    ['says when the list is empty', [], undefined, 'No screens', 0],
  ])('%s', (_name, list, loadingText, shown, count) => {
    render(<Held list={list} loading={list.length > 0} loadingText={loadingText} />)
    if (shown !== null) expect(screen.getByText(shown)).toBeTruthy()
    expect(boxes()).toHaveLength(count)
  })

  it('names its plan button by its label, or by what it shows', () => {
    const onPlan = vi.fn()
    const list = (namedByText?: boolean, planning = false) => (
      <TypeOptionList title="Screens" options={grouped} selected={[]} loading={false} emptyText="" onToggle={() => {}} plan={{ label: 'Plan the screens', planning, onPlan, namedByText }} />
    )
    const { rerender } = render(list())
    fireEvent.click(screen.getByRole('button', { name: 'Plan the screens' }))
    expect(onPlan).toHaveBeenCalledTimes(1)
    rerender(list(true))
    expect(screen.getByRole('button', { name: 'AI plan' }).getAttribute('title')).toBe('Plan the screens')
    rerender(list(true, true))
    expect(screen.getByRole('button', { name: 'Planning…' })).toHaveProperty('disabled', true)
  })
})

describe('the frame', () => {
  it('shows the versioned product image and the dialog’s own close name, and closes', () => {
    const onOpenChange = vi.fn()
    render(
      <DialogFrame open onOpenChange={onOpenChange} title="Make it" product={product} productImage="/shop/p1/base.png" closeLabel="Cancel" footer={<span>foot</span>}>
        <input aria-label="Prompt" />
      </DialogFrame>,
    )
    const dialog = screen.getByRole('dialog', { name: 'Make it' })
    expect(dialog.querySelector('img')?.getAttribute('src')).toMatch(/\?v=5$/)
    expect(within(dialog).getByText('foot')).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(onOpenChange).toHaveBeenCalledWith(false)
  })

  it('covers the inputs while a cover text is set, and says it has no image', () => {
    const { rerender } = render(
      <DialogFrame open onOpenChange={() => {}} title="Make it" product={product} productImage="" coverText="Analyzing…">
        <input aria-label="Prompt" />
      </DialogFrame>,
    )
    expect(screen.getByRole('status').textContent).toBe('Analyzing…')
    expect(screen.getByRole('textbox', { name: 'Prompt' }).closest('[inert]')).not.toBeNull()
    expect(screen.getByText('No image')).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy()
    rerender(
      <DialogFrame open onOpenChange={() => {}} title="Make it" product={product} productImage="" coverText={null}>
        <input aria-label="Prompt" />
      </DialogFrame>,
    )
    expect(screen.queryByRole('status')).toBeNull()
    expect(screen.getByRole('textbox', { name: 'Prompt' }).closest('[inert]')).toBeNull()
  })
})
