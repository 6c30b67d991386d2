import * as Dialog from '@radix-ui/react-dialog'
import { Coins, X } from 'lucide-react'
import { useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { FormValue, FormValues, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { fieldControlId, fieldLabel, pageErrorMessage, textValue } from '../form/fileRules'
import { ImageSelectField } from '../form/ImageSelectField'
import { estimatePointsPerTask, fieldKind, resolveFieldOptions } from '../form/schema'
import { SelectField } from '../form/SelectField'
import { buttonClass, focusRing, primaryButtonClass } from '../form/styles'
import { firstMissingField } from '../form/TaskForm'
import { TextareaField } from '../form/TextareaField'
import { TextField } from '../form/TextField'
import {
  formLayout,
  modelKeyOf,
  pointsValues,
  submittedFormInput,
  viewFields,
  type GeneratedLibrary,
} from './generatedLibrary'

export interface RegenerateTarget {
  id: string
  name: string
}

interface Props {
  library: GeneratedLibrary
  definition: ProductDefinition | undefined
  open: boolean
  // The item being generated again; none for a new one.
  regenerating: RegenerateTarget | null
  values: FormValues
  onValuesChange: (values: FormValues) => void
  pointsRules: unknown[]
  accessToken: string | null | undefined
  onClose: () => void
  onSubmitted: () => void
}

export function GeneratedItemDialog(props: Props) {
  const { library, definition, open, regenerating, values, onValuesChange, pointsRules, accessToken, onClose, onSubmitted } = props
  const { t } = useTranslation()
  const [busy, setBusy] = useState(false)
  const inFlight = useRef(false)
  const fields = useMemo(() => viewFields(definition), [definition])
  const layout = useMemo(() => formLayout(library, fields), [library, fields])
  const formId = `${library.kind}-generate-form`
  const points = estimatePointsPerTask(pointsRules, library.productType, modelKeyOf(values), pointsValues(fields, values))

  const setValue = (key: string, value: FormValue) => onValuesChange({ ...values, [key]: value })

  const submit = async (event?: FormEvent) => {
    event?.preventDefault()
    if (inFlight.current) return
    if (!definition) {
      toast.error(translate(`${library.texts}.definitionMissing`))
      return
    }
    const token = accessToken ?? ''
    if (token.trim() === '') {
      toast.error(translate(`${library.texts}.loginRequiredToken`))
      return
    }
    const missing = firstMissingField(fields, values)
    if (missing) {
      toast.error(translate('task.form.fillRequired', { label: fieldLabel(missing) }))
      return
    }
    inFlight.current = true
    setBusy(true)
    try {
      const formInput = submittedFormInput(fields, values)
      if (regenerating) await library.regenerate(regenerating.id, formInput, token)
      else await library.create(formInput, token)
      onClose()
      onSubmitted()
      toast.success(translate(regenerating ? `${library.texts}.regenerateSuccess` : `${library.texts}.createSuccess`))
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate(`${library.texts}.submitFailed`)))
    } finally {
      inFlight.current = false
      setBusy(false)
    }
  }

  const renderControl = (field: TaskFormField, id: string, labelId: string): ReactNode => {
    const kind = fieldKind(field)
    const label = fieldLabel(field)
    const value = values[field.key]
    const change = (next: FormValue) => setValue(field.key, next)
    const own = typeof field.placeholder === 'string' && field.placeholder !== '' ? field.placeholder : undefined
    const inputPlaceholder = own ?? t('task.form.inputPlaceholder', { label })
    if (kind === 'image_select' || kind === 'imageselect') return <ImageSelectField field={field} value={value} onChange={change} />
    if (kind === 'textarea') {
      return <TextareaField id={id} placeholder={inputPlaceholder} required={field.required} value={textValue(value)} onChange={change} />
    }
    if (kind === 'select') {
      return (
        <SelectField
          id={id}
          labelId={labelId}
          placeholder={own ?? t('task.form.selectPlaceholder', { label })}
          required={field.required}
          options={resolveFieldOptions(field)}
          value={textValue(value)}
          onChange={change}
        />
      )
    }
    return <TextField id={id} placeholder={inputPlaceholder} required={field.required} value={textValue(value)} onChange={change} />
  }

  const renderField = (field: TaskFormField) => {
    const id = fieldControlId(formId, field.key)
    const labelId = `${id}-label`
    const kind = fieldKind(field)
    // The picture slot is a group of buttons, not one control a label can name.
    const labelled = kind !== 'image_select' && kind !== 'imageselect'
    return (
      <div key={field.key} className="flex min-w-0 flex-1 flex-col gap-1.5" role={labelled ? undefined : 'group'} aria-labelledby={labelled ? undefined : labelId}>
        {labelled ? (
          <label id={labelId} htmlFor={id} className="text-sm font-medium">
            {fieldLabel(field)}
            {field.required ? <span className="ml-0.5 text-red-500" aria-hidden>*</span> : null}
          </label>
        ) : (
          <span id={labelId} className="text-sm font-medium">
            {fieldLabel(field)}
            {field.required ? <span className="ml-0.5 text-red-500" aria-hidden>*</span> : null}
          </span>
        )}
        {renderControl(field, id, labelId)}
      </div>
    )
  }

  const title = regenerating ? t(`${library.texts}.dialogRegenerateTitle`) : t(`${library.texts}.dialogCreateTitle`)
  const hint = !regenerating && library.createHintKey ? t(library.createHintKey) : undefined

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next && !inFlight.current) onClose()
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[90vh] w-[min(56rem,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-hidden rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-sm text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-start justify-between gap-4">
            <div className="flex flex-wrap items-baseline gap-x-3 gap-y-1">
              <Dialog.Title className="text-lg font-semibold">{title}</Dialog.Title>
              {hint ? <span className="text-xs text-amber-600 dark:text-amber-400">{hint}</span> : null}
            </div>
            <Dialog.Close
              disabled={busy}
              className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
              aria-label={t('common.close')}
            >
              <X size={16} aria-hidden />
            </Dialog.Close>
          </div>
          <form id={formId} noValidate onSubmit={(event) => void submit(event)} className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto">
            <div className="flex flex-col gap-6 md:flex-row">
              {layout.left ? <div className="md:w-64 md:shrink-0">{renderField(layout.left)}</div> : null}
              <div className="flex min-w-0 flex-1 flex-col gap-4">
                {layout.rows.map((row) => (
                  <div key={row.map((field) => field.key).join('|')} className="flex flex-col gap-4 sm:flex-row">
                    {row.map(renderField)}
                  </div>
                ))}
              </div>
            </div>
          </form>
          <div className="flex justify-end gap-3">
            <button type="button" className={buttonClass} disabled={busy} onClick={onClose}>
              {t('common.cancel')}
            </button>
            <button type="submit" form={formId} className={primaryButtonClass} disabled={busy}>
              {busy ? (
                t(`${library.texts}.statusGenerating`)
              ) : (
                <>
                  {t(`${library.texts}.confirmGenerate`)}
                  <span className="inline-flex items-center gap-0.5 rounded bg-white/20 px-1.5 py-0.5 text-xs">
                    <Coins size={12} aria-hidden />
                    {points}
                  </span>
                </>
              )}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
