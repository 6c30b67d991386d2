// For tests: pre-analysis tasks as the workspace page submits them.
import type { Task, TaskStatus } from '../../shared/commands/types'
import { PRE_ANALYSIS_TASK, buildPipelineKeys } from './pipelineKeys'

// A pre-analysis input for a product folder, with its continuation.
export function pipelineInput(folder = '/shop/p1', overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    image: `${folder}/.tmp/strip.png`,
    reference_image: `${folder}/base.png`,
    reference_images: [`${folder}/base.png`],
    replace_subject_name: 'old bottle',
    __composite_staging_path: `${folder}/.tmp/strip.png`,
    output_dir: `${folder}/.tmp`,
    ...buildPipelineKeys('/videos/v.mp4', null, folder, 'script', `${folder}/.tmp/strip_storyboard.txt`, {
      preciseModelKey: 'wan-precise',
      preciseResolution: '',
      preciseRatio: '',
      videoDurationRounded: 5,
      detailPaths: [],
    }),
    ...overrides,
  }
}

// A successful one has its replaced frame strip as output.
export function pipelinePreTask(id: string, status: TaskStatus, input: Record<string, unknown> = pipelineInput()): Task {
  const folder = String(input.__pipeline_product_output_dir ?? '/shop/p1')
  return {
    id,
    productType: PRE_ANALYSIS_TASK,
    status,
    input,
    output: status === 'success' ? { primaryPath: `${folder}/.tmp/${id}_replaced.png` } : null,
  }
}
