import { inputClass } from './styles'

interface Props {
  id: string
  placeholder: string
  required?: boolean
  value: string
  onChange: (value: string) => void
}

export function TextField({ id, placeholder, required, value, onChange }: Props) {
  return (
    <input
      id={id}
      type="text"
      className={inputClass}
      placeholder={placeholder}
      aria-required={required || undefined}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  )
}
