import { useCallback, useEffect, useRef, useState } from 'react'
import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import type { AuthSession } from '../../shared/cloud/session'
import { TASK_DIALOG_CLOSE_MS } from '../../shared/commands/polls'
import { openDialog } from '../../shared/commands/shell'
import type {
  FormValue,
  FormValues,
  ProductDefinition,
  ProductPackageRow,
  ProductPointsRuleRow,
  RuntimeStatus,
  Task,
  TaskSummaryCounts,
} from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { chosenPaths } from '../form/fileRules'
import { applyFieldChange, defaultFormValues } from '../form/schema'
import { buttonClass, focusRing, primaryButtonClass } from '../form/styles'
import { TaskForm } from '../form/TaskForm'
import { PointsSummary } from './PointsSummary'
import { PreparationPanel } from './PreparationPanel'
import { isCloudProduct, isLocalBlocked, pointsEstimateOf } from './submitChecks'
import { useProductPreparationWatcher } from './useProductPreparationWatcher'
import { useTaskSubmitter } from './useTaskSubmitter'

export interface TaskDialogProps {
  open: boolean
  onClose: () => void
  session: AuthSession
  product: ProductDefinition | undefined
  productPackage: ProductPackageRow | undefined
  pointsRules: ProductPointsRuleRow[]
  formValues: FormValues
  onFormValuesChange: (values: FormValues) => void
  runtimeStatus: RuntimeStatus | null
  taskSummary?: TaskSummaryCounts | null
  preparationReloadKey: number
  refreshDashboard: () => Promise<void>
  setError: (error: string | null) => void
  onTaskCreated: (task: Task) => void
}

const FORM_ID = 'task-dialog-form'
const DIALOG_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp']

function fieldsOf(product: ProductDefinition | undefined) {
  return Array.isArray(product?.form?.fields) ? product.form.fields : []
}

function sameKeys(values: FormValues, product: ProductDefinition | undefined): boolean {
  const keys = fieldsOf(product).map((field) => field.key).sort()
  const have = Object.keys(values).sort()
  return keys.length === have.length && keys.every((key, index) => key === have[index])
}

// The dialog keeps its last product through the closing animation, and
// takes its open style two frames after it appears so that it animates in.
function useAnimatedPresence(open: boolean, product: ProductDefinition | undefined) {
  const [shown, setShown] = useState(open)
  const [entered, setEntered] = useState(false)
  const [kept, setKept] = useState(product)
  if (open && product !== kept) setKept(product)
  useEffect(() => {
    if (open) {
      setShown(true)
      let second = 0
      const first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => setEntered(true))
      })
      return () => {
        cancelAnimationFrame(first)
        cancelAnimationFrame(second)
      }
    }
    setEntered(false)
    const timer = setTimeout(() => setShown(false), TASK_DIALOG_CLOSE_MS)
    return () => clearTimeout(timer)
  }, [open])
  return { shown, entered, product: open ? product : kept }
}

export function TaskDialog(props: TaskDialogProps) {
  const { open, onClose, session, productPackage, pointsRules, formValues, onFormValuesChange } = props
  const { runtimeStatus, preparationReloadKey, refreshDashboard, setError, onTaskCreated } = props
  const { t } = useTranslation()
  const presence = useAnimatedPresence(open, props.product)
  const product = presence.product
  // The dialog opens without a trigger of its own (a card or its button
  // opens it), so the control that was focused when it opened takes the
  // focus back when it closes.
  const [openedFrom, setOpenedFrom] = useState<HTMLElement | null>(null)
  const [wasOpen, setWasOpen] = useState(false)
  if (open !== wasOpen) {
    setWasOpen(open)
    if (open) setOpenedFrom(document.activeElement instanceof HTMLElement ? document.activeElement : null)
  }
  const fields = fieldsOf(product)
  const cloud = isCloudProduct(product)

  // The values follow the product: kept when they have exactly its field
  // keys, else its defaults.
  useEffect(() => {
    if (!open || !props.product) return
    if (!sameKeys(formValues, props.product)) onFormValuesChange(defaultFormValues(props.product))
  }, [open, props.product, formValues, onFormValuesChange])

  // Opening the dialog clears the page's banner.
  const setErrorRef = useRef(setError)
  setErrorRef.current = setError
  useEffect(() => {
    if (open) setErrorRef.current(null)
  }, [open])

  const watcher = useProductPreparationWatcher({
    open,
    productType: open ? props.product?.productType : undefined,
    refreshDashboard,
    setError,
    reloadKey: preparationReloadKey,
    runtimeReady: runtimeStatus?.state === 'ready',
  })

  const valuesRef = useRef(formValues)
  valuesRef.current = formValues
  const changeField = useCallback(
    (key: string, value: FormValue) => onFormValuesChange(applyFieldChange(fields, valuesRef.current, key, value)),
    [fields, onFormValuesChange],
  )

  const submitter = useTaskSubmitter({
    definition: props.product,
    values: formValues,
    preparationStatus: watcher.status,
    runtimeStatus,
    productPackage,
    accessToken: session.accessToken,
    pointsBalance: session.pointsBalance,
    pointsRules,
    setError,
    refreshDashboard,
    onCreated: onTaskCreated,
    onFinished: () => {
      onFormValuesChange(defaultFormValues(props.product))
      onClose()
    },
  })

  const pickFile = async (key: string) => {
    try {
      const answer = await openDialog({
        multiple: false,
        filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions: DIALOG_IMAGE_EXTENSIONS }],
      })
      const chosen = chosenPaths(answer)
      if (chosen.length > 0) changeField(key, chosen[0])
    } catch (failure) {
      setError(
        failure instanceof Error
          ? translate('task.dialog.pickFileFailed', { error: failure.message })
          : translate('task.dialog.pickFileFailedGeneric'),
      )
    }
  }

  const pickDirectory = async (key: string) => {
    try {
      const chosen = chosenPaths(await openDialog({ directory: true, multiple: false }))
      if (chosen.length > 0) changeField(key, chosen[0])
    } catch (failure) {
      setError(
        failure instanceof Error
          ? translate('task.dialog.pickDirectoryFailed', { error: failure.message })
          : translate('task.dialog.pickDirectoryFailedGeneric'),
      )
    }
  }

  if (!presence.shown || !product) return null

  const status = watcher.status
  const localBlocked = isLocalBlocked(product, runtimeStatus)
  const runtimeReady = runtimeStatus?.state === 'ready'
  const ready = status?.status === 'ready'
  const prepareLabel = localBlocked
    ? t('task.dialog.localRuntimeBlocked')
    : !status
      ? t('task.dialog.checking')
      : watcher.preparing
        ? t('task.dialog.installingPlugin')
        : ready
          ? t('task.dialog.pluginReady')
          : t('task.dialog.installPlugin')
  const prepareEnabled = !localBlocked && status !== null && !watcher.preparing && !ready
  const runDisabled = submitter.submitting || localBlocked || (!cloud && !runtimeReady) || !ready
  const progress = watcher.progress
  const description = typeof product.description === 'string' && product.description.trim() !== '' ? product.description : t('task.dialog.defaultDescription')

  return (
    <Dialog.Root open={presence.shown} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay
          className={`fixed inset-0 z-[60] bg-black/45 transition-opacity duration-[280ms] ${presence.entered ? 'opacity-100' : 'opacity-0'}`}
        />
        <Dialog.Content
          onCloseAutoFocus={(event) => {
            event.preventDefault()
            openedFrom?.focus()
          }}
          data-state-entered={presence.entered ? 'true' : 'false'}
          className={`fixed top-1/2 left-1/2 z-[61] flex max-h-[90vh] w-[min(760px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl bg-[var(--panel)] text-[var(--text)] shadow-2xl transition-all duration-[280ms] ${presence.entered ? 'scale-100 opacity-100' : 'scale-95 opacity-0'}`}
        >
          <header className="flex items-start justify-between gap-4 border-b border-[var(--line)] px-6 py-4">
            <div className="flex min-w-0 flex-col gap-1">
              <div className="flex items-center gap-2">
                <Dialog.Title className="truncate text-lg font-semibold">{product.name}</Dialog.Title>
                <span className="rounded-full bg-[var(--accent-soft)] px-2 py-0.5 text-xs text-[var(--accent)]">
                  {cloud ? t('task.executionMode.cloud') : t('task.executionMode.local')}
                </span>
              </div>
              <Dialog.Description className="text-sm text-[var(--muted)]">{description}</Dialog.Description>
            </div>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </header>
          <div className="flex flex-col gap-4 overflow-y-auto px-6 py-4">
            {progress && progress.phase !== 'completed' ? <PreparationPanel progress={progress} /> : null}
            <TaskForm
              fields={fields}
              formId={FORM_ID}
              values={formValues}
              onChange={changeField}
              onPickFile={(key) => void pickFile(key)}
              onPickDirectory={(key) => void pickDirectory(key)}
              onSubmit={() => void submitter.submitTask()}
            />
          </div>
          <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-[var(--line)] px-6 py-4">
            <div>{cloud ? <PointsSummary estimate={pointsEstimateOf(product, formValues, pointsRules)} /> : null}</div>
            <div className="flex flex-wrap items-center gap-2">
              <button type="button" className={buttonClass} disabled={!prepareEnabled} onClick={() => void watcher.startPreparation()}>
                {prepareLabel}
              </button>
              {watcher.preparing ? (
                <button
                  type="button"
                  className={buttonClass}
                  disabled={watcher.cancelling || progress?.cancellable === false}
                  onClick={() => void watcher.cancelPreparation()}
                >
                  {watcher.cancelling ? t('task.dialog.cancelingPrep') : t('task.dialog.cancelPrep')}
                </button>
              ) : null}
              <button type="submit" form={FORM_ID} className={primaryButtonClass} disabled={runDisabled}>
                {submitter.submitting ? t('task.dialog.creating') : t('task.dialog.startExecution')}
              </button>
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
