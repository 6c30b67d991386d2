import { Minus, Plus } from 'lucide-react'
import { buttonClass, inputClass } from './styles'

interface Props {
  id?: string
  min?: number
  max?: number
  step?: number
  placeholder?: string
  required?: boolean
  value: string
  onChange: (value: string) => void
  ariaLabel?: string
}

function decimalsOf(step: number): number {
  const text = String(step)
  if (/e-/i.test(text)) return Number(text.split(/e-/i)[1])
  const dot = text.indexOf('.')
  return dot < 0 ? 0 : text.length - dot - 1
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

// One press of plus (+1) or minus (-1), written with the step's decimals.
export function stepValue(current: string, direction: 1 | -1, bounds: { min?: number; max?: number; step?: number }) {
  const step = finite(bounds.step) && bounds.step !== 0 ? bounds.step : 1
  const parsed = current.trim() === '' ? Number.NaN : Number(current.trim())
  const start = Number.isFinite(parsed) ? parsed : finite(bounds.min) ? bounds.min : 0
  let next = start + direction * step
  if (finite(bounds.min)) next = Math.max(bounds.min, next)
  if (finite(bounds.max)) next = Math.min(bounds.max, next)
  return next.toFixed(decimalsOf(step))
}

export function NumberStepper({ id, min, max, step, placeholder, required, value, onChange, ariaLabel }: Props) {
  const press = (direction: 1 | -1) => onChange(stepValue(value, direction, { min, max, step }))
  return (
    <div className="flex items-center gap-2">
      {/* The accessible names of the two buttons are fixed texts of the product. */}
      <button type="button" className={buttonClass} aria-label="减少数值" onClick={() => press(-1)}>
        <Minus size={14} aria-hidden />
      </button>
      <input
        id={id}
        type="number"
        inputMode="decimal"
        className={`${inputClass} max-w-40`}
        min={min}
        max={max}
        step={step}
        placeholder={placeholder}
        aria-required={required || undefined}
        aria-label={ariaLabel}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <button type="button" className={buttonClass} aria-label="增加数值" onClick={() => press(1)}>
        <Plus size={14} aria-hidden />
      </button>
    </div>
  )
}
