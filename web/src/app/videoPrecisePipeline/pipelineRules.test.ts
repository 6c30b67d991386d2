import { describe, expect, it } from 'vitest'
import type { Task } from '../../shared/commands/types'
import {
  PRECISE_ANALYSIS_TASK,
  PRE_ANALYSIS_TASK,
  buildPipelineKeys,
  isPipelinePreAnalysisTask,
  isPreciseTaskOf,
  readPipelineContext,
  type PipelineContext,
  type PipelineFormValues,
} from './pipelineKeys'
import { belongsToProduct } from './pipelineWatcher'
import { buildPreciseInput, preciseReferenceImages } from './preciseInput'

const FORM: PipelineFormValues = {
  preciseModelKey: 'wan-precise',
  preciseResolution: '720p',
  preciseRatio: '16:9',
  videoDurationRounded: 6,
  detailPaths: [],
}

// What the workspace page puts beside the continuation for the pre-analysis.
const PAGE_KEYS = {
  image: '/shop/p1/.tmp/strip.png',
  reference_image: '/shop/p1/base.png',
  reference_images: ['/shop/p1/base.png', '/shop/p1/extra.png'],
  replace_subject_name: 'old bottle',
  __composite_staging_path: '/shop/p1/.tmp/strip.png',
  strip_cell_width: 320,
  strip_cell_height: 180,
  strip_grid_cols: 4,
  output_dir: '/shop/p1/.tmp',
}

function preInput(overrides: Record<string, unknown> = {}, form: Partial<PipelineFormValues> = {}) {
  return {
    ...PAGE_KEYS,
    ...buildPipelineKeys('/videos/source.mp4', null, '/shop/p1', 'Shot 1: the bottle', '/shop/p1/.tmp/strip_storyboard.txt', {
      ...FORM,
      ...form,
    }),
    ...overrides,
  }
}

function preTask(input: Record<string, unknown>, fields: Partial<Task> = {}): Task {
  return { id: 'pre-1', productType: PRE_ANALYSIS_TASK, status: 'success', input, ...fields }
}

function contextOf(input: Record<string, unknown>): PipelineContext {
  const context = readPipelineContext(input)
  if (!context) throw new Error('no context')
  return context
}

describe('the continuation keys', () => {
  it('carry the chosen video, the folder, the script and the precise choices', () => {
    expect(
      buildPipelineKeys(' https://cdn.example/v.mp4 ', ' /shop/p1/.tmp/v.mp4 ', '/shop/p1', 'script', '/s.txt', {
        ...FORM,
        detailPaths: ['/d1.png', ' ', 'https://cdn.example/d2.png', '/d3.png', 'https://cdn.example/d4.png', '/d5.png', '/d6.png'],
      }),
    ).toEqual({
      __video_precise_pipeline: true,
      __pipeline_source_video_path: 'https://cdn.example/v.mp4',
      __pipeline_downloaded_video_local_path: '/shop/p1/.tmp/v.mp4',
      __pipeline_product_output_dir: '/shop/p1',
      __pipeline_storyboard_script: 'script',
      __pipeline_storyboard_script_path: '/s.txt',
      __pipeline_precise_model_key: 'wan-precise',
      __pipeline_precise_resolution: '720p',
      __pipeline_precise_ratio: '16:9',
      __pipeline_duration: 6,
      // Six pictures, two of them addresses: the first four are kept.
      __pipeline_detail_image_paths: ['/d1.png', 'https://cdn.example/d2.png', '/d3.png', 'https://cdn.example/d4.png'],
    })
  })

  it.each([
    ['none', null],
    ['a blank one', '  '],
  ])('without a downloaded copy (%s) the key is absent', (_name, downloaded) => {
    const keys = buildPipelineKeys('/v.mp4', downloaded, '/p', 's', '/s.txt', FORM)
    expect(keys).not.toHaveProperty('__pipeline_downloaded_video_local_path')
  })
})

describe('reading the continuation back', () => {
  it('reads every field, trimmed', () => {
    expect(
      readPipelineContext(
        preInput({ replace_subject_name: '  old bottle ', supplement_prompt: ' slow pace ', reference_images: ['/a.png', ' ', 7] }, {
          detailPaths: ['/d1.png'],
        }),
      ),
    ).toEqual({
      sourceVideoPath: '/videos/source.mp4',
      downloadedVideoLocalPath: null,
      productOutputDir: '/shop/p1',
      storyboardScript: 'Shot 1: the bottle',
      storyboardScriptPath: '/shop/p1/.tmp/strip_storyboard.txt',
      referenceImage: '/shop/p1/base.png',
      referenceImages: ['/a.png'],
      detailImagePaths: ['/d1.png'],
      replaceSubjectName: 'old bottle',
      preciseModelKey: 'wan-precise',
      preciseResolution: '720p',
      preciseRatio: '16:9',
      duration: 6,
      supplementPrompt: 'slow pace',
      compositeStagingPath: '/shop/p1/.tmp/strip.png',
    })
  })

  const missing: [string, Record<string, unknown>][] = [
    ['the flag as a text', { __video_precise_pipeline: 'true' }],
    ['the flag false', { __video_precise_pipeline: false }],
    ['no source video', { __pipeline_source_video_path: undefined }],
    ['a blank product folder', { __pipeline_product_output_dir: '  ' }],
    ['a blank script', { __pipeline_storyboard_script: '' }],
    ['no script path', { __pipeline_storyboard_script_path: undefined }],
    ['no reference image', { reference_image: undefined }],
    ['a blank precise model', { __pipeline_precise_model_key: ' ' }],
    ['no strip picture', { __composite_staging_path: undefined }],
    ['no replace subject name', { replace_subject_name: undefined }],
    ['a subject name that is not a text', { replace_subject_name: 12 }],
  ]

  it.each(missing)('%s: no continuation', (_name, overrides) => {
    expect(readPipelineContext(preInput(overrides))).toBeNull()
  })

  it.each([null, 'text', ['a'], undefined])('an input of %j has none', (input) => {
    expect(readPipelineContext(input)).toBeNull()
  })

  it.each([
    ['a text', '6', 0],
    ['not a number', Number.NaN, 0],
    ['infinite', Number.POSITIVE_INFINITY, 0],
    ['missing', undefined, 0],
    ['a number', 9, 9],
  ])('a duration that is %s reads as %s', (_name, duration, expected) => {
    expect(contextOf(preInput({ __pipeline_duration: duration })).duration).toBe(expected)
  })

  it('optional texts missing read as empty', () => {
    const context = contextOf(preInput({ __pipeline_precise_resolution: undefined, __pipeline_precise_ratio: 3 }))
    expect([context.preciseResolution, context.preciseRatio, context.supplementPrompt]).toEqual(['', '', ''])
  })
})

describe('which tasks are the pipeline', () => {
  const cases: [string, Task, boolean, boolean][] = [
    ['a pipeline pre-analysis', preTask(preInput()), true, false],
    ['a plain pre-analysis', preTask({ image: '/a.png' }), false, false],
    ['a pre-analysis without input', { id: 'x', productType: PRE_ANALYSIS_TASK, status: 'success' }, false, false],
    ['its precise task', { id: 'p', productType: PRECISE_ANALYSIS_TASK, status: 'running', input: { __pipeline_pre_task_id: 'pre-1' } }, false, true],
    ['another pre-analysis\'s precise task', { id: 'p', productType: PRECISE_ANALYSIS_TASK, status: 'running', input: { __pipeline_pre_task_id: 'pre-2' } }, false, false],
    ['another type with the link', { id: 'p', productType: 'cloud.video_product_replace', status: 'running', input: { __pipeline_pre_task_id: 'pre-1' } }, false, false],
  ]
  it.each(cases)('%s', (_name, task, isPre, isPrecise) => {
    expect(isPipelinePreAnalysisTask(task)).toBe(isPre)
    expect(isPreciseTaskOf(task, 'pre-1')).toBe(isPrecise)
  })
})

describe('the precise task input', () => {
  it('is built from the finished pre-analysis and its continuation', () => {
    const task = preTask(preInput())
    expect(buildPreciseInput(task, contextOf(task.input ?? {}), '/shop/p1/.tmp/replaced.png', 'Precise video product replace')).toEqual({
      image: '/shop/p1/.tmp/replaced.png',
      __composite_staging_path: '/shop/p1/.tmp/strip.png',
      __pipeline_pre_task_id: 'pre-1',
      reference_image: '/shop/p1/base.png',
      reference_images: ['/shop/p1/base.png', '/shop/p1/extra.png'],
      model_key: 'wan-precise',
      output_dir: '/shop/p1',
      custom_base_name: 'Precise video product replace',
      duration: 6,
      generate_audio: false,
      replace_subject_name: 'old bottle',
      ratio: '16:9',
      video_storyboard_script: 'Shot 1: the bottle',
      video_storyboard_script_path: '/shop/p1/.tmp/strip_storyboard.txt',
      strip_cell_width: 320,
      strip_cell_height: 180,
      strip_grid_cols: 4,
      source_reference_video_path: '/videos/source.mp4',
      resolution: '720p',
    })
  })

  const input = (overrides: Record<string, unknown>, form: Partial<PipelineFormValues> = {}) => {
    const task = preTask(preInput(overrides, form))
    return buildPreciseInput(task, contextOf(task.input ?? {}), '/out.png', 'name')
  }

  it('an empty precise ratio goes as 9:16', () => {
    expect(input({}, { preciseRatio: '' }).ratio).toBe('9:16')
  })

  it.each([
    ['a local video', '/videos/a.mp4', null, '/videos/a.mp4'],
    ['an address with a downloaded copy', 'https://cdn.example/a.mp4', '/shop/p1/.tmp/a.mp4', '/shop/p1/.tmp/a.mp4'],
    ['an address without a copy', 'https://cdn.example/a.mp4', null, undefined],
    ['an HTTP address in capitals without a copy', 'HTTP://cdn.example/a.mp4', null, undefined],
  ])('%s: source_reference_video_path is %s', (_name, source, downloaded, expected) => {
    const task = preTask({ ...PAGE_KEYS, ...buildPipelineKeys(source, downloaded, '/shop/p1', 's', '/s.txt', FORM) })
    const built = buildPreciseInput(task, contextOf(task.input ?? {}), '/out.png', 'name')
    expect(built.source_reference_video_path).toBe(expected)
    expect('source_reference_video_path' in built).toBe(expected !== undefined)
  })

  it('six detail pictures, two of them addresses: the first four, split by kind', () => {
    const built = input({}, { detailPaths: ['/d1.png', 'https://cdn.example/d2.png', '/d3.png', 'https://cdn.example/d4.png', '/d5.png', '/d6.png'] })
    expect(built.extra_product_images).toEqual(['/d1.png', '/d3.png'])
    expect(built.extra_product_image_urls).toEqual(['https://cdn.example/d2.png', 'https://cdn.example/d4.png'])
    expect(built.reference_images).toEqual(['/shop/p1/base.png', '/d1.png', '/d3.png'])
  })

  it('leaves out what is empty or not a number', () => {
    const built = input(
      { strip_cell_width: '320', strip_cell_height: Number.NaN, strip_grid_cols: undefined, supplement_prompt: ' ' },
      { preciseResolution: '' },
    )
    for (const key of ['strip_cell_width', 'strip_cell_height', 'strip_grid_cols', 'resolution', 'supplement_prompt', 'extra_product_images', 'extra_product_image_urls']) {
      expect(built).not.toHaveProperty(key)
    }
  })

  it('sends a supplement prompt that is there', () => {
    expect(input({ supplement_prompt: ' slower ' }).supplement_prompt).toBe('slower')
  })
})

describe('the reference pictures of the precise task', () => {
  const cases: [string, Record<string, unknown>, string[], string[]][] = [
    ['detail pictures come before the other references', { reference_images: ['/base.png', '/r1.png'] }, ['/d1.png', '/d2.png'], ['/base.png', '/d1.png', '/d2.png']],
    ['without detail pictures, the other references', { reference_images: ['/base.png', '/r1.png', '/r2.png'] }, [], ['/base.png', '/r1.png', '/r2.png']],
    [
      'addresses dropped, at most four extra',
      { reference_images: ['/base.png', 'https://x/r.png', '/r1.png', '/r2.png', '/r3.png', '/r4.png', '/r5.png'] },
      [],
      ['/base.png', '/r1.png', '/r2.png', '/r3.png', '/r4.png'],
    ],
    ['detail addresses dropped', {}, ['https://x/d.png', '/d1.png'], ['/base.png', '/d1.png']],
    ['no extras at all', { reference_images: ['/base.png'] }, [], ['/base.png']],
  ]
  it.each(cases)('%s', (_name, overrides, details, expected) => {
    const context = contextOf(preInput({ reference_image: '/base.png', ...overrides }, { detailPaths: details }))
    expect(preciseReferenceImages(context)).toEqual({ referenceImage: '/base.png', referenceImages: expected })
  })
})

describe('the product folder of a watcher pass', () => {
  const cases: [string, string, Record<string, unknown>, boolean][] = [
    ['backslashes and a trailing separator', 'D:\\shop\\p1\\', { __pipeline_product_output_dir: 'D:/shop/p1' }, true],
    ['surrounding blanks and doubled trailing separators', '  /shop/p1// ', {}, true],
    ['staged in the folder\'s .tmp', 'D:\\shop\\p2\\', { __pipeline_product_output_dir: 'D:/elsewhere', output_dir: 'D:\\shop\\p2\\.tmp\\' }, true],
    ['another product', '/shop/p2', {}, false],
    ['a folder that only starts the same', '/shop/p', {}, false],
    ['a blank folder', '  ', {}, false],
  ]
  it.each(cases)('%s', (_name, folder, overrides, matches) => {
    const task = preTask(preInput(overrides))
    expect(belongsToProduct(task, contextOf(task.input ?? {}), folder)).toBe(matches)
  })
})
