import * as Select from '@radix-ui/react-select'
import { Check, ChevronDown } from 'lucide-react'
import type { FieldOption } from '../form/schema'
import { inputClass } from '../form/styles'

interface Props {
  // The accessible name; the select has no visible label of its own.
  label: string
  options: FieldOption[]
  value: string
  placeholder?: string
  disabled?: boolean
  // The trigger's width.
  widthClass: string
  onChange: (value: string) => void
}

const triggerClass = inputClass.replace('w-full ', '')

// A compact select for the filters and the per-picture choices, named by its
// aria label.
export function ChoiceSelect({ label, options, value, placeholder, disabled, widthClass, onChange }: Props) {
  const offered = options.some((option) => option.value === value)
  return (
    <Select.Root value={offered ? value : undefined} onValueChange={onChange} disabled={disabled || options.length === 0}>
      <Select.Trigger
        aria-label={label}
        className={`${triggerClass} ${widthClass} flex items-center justify-between gap-2 disabled:cursor-not-allowed disabled:opacity-60`}
      >
        <Select.Value placeholder={placeholder} />
        <Select.Icon>
          <ChevronDown size={14} aria-hidden />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={4}
          className="z-[120] max-h-72 min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-lg border border-[var(--line)] bg-[var(--panel)] text-sm text-[var(--text)] shadow-xl"
        >
          <Select.Viewport className="p-1">
            {options.map((option) => (
              <Select.Item
                key={option.value}
                value={option.value}
                className="flex cursor-pointer items-center justify-between gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)]"
              >
                <Select.ItemText>{option.label}</Select.ItemText>
                <Select.ItemIndicator>
                  <Check size={14} aria-hidden />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  )
}
