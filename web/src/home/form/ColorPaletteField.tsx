import { useState } from 'react'
import { Pipette, Plus, X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import type { FormValue, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { paletteLimitOf, parseColorPalette } from './schema'
import { buttonClass, focusRing, hintClass, inputClass } from './styles'

interface Props {
  field: TaskFormField
  value: FormValue | undefined
  onChange: (value: FormValue) => void
}

const DEFAULT_COLOR = '#713cdd'

interface EyeDropperResult {
  sRGBHex: string
}
interface EyeDropperLike {
  open(): Promise<EyeDropperResult>
}
type EyeDropperConstructor = new () => EyeDropperLike

function eyeDropperOf(): EyeDropperConstructor | undefined {
  return (window as unknown as { EyeDropper?: EyeDropperConstructor }).EyeDropper
}

// Only hexadecimal characters, at most six, upper-cased.
export function hexBoxText(typed: string): string {
  return typed.replace(/[^0-9a-fA-F]/g, '').slice(0, 6).toUpperCase()
}

// Why a colour cannot be added, or undefined when it can.
export function refusalOf(colour: string, list: string[], limit: number): string | undefined {
  if (!/^#[0-9a-f]{6}$/.test(colour)) return translate('task.colorPalette.invalidHex')
  if (list.includes(colour)) return translate('task.colorPalette.alreadyAdded')
  if (list.length >= limit) return translate('task.colorPalette.maxColors', { count: limit })
  return undefined
}

export function ColorPaletteField({ field, value, onChange }: Props) {
  const { t } = useTranslation()
  const limit = paletteLimitOf(field)
  const colours = parseColorPalette(value, limit)
  const [current, setCurrent] = useState(() => colours[colours.length - 1] ?? DEFAULT_COLOR)
  const [hexText, setHexText] = useState(() => current.slice(1).toUpperCase())
  const [picking, setPicking] = useState(false)

  const choose = (colour: string) => {
    setCurrent(colour)
    setHexText(colour.slice(1).toUpperCase())
  }

  const add = (colour: string) => {
    const normalised = colour.trim().toLowerCase()
    const refusal = refusalOf(normalised, colours, limit)
    if (refusal) {
      toast.warning(refusal)
      return
    }
    onChange([...colours, normalised])
  }

  const typeHex = (typed: string) => {
    const text = hexBoxText(typed)
    setHexText(text)
    if (text.length === 6) setCurrent(`#${text.toLowerCase()}`)
  }

  const pickFromScreen = async () => {
    const EyeDropper = eyeDropperOf()
    if (!EyeDropper) {
      toast.info(translate('task.colorPalette.eyedropperUnsupported'))
      return
    }
    setPicking(true)
    try {
      const picked = await new EyeDropper().open()
      const colour = picked.sRGBHex.toLowerCase()
      choose(colour)
      add(colour)
    } catch {
      // The person closed the eyedropper: nothing to add.
    } finally {
      setPicking(false)
    }
  }

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <input
          type="color"
          className={`h-9 w-12 cursor-pointer rounded border border-[var(--line)] bg-transparent ${focusRing}`}
          title={t('task.colorPalette.pickColorTitle')}
          aria-label={t('task.colorPalette.pickColorTitle')}
          value={current}
          onChange={(event) => choose(event.target.value.toLowerCase())}
        />
        <div className="flex items-center">
          <span className="px-1 text-sm text-[var(--muted)]">#</span>
          <input
            type="text"
            className={`${inputClass} w-28 font-mono uppercase`}
            aria-label={t('task.colorPalette.hexColorAria')}
            value={hexText}
            maxLength={6}
            onChange={(event) => typeHex(event.target.value)}
            onBlur={() => {
              if (hexText.length !== 6) setHexText(current.slice(1).toUpperCase())
            }}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return
              event.preventDefault()
              add(`#${hexText}`)
            }}
          />
        </div>
        <button type="button" className={buttonClass} disabled={colours.length >= limit} onClick={() => add(current)}>
          <Plus size={14} aria-hidden />
          {t('task.colorPalette.addColor')}
        </button>
        <button type="button" className={buttonClass} disabled={picking} onClick={() => void pickFromScreen()}>
          <Pipette size={14} aria-hidden />
          {picking ? t('task.colorPalette.picking') : t('task.colorPalette.pickFromScreen')}
        </button>
      </div>
      <p className={hintClass}>{t('task.colorPalette.hint', { count: limit })}</p>
      {colours.length === 0 ? (
        <p className={hintClass}>{t('task.colorPalette.empty')}</p>
      ) : (
        <ul className="flex flex-wrap gap-2">
          {colours.map((colour) => {
            const shown = colour.slice(1).toUpperCase()
            return (
              <li key={colour} className="flex items-center gap-1.5 rounded-full border border-[var(--line)] py-1 pr-1 pl-1.5 text-xs">
                <span className="size-4 rounded-full border border-[var(--line)]" style={{ backgroundColor: colour }} aria-hidden />
                <span className="font-mono">{shown}</span>
                <button
                  type="button"
                  className={`rounded-full p-0.5 text-[var(--muted)] hover:text-red-500 ${focusRing}`}
                  aria-label={t('task.colorPalette.removeColorAria', { color: shown })}
                  onClick={() => onChange(colours.filter((entry) => entry !== colour))}
                >
                  <X size={12} aria-hidden />
                </button>
              </li>
            )
          })}
        </ul>
      )}
    </div>
  )
}
