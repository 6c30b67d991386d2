import * as Checkbox from '@radix-ui/react-checkbox'
import { Check } from 'lucide-react'
import type { FieldOption } from './schema'
import { focusRing } from './styles'

interface Props {
  labelId: string
  options: FieldOption[]
  value: string[]
  onChange: (value: string[]) => void
}

// One check box per option; the value is the list of checked option values.
export function CheckboxField({ labelId, options, value, onChange }: Props) {
  const toggle = (option: string, checked: boolean) => {
    if (checked) onChange(value.includes(option) ? value : [...value, option])
    else onChange(value.filter((entry) => entry !== option))
  }
  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-wrap gap-4">
      {options.map((option) => (
        <label key={option.value} className="flex items-center gap-2 text-sm">
          <Checkbox.Root
            checked={value.includes(option.value)}
            onCheckedChange={(checked) => toggle(option.value, checked === true)}
            className={`flex size-4 items-center justify-center rounded border border-[var(--line)] data-[state=checked]:bg-[var(--accent)] ${focusRing}`}
          >
            <Checkbox.Indicator>
              <Check size={12} className="text-white" aria-hidden />
            </Checkbox.Indicator>
          </Checkbox.Root>
          {option.label}
        </label>
      ))}
    </div>
  )
}
