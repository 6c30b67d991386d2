// The task input built from a form: the form's values normalised, the
// product's own input rules, the catalog's completion, and the token.
import type { FormValues, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { completeTaskInput, fieldKind } from '../form/schema'

export type TaskInput = Record<string, unknown>

// One entry per form field; keys that are not fields are not sent.
export function normalizeFormValues(fields: TaskFormField[], values: FormValues): TaskInput {
  const input: TaskInput = {}
  for (const field of fields) {
    const value: unknown = values[field.key]
    if (fieldKind(field) === 'switch') {
      input[field.key] = value === true || value === 'true' || value === '1'
      continue
    }
    if (value === undefined || value === null) input[field.key] = ''
    else if (typeof value === 'string') input[field.key] = value.trim()
    else input[field.key] = value
  }
  return input
}

// The fixed background-removal prompt is part of the product: the cloud
// model is instructed in Chinese whatever the interface language.
const REMOVE_BACKGROUND_PROMPT =
  '你是专业电商修图助手。请对输入商品图片执行高质量去背景处理，仅去除背景并将背景替换为纯白色（#FFFFFF，纯色无纹理无阴影）。保持商品主体完整、边缘干净自然、细节清晰（含半透明/反光/镂空区域），避免截断、形变、糊边、白边、黑边与颜色偏移。输出结果需适用于后续电商主图、详情图、广告图与A+页面等场景。'
const PRESERVE_SUBJECT_PREFIX = '重点保留主体内容：'
const PRESERVE_SUBJECT_SUFFIX = '。除背景外不要删除或改写该主体的结构、材质、文字与关键特征。'
const NO_SUBJECT_GIVEN = '若图中存在多个元素，以主体商品为优先保留对象，其余非主体背景元素应移除。'

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

function nameFrom(input: TaskInput, source: string): TaskInput {
  if (text(input.custom_base_name) !== '' || text(input[source]) === '') return input
  return { ...input, custom_base_name: text(input[source]) }
}

export function applyProductInputRules(productType: string, input: TaskInput): TaskInput {
  if (productType === 'cloud.model_generate') return nameFrom(input, 'model_name')
  if (productType === 'cloud.scene_generate') return nameFrom(input, 'scene_name')
  if (productType === 'cloud.ecom_remove_background') {
    const { preserve_subject: preserve, ...rest } = input
    const subject = text(preserve)
    const tail = subject !== '' ? `${PRESERVE_SUBJECT_PREFIX}${subject}${PRESERVE_SUBJECT_SUFFIX}` : NO_SUBJECT_GIVEN
    return { ...rest, prompt: `${REMOVE_BACKGROUND_PROMPT} ${tail}` }
  }
  return input
}

// The whole input of a submission. The session token goes in as
// `access_token` whatever the execution mode: a local workflow may hand it
// to a node that calls the cloud. The native side seals it before the task
// is stored and never returns it or matches it in a search.
export function buildTaskInput(definition: ProductDefinition, values: FormValues, accessToken?: string | null): TaskInput {
  const fields = Array.isArray(definition.form?.fields) ? definition.form.fields : []
  const normalised = normalizeFormValues(fields, values)
  const input = completeTaskInput(definition, applyProductInputRules(definition.productType, normalised))
  const token = typeof accessToken === 'string' ? accessToken.trim() : ''
  return token === '' ? input : { ...input, access_token: token }
}
