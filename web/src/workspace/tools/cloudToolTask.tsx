// What the canvas's cloud tools share (the selection bar's rows, the edit
// panels, the brush's bar): the props the page hands them, the option and
// model selects that follow the task-form rules, the confirm buttons with
// their cost, and the one road from checks to a created task.

import { Coins, Loader2 } from 'lucide-react'
import { useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { openDialog } from '../../shared/commands/shell'
import { createTask } from '../../shared/commands/tasks'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { buttonClass, focusRing, primaryButtonClass } from '../../home/form/styles'
import { extensionOf, stemOf } from '../../home/form/pathParts'
import { estimatePointsPerTask, pickOptionValue, resolveFieldOptions, type FieldOption } from '../../home/form/schema'
import type { Rect } from '../canvas/scene/geometry'
import {
  createSubmitGuard,
  creditsCover,
  definitionLoaded,
  modelChosen,
  productFolderSet,
  productReady,
  runOrderedChecks,
  signedIn,
  sourceSelected,
  type CanvasTool,
  type Check,
} from './orderedChecks'

export interface CreatedChild {
  taskId: string
  typeLabel: string
}

// The page puts a card over the source and tracks the task.
export type TasksCreatedHandler = (rootTaskId: string, children: CreatedChild[], placeholderFrame: Rect | null) => void

export interface ToolSession {
  accessToken?: string | null
  pointsBalance?: number | null
}

export interface ToolSource {
  path: string
  // The image's rectangle in canvas units, where the card will stand.
  frame: Rect | null
}

export interface CloudToolProps {
  source: ToolSource | null
  product: Pick<LibraryProduct, 'productDirPath'>
  session: ToolSession
  // The tool's catalog definition; null while not loaded.
  definition: ProductDefinition | null | undefined
  pointsRules: unknown[]
  onTasksCreated: TasksCreatedHandler
  // Back to the bar's default row, also after a task was created.
  onBack: () => void
}

type Values = Record<string, unknown>

// The source's name without extension ("image" when there is none) and the
// tool's suffix in the interface language.
export function outputBaseName(sourcePath: string, suffixKey: string): string {
  const stem = stemOf(sourcePath.trim()).trim()
  return `${stem !== '' ? stem : translate('productWorkspace.shared.brushEditImageStemFallback')}${translate(suffixKey)}`
}

const IMAGE_FILE_FILTERS = [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }]

// The dialog's answer for one picture the person picks as an extra input;
// null also when the dialog failed, whose reason is shown.
export async function pickImageFile(): Promise<string | string[] | null> {
  try {
    return await openDialog({ multiple: false, filters: IMAGE_FILE_FILTERS })
  } catch (failure) {
    const text = mapNativeError(failure, '')
    if (text !== '') toast.error(text)
    return null
  }
}

// The prompt-driven edits write a picture the cloud can return in the
// source's own format only for these; anything else comes back as PNG.
const EDIT_KEEPS_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'avif'])

export function editOutputExtension(sourcePath: string): string {
  const extension = extensionOf(sourcePath.trim())
  return EDIT_KEEPS_EXTENSIONS.has(extension) ? extension : 'png'
}


// One form field's offered options and the value kept for it: the user's
// while still offered, else the field's default, else the first.
export function useFieldChoice(definition: ProductDefinition | null | undefined, key: string, values: Values) {
  const [chosen, setChosen] = useState('')
  const field = definition?.form?.fields?.find((candidate) => candidate.key === key)
  const options: FieldOption[] = useMemo(() => (field ? resolveFieldOptions(field, values) : []), [field, values])
  const value = field ? pickOptionValue(field, options, chosen, values) : ''
  return { options, value, setValue: setChosen }
}

// The checks every bar tool makes, by their letters; a tool adds its own
// beside them and `inToolOrder` puts each where that tool's order says.
export function sharedToolChecks(request: {
  source: ToolSource | null
  session: ToolSession
  definition: ProductDefinition | null | undefined
  modelKey: string
  folder: string
  productType: string
  label: string
  cost: number
}) {
  const { source, session, definition, modelKey, folder, productType, label, cost } = request
  return {
    S: sourceSelected(source?.path),
    T: signedIn(session.accessToken, label),
    D: definitionLoaded(definition, label),
    M: modelChosen(modelKey, label),
    F: productFolderSet(folder, label),
    R: productReady(productType, label),
    P: creditsCover(cost, session.pointsBalance),
  }
}

export type FieldChoice = ReturnType<typeof useFieldChoice>

// The model choice every tool offers; the panels name it in their own words.
export function ModelSelect({
  model,
  disabled,
  label,
  emptyText,
  placeholder,
}: {
  model: FieldChoice
  disabled: boolean
  label?: string
  emptyText?: string
  placeholder?: string
}) {
  const { t } = useTranslation()
  return (
    <OptionSelect
      label={label ?? t('productWorkspace.shared.model')}
      choice={model}
      disabled={disabled}
      emptyText={emptyText ?? t('productWorkspace.shared.noModelOptions')}
      placeholder={placeholder}
    />
  )
}

export function OptionSelect({
  label,
  choice,
  disabled,
  emptyText,
  placeholder,
}: {
  label: string
  choice: FieldChoice
  disabled?: boolean
  emptyText: string
  placeholder?: string
}) {
  const { options, value } = choice
  const none = options.length === 0
  return (
    <select
      aria-label={label}
      value={none ? '' : value}
      disabled={disabled || none}
      onChange={(event) => choice.setValue(event.target.value)}
      className={`rounded-lg border border-[var(--line)] bg-[var(--panel)] px-2 py-1 text-sm ${focusRing}`}
    >
      {none && <option value="">{emptyText}</option>}
      {!none && placeholder !== undefined && value === '' && (
        <option value="" disabled>
          {placeholder}
        </option>
      )}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  )
}

export function BackButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  const { t } = useTranslation()
  return (
    <button type="button" className={buttonClass} disabled={disabled} onClick={onClick}>
      {t('productWorkspace.canvas.back')}
    </button>
  )
}

export function ConfirmWithCost({ cost, creating, onClick }: { cost: number; creating: boolean; onClick: () => void }) {
  const { t } = useTranslation()
  return (
    <button type="button" className={primaryButtonClass} disabled={creating} onClick={onClick}>
      {creating && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
      {creating ? t('productWorkspace.canvas.processing') : t('productWorkspace.canvas.confirm')}
      <Coins size={14} aria-hidden="true" />
      <span>{cost}</span>
    </button>
  )
}

// The panels' submit button: disabled also while there is nothing to submit with.
export function ApplyChanges({ cost, creating, disabled, onClick }: { cost: number; creating: boolean; disabled: boolean; onClick: () => void }) {
  const { t } = useTranslation()
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`ml-auto inline-flex items-center gap-1.5 rounded-lg bg-[var(--accent)] px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50 ${focusRing}`}
    >
      {creating && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
      {creating ? t('productWorkspace.shared.submitting') : t('productWorkspace.shared.confirmEdit')}
      <Coins size={14} aria-hidden="true" />
      <span>{cost}</span>
    </button>
  )
}

export const toolCost = (pointsRules: unknown[], productType: string, modelKey: string, params: Values = {}) =>
  estimatePointsPerTask(pointsRules, productType, modelKey, params)

export interface ToolTaskRequest {
  productType: string
  label: string
  checks: Check[]
  // Built after every check held.
  input: () => Values
  accessToken: string | null | undefined
  frame: Rect | null
  onTasksCreated: TasksCreatedHandler
  onCreated: () => void
}

// Checks, then one create_task; a second press while one runs does nothing.
export function useToolTask() {
  const guard = useRef(createSubmitGuard())
  const [creating, setCreating] = useState(false)
  const submit = (request: ToolTaskRequest) =>
    guard.current.run(async () => {
      setCreating(true)
      try {
        const refusal = await runOrderedChecks(request.checks)
        if (refusal) {
          if (refusal.tone === 'info') toast.info(refusal.text)
          else toast.error(refusal.text)
          return
        }
        let taskId: string
        try {
          const task = await createTask(request.productType, request.input(), request.accessToken?.trim() ?? null)
          taskId = task.id
        } catch (failure) {
          toast.error(mapNativeError(failure, translate('productWorkspace.shared.taskCreateFailed')))
          return
        }
        request.onTasksCreated(taskId, [{ taskId, typeLabel: request.label }], request.frame)
        toast.success(translate('productWorkspace.canvas.taskCreated', { feature: request.label }))
        request.onCreated()
      } finally {
        setCreating(false)
      }
    })
  return { creating, submit }
}

// A cloud tool as one kind of task: its catalog type, its check order, its
// name and the suffix of the file it writes.
export interface CloudToolKind<Tool extends CanvasTool> {
  productType: string
  order: Tool
  labelKey: string
  fileSuffixKey: string
}

// What every cloud tool holds: the model choice, one task at a time, the
// folder it writes to, and the road from its checks to the created task,
// after which `onDone` leaves the tool.
export function useCloudTool<Tool extends CanvasTool>(props: Omit<CloudToolProps, 'onBack'>, kind: CloudToolKind<Tool>, onDone: () => void) {
  const { t } = useTranslation()
  const { source, product, session, definition, pointsRules, onTasksCreated } = props
  const { productType } = kind
  const label = t(kind.labelKey)
  const model = useFieldChoice(definition, 'model_key', {})
  const { creating, submit } = useToolTask()
  const folder = product.productDirPath.trim()
  const sourcePath = source?.path.trim() ?? ''
  return {
    kind,
    label,
    model,
    creating,
    folder,
    sourcePath,
    session,
    definition,
    cost: (params?: Values) => toolCost(pointsRules, productType, model.value, params),
    sharedChecks: (cost: number) =>
      sharedToolChecks({ source, session, definition, modelKey: model.value, folder, productType, label, cost }),
    outputBaseName: () => outputBaseName(sourcePath, kind.fileSuffixKey),
    submit: (checks: Check[], input: () => Values) =>
      submit({ productType, label, accessToken: session.accessToken, frame: source?.frame ?? null, onTasksCreated, onCreated: onDone, checks, input }),
  }
}

export type CloudTool<Tool extends CanvasTool> = ReturnType<typeof useCloudTool<Tool>>
