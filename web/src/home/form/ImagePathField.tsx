import { useTranslation } from 'react-i18next'
import { buttonClass, inputClass } from './styles'

interface Props {
  id: string
  fieldKey: string
  label: string
  required?: boolean
  placeholder?: string
  value: string
  onChange: (value: string) => void
  onPickFile: (key: string) => void
}

export function ImagePathField({ id, fieldKey, label, required, placeholder, value, onChange, onPickFile }: Props) {
  const { t } = useTranslation()
  return (
    <div className="flex items-center gap-2">
      <input
        id={id}
        type="text"
        className={inputClass}
        placeholder={placeholder ?? t('task.form.inputPlaceholder', { label })}
        aria-required={required || undefined}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <button type="button" className={`${buttonClass} shrink-0`} onClick={() => onPickFile(fieldKey)}>
        {t('task.imagePath.pickImage')}
      </button>
    </div>
  )
}
