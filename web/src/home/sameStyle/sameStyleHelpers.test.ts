// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { FormValues, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import '../../shared/i18n'
import {
  defaultImageRatio,
  estimateText,
  imageSetEntries,
  imageSetRefusal,
  imageSetTaskInputs,
  initialImageSetEntries,
  initialReferenceValues,
  isVideoReference,
  mergedPresetConfig,
  parsePresetConfig,
  referenceRefusal,
  referenceTaskInput,
  referenceTaskInputs,
  sameStyleBaseName,
  sameStyleEstimate,
  singlePresetConfig,
  type ImageSetCheck,
  type ReferenceCheck,
} from './sameStyleHelpers'
import type { SameStyleReference, SameStyleWorkspaceContext } from './sameStyleTypes'

const field = (key: string, extra: Partial<TaskFormField> = {}): TaskFormField => ({ key, label: key, type: 'text', ...extra })

const imageDefinition: ProductDefinition = {
  productType: 'cloud.image_same_style',
  name: 'Image same style',
  executionMode: 'cloud',
  form: {
    fields: [
      field('image', { type: 'image_select', multiple: true, required: true, label: 'Product image' }),
      field('reference_image', { type: 'image_path' }),
      field('generation_language', { type: 'select', options: ['English', '中文'], default: 'English' }),
      field('model_key', { type: 'select', options: [{ label: 'Fast', value: 'fast' }, { label: 'Fine', value: 'fine' }] }),
      field('image_ratio', { type: 'select', options: ['1:1', '3:4', '16:9'], default: '3:4' }),
      field('prompt', { type: 'textarea', required: true, label: 'Prompt', default: 'a product photo' }),
      field('custom_base_name'),
      field('output_dir', { type: 'directory_path' }),
      field('seed'),
    ],
  },
  batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'image', inputField: 'image' },
}

const reference = (extra: Partial<SameStyleReference> = {}): SameStyleReference => ({
  id: 'insp-1',
  name: 'Linen shirt',
  mediaType: 'image',
  filePath: 'https://media.example.com/insp-1.jpg',
  reusePrompt: 'a linen shirt on a beach',
  promptStatus: 'success',
  ...extra,
})

const workspace = (extra: Partial<SameStyleWorkspaceContext> = {}): SameStyleWorkspaceContext => ({
  productImagePath: '/work/Products/mug/base mug.png',
  outputDir: '/work/Products/mug',
  onTasksCreated: () => undefined,
  ...extra,
})

describe('preset configurations', () => {
  const parsed: [string, string, Record<string, string> | undefined][] = [
    ['not JSON', '{"image_ratio": ', undefined],
    ['an array', '[{"image_ratio":"1:1"}]', undefined],
    ['a JSON text', '"1:1"', undefined],
    ['null', 'null', undefined],
    ['blank', '   ', undefined],
    ['an object that keeps nothing', '{"a":"  ","b":null,"c":{"d":1},"e":[1]}', undefined],
    ['texts trimmed, numbers and booleans as text', '{"image_ratio":" 3:4 ","seed":7,"hd":true,"x":""}', { image_ratio: '3:4', seed: '7', hd: 'true' }],
  ]
  it.each(parsed)('parsePresetConfig of %s', (_name, text, expected) => {
    expect(parsePresetConfig(text)).toEqual(expected)
  })

  it('the image and video dialogs ignore a list of configurations', () => {
    expect(singlePresetConfig('{"image_ratio":"1:1"}@@{"image_ratio":"3:4"}')).toBeUndefined()
    expect(singlePresetConfig('{"model_key":"fine"}')).toEqual({ model_key: 'fine' })
  })

  const merged: [string, string, Record<string, string> | undefined][] = [
    [
      'first non-empty value wins, the ratio stays per picture',
      '{"image_ratio":"1:1","model_key":""}@@not json@@{"image_ratio":"3:4","model_key":"fine","generation_language":"中文"}@@{"model_key":"fast"}',
      { model_key: 'fine', generation_language: '中文' },
    ],
    ['one configuration', '{"model_key":"fast","image_ratio":"1:1"}', { model_key: 'fast' }],
    ['only ratios', '{"image_ratio":"1:1"}@@{"image_ratio":"3:4"}', undefined],
    ['nothing', '@@ @@', undefined],
  ]
  it.each(merged)('mergedPresetConfig: %s', (_name, text, expected) => {
    expect(mergedPresetConfig(text)).toEqual(expected)
  })

  it('a reference dialog opens with the reuse prompt and a single preset over the defaults, never a list of them', () => {
    const single = initialReferenceValues(imageDefinition, 'image', reference(), '{"model_key":"fine","nope":"x"}', undefined)
    expect(single).toMatchObject({ prompt: 'a linen shirt on a beach', model_key: 'fine', image_ratio: '3:4' })
    expect(single).not.toHaveProperty('reference_image')
    expect(single).not.toHaveProperty('nope')
    const listed = initialReferenceValues(imageDefinition, 'image', reference(), '{"model_key":"fine"}@@{"model_key":"fast"}', undefined)
    expect(listed.model_key).toBe('')
    // An asset without a reuse prompt keeps the product's default prompt.
    expect(initialReferenceValues(imageDefinition, 'image', reference({ reusePrompt: '  ' }), undefined, undefined).prompt).toBe(
      'a product photo',
    )
    expect(initialReferenceValues(imageDefinition, 'image', reference(), undefined, workspace())).toMatchObject({
      image: ['/work/Products/mug/base mug.png'],
      output_dir: '/work/Products/mug',
    })
  })
})

describe('image set entries', () => {
  it('keep each prompt and ratio with its own picture, even when one is empty', () => {
    const entries = imageSetEntries({
      name: 'Mugs',
      mediaUrl: 'https://m/1.jpg@@ https://m/2.jpg @@https://m/3.jpg',
      presetPrompt: 'front@@@@top',
      presetConfig: '{"image_ratio":"1:1"}@@broken@@{"image_ratio":"16:9"}',
    })
    expect(entries).toEqual([
      { index: 1, mediaUrl: 'https://m/1.jpg', prompt: 'front', imageRatio: '1:1', selected: true },
      { index: 2, mediaUrl: 'https://m/2.jpg', prompt: '', imageRatio: '', selected: true },
      { index: 3, mediaUrl: 'https://m/3.jpg', prompt: 'top', imageRatio: '16:9', selected: true },
    ])
    expect(initialImageSetEntries(imageDefinition, { name: 'Mugs', mediaUrl: 'https://m/1.jpg@@https://m/2.jpg' })).toMatchObject([
      { imageRatio: '3:4' },
      { imageRatio: '3:4' },
    ])
  })

  const ratios: [string, TaskFormField[], string][] = [
    ['its default', [field('image_ratio', { default: ' 9:16 ', options: ['1:1'] })], '9:16'],
    ['else its first option', [field('image_ratio', { options: [{ label: 'Wide', value: '16:9' }, '1:1'] })], '16:9'],
    ['else square', [field('image_ratio')], '1:1'],
    ['without the field', [], '1:1'],
  ]
  it.each(ratios)('the default ratio is %s', (_name, fields, expected) => {
    expect(defaultImageRatio({ ...imageDefinition, form: { fields } })).toBe(expected)
  })
})

describe('names of the results', () => {
  const names: [string, string, string][] = [
    ['/p/Products/mug/base mug.png', ' Linen shirt ', 'base mug_SameStyle_Linen shirt'],
    ['C:\\Products\\cup.v2.jpg', 'Mugs', 'cup.v2_SameStyle_Mugs'],
    ['', '', 'Product_SameStyle_Inspiration'],
  ]
  it.each(names)('%s with %s', (path, name, expected) => {
    expect(sameStyleBaseName(path, name)).toBe(expected)
  })
})

describe('task inputs', () => {
  const values: FormValues = {
    image: ['/p/a.png', ' /p/b.png '],
    generation_language: 'English',
    model_key: '',
    image_ratio: '1:1',
    prompt: '  shirt  ',
    custom_base_name: '',
    output_dir: '0',
    seed: '42',
  }

  it('an http(s) reference goes as its address and a local one as a path; keys outside the form are not sent', () => {
    const remote = referenceTaskInput(imageDefinition, 'image', values, reference({ filePath: 'HTTPS://media.example.com/a.jpg' }), undefined)
    expect(remote.reference_image_url).toBe('HTTPS://media.example.com/a.jpg')
    expect(remote).not.toHaveProperty('reference_image')
    expect(remote).not.toHaveProperty('seed')
    expect(remote).toMatchObject({ prompt: 'shirt', model_key: 'fast', image: ['/p/a.png', ' /p/b.png '] })
    const local = referenceTaskInput(imageDefinition, 'image', values, reference({ filePath: ' /assets/a.png ' }), undefined)
    expect(local.reference_image).toBe('/assets/a.png')
    expect(local).not.toHaveProperty('reference_image_url')
  })

  it('a per-file product makes one input per product image, each with the reference, and one inside a workspace', () => {
    const split = referenceTaskInputs(imageDefinition, 'image', values, reference(), undefined)
    expect(split.map((input) => [input.image, input.reference_image_url])).toEqual([
      ['/p/a.png', 'https://media.example.com/insp-1.jpg'],
      ['/p/b.png', 'https://media.example.com/insp-1.jpg'],
    ])
    const intoReference = { ...imageDefinition, batchPolicy: { enabled: true, splitMode: 'per_file', sourceField: 'image', inputField: 'reference_image' } }
    // A split that writes into the reference's own key still sends the
    // reference the person chose, as its address.
    for (const input of referenceTaskInputs(intoReference, 'image', values, reference(), undefined)) {
      expect(input.reference_image_url).toBe('https://media.example.com/insp-1.jpg')
      expect(input).not.toHaveProperty('reference_image')
    }
    expect(referenceTaskInputs(imageDefinition, 'image', values, reference(), workspace())).toHaveLength(1)
  })

  it('inside a workspace the product image, the folder and the name are fixed', () => {
    const input = referenceTaskInput(imageDefinition, 'image', values, reference(), workspace({ outputDir: ' /work/Products/mug ' }))
    expect(input).toMatchObject({
      image: '/work/Products/mug/base mug.png',
      output_dir: '/work/Products/mug',
      custom_base_name: 'base mug_SameStyle_Linen shirt',
    })
  })

  it('two product images and three selected entries give six inputs in order, named 1 to 3 per image', () => {
    const item = {
      name: ' Mugs ',
      mediaUrl: 'https://m/1.jpg@@https://m/2.jpg@@https://m/3.jpg@@https://m/4.jpg',
      presetPrompt: 'one@@two@@three@@four',
    }
    const entries = initialImageSetEntries(imageDefinition, item).map((entry) => (entry.index === 2 ? { ...entry, selected: false } : entry))
    const inputs = imageSetTaskInputs(imageDefinition, item, values, entries, undefined)
    expect(inputs.map((input) => [input.image, input.custom_base_name, input.reference_image_url, input.prompt])).toEqual([
      ['/p/a.png', 'a_SameStyle_Mugs_1', 'https://m/1.jpg', 'one'],
      ['/p/a.png', 'a_SameStyle_Mugs_3', 'https://m/3.jpg', 'three'],
      ['/p/a.png', 'a_SameStyle_Mugs_4', 'https://m/4.jpg', 'four'],
      ['/p/b.png', 'b_SameStyle_Mugs_1', 'https://m/1.jpg', 'one'],
      ['/p/b.png', 'b_SameStyle_Mugs_3', 'https://m/3.jpg', 'three'],
      ['/p/b.png', 'b_SameStyle_Mugs_4', 'https://m/4.jpg', 'four'],
    ])
    for (const input of inputs) {
      expect(input).toMatchObject({ image_ratio: '3:4', generation_language: 'English', model_key: 'fast', output_dir: '0' })
      expect(input).not.toHaveProperty('reference_image')
    }
  })
})

describe('the checks, in order', () => {
  const rules = [{ productType: 'cloud.image_same_style', modelKey: '', pointsCost: 10 }]
  const okValues: FormValues = { image: ['/p/a.png'], prompt: 'x', model_key: 'fast' }
  const estimate = sameStyleEstimate(imageDefinition, okValues, rules, 1)
  const base: ReferenceCheck = {
    kind: 'image',
    definition: imageDefinition,
    reference: reference(),
    accessToken: 'token',
    shownFields: imageDefinition.form!.fields,
    values: okValues,
    workspace: undefined,
    estimate,
    pointsBalance: 100,
  }
  const cases: [string, Partial<ReferenceCheck>, string | undefined][] = [
    ['no definition', { definition: undefined, accessToken: '' }, 'Product configuration not loaded. Please try again later.'],
    ['a video for an image', { reference: reference({ mediaType: 'video' }), accessToken: '' }, 'Video assets cannot be used for image same-style.'],
    ['clip.MOV recorded as an image', { reference: reference({ filePath: '/a/clip.MOV' }) }, 'Video assets cannot be used for image same-style.'],
    ['a picture for a video', { kind: 'video', accessToken: '' }, 'Only video assets can be used for video same-style.'],
    ['no token', { accessToken: '  ', reference: reference({ filePath: ' ' }) }, 'Please sign in before creating tasks.'],
    ['a blank reference', { reference: reference({ filePath: ' ' }), values: {} }, 'Invalid reference image path.'],
    ['a blank video reference', { kind: 'video', reference: reference({ mediaType: 'video', filePath: '' }) }, 'Invalid reference video path.'],
    ['a required field', { values: { image: [], prompt: 'x' } }, 'Please fill in Product image first.'],
    ['no base image in a workspace', { workspace: workspace({ productImagePath: ' ' }), pointsBalance: 0 }, 'Base image is missing. Cannot create same style.'],
    ['no folder in a workspace', { workspace: workspace({ outputDir: '' }) }, 'Invalid product directory. Cannot save results.'],
    [
      'too few credits',
      { estimate: { perTask: 10, units: 3, total: 30 }, pointsBalance: 25 },
      'Insufficient credits: 30 required (3 tasks × 10 credits each). Balance: 25.',
    ],
    ['no balance counts as 0', { pointsBalance: undefined }, 'Insufficient credits: 10 required (1 tasks × 10 credits each). Balance: 0.'],
    ['all well', {}, undefined],
  ]
  it.each(cases)('%s', (_name, change, expected) => {
    expect(referenceRefusal({ ...base, ...change })).toBe(expected)
  })

  const set = { name: 'Mugs', mediaUrl: 'https://m/1.jpg@@https://m/2.jpg', presetPrompt: 'one@@two' }
  const setBase: ImageSetCheck = {
    definition: imageDefinition,
    item: set,
    accessToken: 'token',
    shownFields: [],
    values: okValues,
    entries: initialImageSetEntries(imageDefinition, set),
    productImages: ['/p/a.png'],
    workspace: undefined,
    estimate,
    pointsBalance: 100,
  }
  const entries = setBase.entries
  const setCases: [string, Partial<ImageSetCheck>, string | undefined][] = [
    ['no item', { item: null }, 'Product configuration not loaded. Please try again later.'],
    ['no token', { accessToken: undefined, productImages: [] }, 'Please sign in before creating tasks.'],
    ['no product image', { productImages: [], entries: [] }, 'Select at least one product image.'],
    ['no product image in a workspace', { productImages: [], workspace: workspace() }, 'Base image is missing. Cannot create same style.'],
    ['nothing selected', { entries: entries.map((entry) => ({ ...entry, selected: false })) }, 'Select at least one image from the set.'],
    [
      'a blank prompt before a blank ratio',
      { entries: [{ ...entries[0], imageRatio: '' }, { ...entries[1], prompt: ' ' }] },
      'Aspect ratio for image 1 in the set cannot be empty.',
    ],
    ['a blank prompt', { entries: [entries[0], { ...entries[1], prompt: ' ', imageRatio: '' }] }, 'Prompt for image 2 in the set cannot be empty.'],
    ['an unselected blank entry', { entries: [entries[0], { ...entries[1], prompt: '', selected: false }] }, undefined],
  ]
  it.each(setCases)('image set: %s', (_name, change, expected) => {
    expect(imageSetRefusal({ ...setBase, ...change })).toBe(expected)
  })
})

describe('the estimate', () => {
  const rules = [
    { productType: 'cloud.image_same_style', modelKey: 'fine', pointsCost: 12 },
    { productType: 'cloud.image_same_style', modelKey: '', pointsCost: 5 },
  ]
  it('prices the chosen model, else the first one offered, and shows the sum for more than one task', () => {
    const fine = sameStyleEstimate(imageDefinition, { model_key: ' fine ' }, rules, 3)
    expect(fine).toEqual({ perTask: 12, units: 3, total: 36 })
    expect(estimateText(fine)).toBe('Estimated cost: 36 credits (3 tasks × 12)')
    const first = sameStyleEstimate(imageDefinition, { model_key: '' }, rules, 1)
    expect(estimateText(first)).toBe('Estimated cost: 5 credits')
    expect(estimateText(sameStyleEstimate(imageDefinition, {}, [], 2))).toBe('')
  })
})

describe('what counts as a video', () => {
  const cases: [string, Pick<SameStyleReference, 'mediaType' | 'filePath'>, boolean][] = [
    ['its record says so', { mediaType: 'video', filePath: '/a/b.png' }, true],
    ['clip.MOV stored as an image', { mediaType: 'image', filePath: '/a/clip.MOV' }, true],
    ['a remote .webm with a query', { mediaType: 'image', filePath: 'https://m/x.webm?sig=1' }, true],
    ['a picture', { mediaType: 'image', filePath: 'https://m/x.jpg' }, false],
  ]
  it.each(cases)('%s', (_name, given, expected) => {
    expect(isVideoReference(given)).toBe(expected)
  })
})
