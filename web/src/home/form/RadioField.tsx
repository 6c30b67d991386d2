import * as RadioGroup from '@radix-ui/react-radio-group'
import type { FieldOption } from './schema'
import { focusRing } from './styles'

interface Props {
  labelId: string
  required?: boolean
  options: FieldOption[]
  value: string
  onChange: (value: string) => void
}

export function RadioField({ labelId, required, options, value, onChange }: Props) {
  return (
    <RadioGroup.Root
      className="flex flex-wrap gap-4"
      aria-labelledby={labelId}
      aria-required={required || undefined}
      value={value}
      onValueChange={onChange}
    >
      {options.map((option) => (
        <label key={option.value} className="flex items-center gap-2 text-sm">
          <RadioGroup.Item
            value={option.value}
            className={`flex size-4 items-center justify-center rounded-full border border-[var(--line)] ${focusRing}`}
          >
            <RadioGroup.Indicator className="size-2 rounded-full bg-[var(--accent)]" />
          </RadioGroup.Item>
          {option.label}
        </label>
      ))}
    </RadioGroup.Root>
  )
}
