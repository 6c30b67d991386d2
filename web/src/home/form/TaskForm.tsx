import type { FormEvent, ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { FormValue, FormValues, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { BrushMaskCanvasField } from './BrushMaskCanvasField'
import { CheckboxField } from './CheckboxField'
import { ColorPaletteField } from './ColorPaletteField'
import { DirectoryPathField } from './DirectoryPathField'
import { fieldControlId, fieldLabel, listValue, textValue } from './fileRules'
import { ImagePathField } from './ImagePathField'
import { ImageSelectField } from './ImageSelectField'
import { NumberStepper } from './NumberStepper'
import { RadioField } from './RadioField'
import { fieldKind, isFieldValueMissing, resolveFieldOptions } from './schema'
import { SelectField } from './SelectField'
import { hintClass } from './styles'
import { SwitchField } from './SwitchField'
import { TaskFileField } from './TaskFileField'
import { TextareaField } from './TextareaField'
import { TextField } from './TextField'

interface Props {
  fields: TaskFormField[]
  formId: string
  values: FormValues
  onChange: (key: string, value: FormValue) => void
  onPickFile: (key: string) => void
  onPickDirectory: (key: string) => void
  onSubmit: () => void
}

// The first required field whose value is missing, if any.
export function firstMissingField(fields: TaskFormField[], values: FormValues): TaskFormField | undefined {
  return fields.find((field) => field.required === true && isFieldValueMissing(field, values[field.key]))
}

export function TaskForm({ fields, formId, values, onChange, onPickFile, onPickDirectory, onSubmit }: Props) {
  const { t } = useTranslation()

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault()
    const missing = firstMissingField(fields, values)
    if (missing) {
      toast.error(translate('task.form.fillRequired', { label: fieldLabel(missing) }))
      return
    }
    onSubmit()
  }

  const renderControl = (field: TaskFormField, id: string, labelId: string): ReactNode => {
    const kind = fieldKind(field)
    const label = fieldLabel(field)
    const value = values[field.key]
    const change = (next: FormValue) => onChange(field.key, next)
    const placeholder = typeof field.placeholder === 'string' && field.placeholder !== '' ? field.placeholder : undefined
    const inputPlaceholder = placeholder ?? t('task.form.inputPlaceholder', { label })
    const noOptions = <p className={hintClass}>{t('task.form.noOptionsHint')}</p>

    switch (kind) {
      case 'number':
      case 'float':
        return (
          <NumberStepper
            id={id}
            min={field.min}
            max={field.max}
            step={field.step}
            placeholder={inputPlaceholder}
            required={field.required}
            value={textValue(value)}
            onChange={change}
          />
        )
      case 'textarea':
        return <TextareaField id={id} placeholder={inputPlaceholder} required={field.required} value={textValue(value)} onChange={change} />
      case 'select': {
        const options = resolveFieldOptions(field, values)
        return (
          <>
            <SelectField
              id={id}
              labelId={labelId}
              placeholder={placeholder ?? t('task.form.selectPlaceholder', { label })}
              required={field.required}
              options={options}
              value={textValue(value)}
              onChange={change}
            />
            {options.length === 0 ? noOptions : null}
          </>
        )
      }
      case 'radio': {
        const options = resolveFieldOptions(field, values)
        if (options.length === 0) return noOptions
        return <RadioField labelId={labelId} required={field.required} options={options} value={textValue(value)} onChange={change} />
      }
      case 'checkbox': {
        const options = resolveFieldOptions(field, values)
        if (options.length === 0) return noOptions
        return <CheckboxField labelId={labelId} options={options} value={listValue(value)} onChange={change} />
      }
      case 'image_path':
        return (
          <ImagePathField
            id={id}
            fieldKey={field.key}
            label={label}
            required={field.required}
            placeholder={placeholder}
            value={textValue(value)}
            onChange={change}
            onPickFile={onPickFile}
          />
        )
      case 'image_select':
      case 'imageselect':
        return <ImageSelectField field={field} value={value} onChange={change} />
      case 'directory_path':
        return (
          <DirectoryPathField
            id={id}
            fieldKey={field.key}
            label={label}
            required={field.required}
            placeholder={placeholder}
            value={textValue(value)}
            onlyCustomDirectory={field.onlyCustomDirectory === true}
            onChange={change}
            onPickDirectory={onPickDirectory}
          />
        )
      case 'taskfile':
        return <TaskFileField field={field} value={value} onChange={change} />
      case 'brush_mask_canvas':
      case 'brushmaskcanvas':
        return <BrushMaskCanvasField field={field} value={value} onChange={change} labelId={labelId} />
      case 'color_palette':
      case 'colorpalette':
        return <ColorPaletteField field={field} value={value} onChange={change} />
      case 'switch':
      case 'toggle':
        return <SwitchField id={id} labelId={labelId} required={field.required} value={value} onChange={change} />
      default:
        return <TextField id={id} placeholder={inputPlaceholder} required={field.required} value={textValue(value)} onChange={change} />
    }
  }

  return (
    <form id={formId} noValidate onSubmit={submit} className="flex flex-col gap-4">
      {fields.map((field) => {
        const id = fieldControlId(formId, field.key)
        const labelId = `${id}-label`
        return (
          <div key={field.key} className="flex flex-col gap-1.5">
            <label id={labelId} htmlFor={id} className="text-sm font-medium text-[var(--text)]">
              {fieldLabel(field)}
              {field.required ? <span className="ml-0.5 text-red-500" aria-hidden>*</span> : null}
            </label>
            {renderControl(field, id, labelId)}
          </div>
        )
      })}
    </form>
  )
}
