// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { FormValues, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import {
  applyFieldChange,
  batchSplitOf,
  coerceFieldDefault,
  completeTaskInput,
  countTasksForSubmit,
  defaultFormValues,
  emptyFieldValue,
  estimatePointsPerTask,
  estimatePointsPerTaskOrNone,
  fieldDefaultValue,
  fieldOptionsByKey,
  isFieldValueMissing,
  parseBrushMaskValue,
  parseColorPalette,
  pickOptionValue,
  pointsFactor,
  resolveFieldOptions,
} from './schema'

const field = (extra: Partial<TaskFormField>): TaskFormField => ({ key: 'k', label: 'K', ...extra })

const definition = (extra: Partial<ProductDefinition>): ProductDefinition => ({
  productType: 'p',
  name: 'P',
  executionMode: 'local',
  ...extra,
})

const modelSelect = field({
  key: 'size',
  type: 'select',
  dependsOn: ' model_key ',
  options: ['static'],
  optionsByModel: { a: ['1k', '2k'], b: [{ label: '4K', value: '4k' }, '2k'], c: [] },
  defaultByModel: { a: '2k', b: ' ' },
  default: '4k',
})

describe('resolveFieldOptions', () => {
  it.each([
    ['a text', [' red '], [{ label: 'red', value: 'red' }]],
    ['label and value', [{ label: 'Red', value: 'r' }], [{ label: 'Red', value: 'r' }]],
    ['name when no label', [{ name: 'Blue', value: 'b' }], [{ label: 'Blue', value: 'b' }]],
    ['id when no value', [{ label: 'Green', id: 'g' }], [{ label: 'Green', value: 'g' }]],
    ['the label when neither', [{ label: 'Grey' }], [{ label: 'Grey', value: 'Grey' }]],
    ['numbers as texts', [{ label: 'Two', value: 2 }], [{ label: 'Two', value: '2' }]],
    ['blanks dropped', ['  ', { label: ' ', value: 'x' }, { label: 'x', value: ' ' }, null, 3], []],
    ['not a list', 'red,blue', []],
  ])('%s', (_name, options, expected) => {
    expect(resolveFieldOptions(field({ options }))).toEqual(expected)
  })

  it('takes the list of the value the field depends on', () => {
    expect(resolveFieldOptions(modelSelect, { model_key: ' b ' }).map((o) => o.value)).toEqual(['4k', '2k'])
    expect(resolveFieldOptions(modelSelect, { model_key: 'zzz' })).toEqual([])
    expect(resolveFieldOptions(modelSelect, {})).toEqual([])
    // Without a value map the field's own options stand.
    expect(resolveFieldOptions(modelSelect).map((o) => o.value)).toEqual(['static'])
  })

  it('finds a field of a definition by key', () => {
    const product = definition({ form: { fields: [modelSelect] } })
    expect(fieldOptionsByKey(product, 'size', { model_key: 'a' }).map((o) => o.value)).toEqual(['1k', '2k'])
    expect(fieldOptionsByKey(product, 'nope')).toEqual([])
  })
})

describe('fieldDefaultValue and pickOptionValue', () => {
  it.each([
    ['the model default', { model_key: 'a' }, '2k'],
    ['a blank model default falls to the own default', { model_key: 'b' }, '4k'],
    ['no model value', {}, '4k'],
  ])('%s', (_name, values, expected) => {
    expect(fieldDefaultValue(modelSelect, values)).toBe(expected)
  })

  it('reads a number default as text and a blank as none', () => {
    expect(fieldDefaultValue(field({ default: 3 }), {})).toBe('3')
    expect(fieldDefaultValue(field({ default: '  ' }), {})).toBeUndefined()
    expect(fieldDefaultValue(field({ default: Number.NaN }), {})).toBeUndefined()
  })

  const options = [
    { label: '1k', value: '1k' },
    { label: '2k', value: '2k' },
  ]
  it.each([
    ['no options', [], '2k', { model_key: 'a' }, ''],
    ['the current value when offered', options, '1k', { model_key: 'a' }, '1k'],
    ['else the default when offered', options, 'zz', { model_key: 'a' }, '2k'],
    ['else the first option', options, 'zz', { model_key: 'b' }, '1k'],
  ])('%s', (_name, list, current, values, expected) => {
    expect(pickOptionValue(modelSelect, list, current, values)).toBe(expected)
  })
})

describe('emptyFieldValue and coerceFieldDefault', () => {
  it.each([
    ['text', {}, ''],
    ['number', {}, ''],
    ['checkbox', {}, []],
    ['taskfile', {}, []],
    ['color_palette', {}, []],
    ['colorpalette', {}, ''],
    ['image_select', {}, ''],
    ['image_select', { multiple: true }, []],
    [' ImageSelect ', { multiple: true }, []],
    ['directory_path', {}, '0'],
    ['directory_path', { onlyCustomDirectory: true }, ''],
    ['switch', {}, false],
    ['toggle', {}, ''],
    ['brush_mask_canvas', {}, ''],
    ['made_up', {}, ''],
  ])('the empty value of %s %o', (type, extra, expected) => {
    expect(emptyFieldValue(field({ type, ...extra }))).toEqual(expected)
  })

  it.each([
    ['checkbox', ['a', 2, 'b'], ['a', 'b']],
    ['taskfile', ' /x.png ', ['/x.png']],
    ['multi_select', 'a', ['a']],
    ['checkbox', ' ', undefined],
    ['number', 2.5, '2.5'],
    ['float', '1.5', '1.5'],
    ['int', 7, '7'],
    ['number', Number.POSITIVE_INFINITY, undefined],
    ['directory_path', 0, '0'],
    ['directory_path', 1, '1'],
    ['directory_path', 2, undefined],
    ['directory_path', '/out', '/out'],
    ['switch', true, true],
    ['switch', ' YES ', true],
    ['switch', '1', true],
    ['switch', 'No', false],
    ['switch', '0', false],
    ['switch', 'maybe', undefined],
    ['switch', 2, true],
    ['switch', 0, false],
    ['text', true, 'true'],
    ['text', false, ''],
    ['text', 4, '4'],
    ['text', 'hello', 'hello'],
    ['text', { a: 1 }, undefined],
    ['text', undefined, undefined],
  ])('the default of %s from %o', (type, value, expected) => {
    expect(coerceFieldDefault(field({ type, default: value }))).toEqual(expected)
  })
})

describe('defaultFormValues and applyFieldChange', () => {
  const fields: TaskFormField[] = [
    field({ key: 'model_key', type: 'select', options: ['a', 'b', 'c'], default: 'a' }),
    modelSelect,
    field({ key: 'prompt', type: 'text' }),
    field({ key: 'flip', type: 'switch', default: 'yes' }),
  ]
  const product = definition({ form: { fields } })

  it('fills every field and picks the dependent select against the model', () => {
    expect(defaultFormValues(product)).toEqual({ model_key: 'a', size: '2k', prompt: '', flip: true })
    expect(defaultFormValues(null)).toEqual({})
  })

  it.each([
    ['keeps the current value when still offered', { size: '2k' }, 'b', '2k'],
    ['else the model default', { size: '1k' }, 'a', '1k'],
    ['else the own default', { size: '1k' }, 'b', '4k'],
    ['empty options keep the value', { size: '1k' }, 'c', '1k'],
  ])('%s', (_name, start, model, expected) => {
    const values: FormValues = { ...defaultFormValues(product), ...start }
    const changed = applyFieldChange(fields, values, 'model_key', model)
    expect(changed.model_key).toBe(model)
    expect(changed.size).toBe(expected)
    expect(values.model_key).toBe('a') // a new map, the old one untouched
  })

  it('takes the first option when neither value nor default is offered', () => {
    const noDefault = { ...modelSelect, default: undefined, defaultByModel: {} }
    const changed = applyFieldChange([fields[0], noDefault], { model_key: 'a', size: 'zz' }, 'model_key', 'b')
    expect(changed.size).toBe('4k')
  })
})

describe('isFieldValueMissing', () => {
  const mask = JSON.stringify({ sourceImage: '/a.png', maskImage: '/m.jpg' })
  it.each([
    ['brush_mask_canvas', {}, mask, false],
    ['brush_mask_canvas', {}, JSON.stringify({ sourceImage: '/a.png' }), true],
    ['brush_mask_canvas', {}, 'not json', true],
    ['color_palette', {}, ['#zzzzzz'], true],
    ['color_palette', {}, 'ff0000', false],
    ['switch', { required: true }, undefined, true],
    ['switch', { required: false }, undefined, false],
    ['switch', { required: true }, false, true],
    ['switch', { required: true }, '1', false],
    ['switch', { required: true }, true, false],
    ['switch', { required: false }, false, false],
    ['toggle', { required: true }, false, true],
    ['text', {}, undefined, true],
    ['text', {}, '  ', true],
    ['text', {}, 'x', false],
    ['checkbox', {}, [], true],
    ['checkbox', {}, ['a'], false],
    ['colorpalette', {}, 'not a colour', false],
    ['number', {}, 0, false],
  ])('%s %o with %o', (type, extra, value, expected) => {
    expect(isFieldValueMissing(field({ type, ...extra }), value)).toBe(expected)
  })
})

describe('parsers', () => {
  it.each([
    [{ sourceImage: ' /a.png ', maskImage: ' /m.jpg ' }, { sourceImage: '/a.png', maskImage: '/m.jpg' }],
    ['{"sourceImage":"/a.png"}', { sourceImage: '/a.png', maskImage: '' }],
    ['{"sourceImage":" "}', undefined],
    ['[1]', undefined],
    ['{', undefined],
    [42, undefined],
  ])('mask %o', (value, expected) => {
    expect(parseBrushMaskValue(value)).toEqual(expected)
  })

  it.each([
    ['#713CDD, 713cdd，00ff00', 50, ['#713cdd', '#00ff00']],
    [['#ABCDEF', 'abc', '12345g', ' 000000 '], 50, ['#abcdef', '#000000']],
    ['111111 222222 333333', 2, ['111111', '222222'].map((c) => `#${c}`)],
    [undefined, 50, []],
  ])('palette %o', (value, limit, expected) => {
    expect(parseColorPalette(value, limit)).toEqual(expected)
  })
})

describe('batchSplitOf and countTasksForSubmit', () => {
  const split = (batchPolicy: ProductDefinition['batchPolicy']) => definition({ batchPolicy })
  it.each([
    ['both fields', { enabled: true, splitMode: 'per_file', sourceField: ' files ', inputField: 'image' }, { sourceField: 'files', inputField: 'image' }],
    ['the input field for both', { enabled: true, splitMode: 'per_file', inputField: 'files' }, { sourceField: 'files', inputField: 'files' }],
    ['the source field for both', { enabled: true, splitMode: 'per_file', sourceField: 'files', inputField: ' ' }, { sourceField: 'files', inputField: 'files' }],
    ['not enabled', { enabled: false, splitMode: 'per_file', sourceField: 'files' }, undefined],
    ['another mode', { enabled: true, splitMode: 'per_row', sourceField: 'files' }, undefined],
    ['no field', { enabled: true, splitMode: 'per_file' }, undefined],
  ])('%s', (_name, policy, expected) => {
    const result = batchSplitOf(split(policy), { files: [' /a.png ', '', 3, '/b.png'] })
    if (expected === undefined) expect(result).toBeUndefined()
    else expect(result).toEqual({ ...expected, paths: ['/a.png', '/b.png'] })
  })

  it('reads one text as one path', () => {
    const product = split({ enabled: true, splitMode: 'per_file', sourceField: 'files' })
    expect(batchSplitOf(product, { files: ' /a.png ' })?.paths).toEqual(['/a.png'])
  })

  const perFile = { enabled: true, splitMode: 'per_file', sourceField: 'files' }
  it.each([
    ['local is one task', definition({ batchPolicy: perFile }), { files: ['/a', '/b'] }, 1],
    ['cloud per path', definition({ executionMode: 'cloud', batchPolicy: perFile }), { files: ['/a', '/b', '/c'] }, 3],
    ['cloud, no path is one', definition({ executionMode: 'cloud', batchPolicy: perFile }), { files: [] }, 1],
    ['cloud without split', definition({ executionMode: 'cloud' }), {}, 1],
    [
      'colours, within the field limit',
      definition({
        executionMode: 'cloud',
        productType: 'cloud.batch_color_replace',
        form: { fields: [field({ key: 'color_palette', type: 'color_palette', maxCount: 2 })] },
      }),
      { color_palette: ['#111111', '#222222', '#333333'] },
      2,
    ],
    ['no colours is one', definition({ executionMode: 'cloud', productType: 'cloud.batch_color_replace' }), {}, 1],
  ])('%s', (_name, product, values, expected) => {
    expect(countTasksForSubmit(product, values)).toBe(expected)
  })
})

describe('points', () => {
  const rules = [
    { productType: 'cloud.x', pointsCost: 5 },
    { productType: ' cloud.x ', modelKey: 'pro', pointsCost: '8' },
    { productType: 'cloud.dur', pointsCost: 10, pointsCostParams: { duration: { '5': 1, '10': 2 } } },
    { productType: 'cloud.count', pointsCost: 2, pointsCostParams: { count: { __multiplyByIntegerValue: true } } },
    {
      productType: 'cloud.flags',
      pointsCost: 3,
      pointsCostParams: { hd: { true: 2 }, ratio: { '2': '1.5' }, list: [1, 2], bad: { x: -1 } },
    },
    { productType: 'cloud.free', pointsCost: 0 },
    { productType: 'cloud.text', pointsCost: 'abc' },
    { productType: 'cloud.negative', pointsCost: -5 },
    { productType: 'cloud.round', pointsCost: 2.6 },
  ]
  it.each([
    ['a model rule before the generic one', 'cloud.x', 'pro', {}, 8],
    ['the generic rule for another model', 'cloud.x', 'lite', {}, 5],
    ['the duration table', 'cloud.dur', '', { duration: '10' }, 20],
    ['a duration the table lacks', 'cloud.dur', '', { duration: '7' }, 10],
    ['multiply by 40 is capped at 15', 'cloud.count', '', { count: '40' }, 30],
    ['multiply by 0 is 1', 'cloud.count', '', { count: '0' }, 2],
    ['multiply by 3.7 floors', 'cloud.count', '', { count: 3.7 }, 6],
    ['a boolean key and a rounded number key', 'cloud.flags', '', { hd: true, ratio: 2.2, bad: 'x' }, 9],
    ['a round cost', 'cloud.round', '', {}, 3],
    ['no rule', 'cloud.none', '', {}, 0],
    ['a text cost', 'cloud.text', '', {}, 0],
    ['a negative cost', 'cloud.negative', '', {}, 0],
    ['a free product', 'cloud.free', '', {}, 0],
  ])('%s', (_name, productType, modelKey, values, expected) => {
    expect(estimatePointsPerTask(rules, productType, modelKey, values)).toBe(expected)
  })

  it.each([
    ['cloud.none', undefined],
    ['cloud.text', undefined],
    ['cloud.negative', undefined],
    ['cloud.free', 0],
    ['cloud.x', 5],
  ])('tells a missing estimate from a free one: %s', (productType, expected) => {
    expect(estimatePointsPerTaskOrNone(rules, productType, '', {})).toBe(expected)
  })

  it.each([
    [{ __multiplyByIntegerValue: true }, '40', 15],
    [{ __multiplyByIntegerValue: true }, 'abc', 1],
    [{ a: 2 }, undefined, 1],
    [{ false: 3 }, false, 3],
    [{ '1.5': 4 }, 1.5, 4],
    [{ '2': 4 }, 1.5, 4],
    [{ x: 0 }, 'x', 1],
  ])('pointsFactor %o of %o', (table, value, expected) => {
    expect(pointsFactor(table, value)).toBe(expected)
  })
})

describe('completeTaskInput', () => {
  const fields = [
    field({ key: 'output_dir', type: 'directory_path', default: ' /out ' }),
    field({ key: 'model_key', type: 'select', options: [' m1 ', 'm2'] }),
  ]
  const product = definition({
    form: { fields },
    outputPolicy: { enabled: true, directoryField: 'output_dir' },
  })
  it.each([
    ['fills a blank folder and model', { output_dir: ' ' }, { output_dir: '/out', model_key: 'm1' }],
    ['keeps what is given', { output_dir: '1', model_key: 'm2' }, { output_dir: '1', model_key: 'm2' }],
  ])('%s', (_name, input, expected) => {
    expect(completeTaskInput(product, input)).toEqual(expected)
  })

  it('uses "0" without a field default, and nothing without a policy', () => {
    const bare = definition({ outputPolicy: { enabled: true, directoryField: 'dir' } })
    expect(completeTaskInput(bare, {})).toEqual({ dir: '0' })
    expect(completeTaskInput(definition({ outputPolicy: { enabled: false, directoryField: 'dir' } }), {})).toEqual({})
  })
})
