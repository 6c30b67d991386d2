import { Search } from 'lucide-react'
import { inputClass } from '../form/styles'

interface Props {
  label: string
  placeholder: string
  value: string
  onChange: (value: string) => void
  className?: string
}

// A library's name search.
export function SearchBox({ label, placeholder, value, onChange, className = 'w-72' }: Props) {
  return (
    <div className={`relative ${className}`}>
      <Search size={16} aria-hidden className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--muted)]" />
      <input
        type="search"
        className={`${inputClass} pl-9`}
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  )
}
