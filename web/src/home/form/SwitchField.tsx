import * as Switch from '@radix-ui/react-switch'
import type { FormValue } from '../../shared/commands/types'
import { focusRing } from './styles'

interface Props {
  id: string
  labelId: string
  required?: boolean
  value: FormValue | undefined
  onChange: (value: boolean) => void
}

export function isSwitchOn(value: FormValue | undefined): boolean {
  return value === true || value === 'true' || value === '1'
}

export function SwitchField({ id, labelId, required, value, onChange }: Props) {
  return (
    <Switch.Root
      id={id}
      aria-labelledby={labelId}
      aria-required={required || undefined}
      checked={isSwitchOn(value)}
      onCheckedChange={onChange}
      className={`relative h-5 w-9 rounded-full bg-[var(--line)] transition-colors data-[state=checked]:bg-[var(--accent)] ${focusRing}`}
    >
      <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </Switch.Root>
  )
}
