import { useRef } from 'react'
import * as RadioGroup from '@radix-ui/react-radio-group'
import { useTranslation } from 'react-i18next'
import { buttonClass, focusRing, inputClass } from './styles'

interface Props {
  id: string
  fieldKey: string
  label: string
  required?: boolean
  placeholder?: string
  value: string
  onlyCustomDirectory?: boolean
  onChange: (value: string) => void
  onPickDirectory: (key: string) => void
}

const SOURCE = '0'
const OVERWRITE = '1'
const CUSTOM = 'custom'

function choiceOf(value: string): string {
  if (value === SOURCE || value === OVERWRITE) return value
  return CUSTOM
}

// The source and overwrite choices are stored as "0" and "1"; any other
// text is a chosen folder.
export function DirectoryPathField(props: Props) {
  const { id, fieldKey, label, required, placeholder, value, onlyCustomDirectory, onChange, onPickDirectory } = props
  const { t } = useTranslation()
  const customPath = value === SOURCE || value === OVERWRITE ? '' : value
  // The last chosen folder, so that leaving "custom" and coming back keeps it.
  const lastCustom = useRef(customPath)
  if (customPath !== '') lastCustom.current = customPath

  const pathRow = (
    <div className="flex items-center gap-2">
      <input
        id={id}
        type="text"
        readOnly
        className={inputClass}
        placeholder={placeholder ?? t('task.form.inputPlaceholder', { label })}
        aria-label={label}
        aria-required={required || undefined}
        value={customPath}
      />
      <button type="button" className={`${buttonClass} shrink-0`} onClick={() => onPickDirectory(fieldKey)}>
        {t('task.directoryPath.pickFolder')}
      </button>
    </div>
  )

  if (onlyCustomDirectory) return pathRow

  const choice = choiceOf(value)
  const choose = (next: string) => {
    if (next === CUSTOM) onChange(lastCustom.current)
    else onChange(next)
  }
  const choices = [
    { value: SOURCE, text: t('task.directoryPath.sourceDir') },
    { value: OVERWRITE, text: t('task.directoryPath.overwrite') },
    { value: CUSTOM, text: t('task.directoryPath.customDir') },
  ]
  return (
    <div className="flex flex-col gap-2">
      <RadioGroup.Root className="flex flex-wrap gap-4" value={choice} onValueChange={choose} aria-label={label}>
        {choices.map((entry) => (
          <label key={entry.value} className="flex items-center gap-2 text-sm">
            <RadioGroup.Item
              value={entry.value}
              className={`flex size-4 items-center justify-center rounded-full border border-[var(--line)] ${focusRing}`}
            >
              <RadioGroup.Indicator className="size-2 rounded-full bg-[var(--accent)]" />
            </RadioGroup.Item>
            {entry.text}
          </label>
        ))}
      </RadioGroup.Root>
      {choice === CUSTOM ? pathRow : null}
    </div>
  )
}
