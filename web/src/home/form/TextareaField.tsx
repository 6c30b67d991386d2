import { inputClass } from './styles'

interface Props {
  id: string
  placeholder: string
  required?: boolean
  value: string
  onChange: (value: string) => void
}

export function TextareaField({ id, placeholder, required, value, onChange }: Props) {
  return (
    <textarea
      id={id}
      rows={4}
      className={`${inputClass} resize-y`}
      placeholder={placeholder}
      aria-required={required || undefined}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  )
}
