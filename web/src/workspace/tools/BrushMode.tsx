import * as Slider from '@radix-ui/react-slider'
import { useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { focusRing } from '../../home/form/styles'
import type { Rect } from '../canvas/scene/geometry'
import { BrushActionBar, type BrushAction } from './BrushActionBar'
import { BrushLayer } from './BrushLayer'
import {
  BRUSH_OPACITY_RANGE,
  BRUSH_SIZE_RANGE,
  INITIAL_BRUSH_SETTINGS,
  type BrushSettings,
  type BrushStroke,
  type BrushStrokeStore,
} from './brushStrokes'
import { useToolTask } from './cloudToolTask'

export interface BrushModeProps {
  target: { path: string; screenFrame: Rect; frame: Rect }
  store: BrushStrokeStore
  product: Pick<LibraryProduct, 'productDirPath'>
  session: { accessToken?: string | null; pointsBalance?: number | null }
  definitions: Partial<Record<string, ProductDefinition | null>>
  pointsRules: unknown[]
  onTasksCreated: (created: { rootTaskId: string; children: { taskId: string; typeLabel: string }[]; placeholderFrame: Rect | null }) => void
  // Escape while idle, or a created task.
  onExit: () => void
}

function SettingSlider({ label, min, max, value, unit, onChange }: { label: string; min: number; max: number; value: number; unit: string; onChange: (value: number) => void }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="w-16" aria-hidden="true">
        {label}
      </span>
      <Slider.Root
        className="relative flex h-5 w-32 touch-none items-center select-none"
        min={min}
        max={max}
        step={1}
        value={[value]}
        onValueChange={(next) => onChange(next[0] ?? value)}
      >
        <Slider.Track className="relative h-1 grow rounded-full bg-[var(--line)]">
          <Slider.Range className="absolute h-full rounded-full bg-[var(--accent)]" />
        </Slider.Track>
        <Slider.Thumb aria-label={label} className={`block size-4 rounded-full bg-[var(--accent)] ${focusRing}`} />
      </Slider.Root>
      <span className="w-12 text-right tabular-nums">
        {value}
        {unit}
      </span>
    </div>
  )
}

// The brush over one image: its settings, the drawing layer, and the bar
// that turns the painted strokes into an erase or replace task.
export function BrushMode({ target, store, product, session, definitions, pointsRules, onTasksCreated, onExit }: BrushModeProps) {
  const { t } = useTranslation()
  const path = target.path
  const strokes = useSyncExternalStore(
    store.subscribe,
    () => store.strokes(path),
    () => store.strokes(path),
  )
  const [settings, setSettings] = useState<BrushSettings>(INITIAL_BRUSH_SETTINGS)
  const [action, setAction] = useState<BrushAction>('idle')
  const [replacement, setReplacement] = useState('')
  const [extraPrompt, setExtraPrompt] = useState('')
  const task = useToolTask()

  const backToIdle = () => {
    setAction('idle')
    setReplacement('')
    setExtraPrompt('')
  }

  // Escape steps back one level; the latest state is read at key time.
  const escape = useRef(() => {})
  escape.current = () => {
    if (task.creating) return
    if (action === 'idle') onExit()
    else backToIdle()
  }
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return
      event.preventDefault()
      escape.current()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  const addStroke = (stroke: BrushStroke) => store.set(path, [...store.strokes(path), stroke])
  const change = (next: Partial<BrushSettings>) => setSettings((current) => ({ ...current, ...next }))

  return (
    <>
      <BrushLayer frame={target.screenFrame} strokes={strokes} settings={settings} onStroke={addStroke} label={t('productWorkspace.canvas.brush')} />
      <div
        role="group"
        aria-label={t('productWorkspace.canvas.brush')}
        onPointerDown={(event) => event.stopPropagation()}
        className="absolute top-3 left-3 z-30 flex flex-col gap-2 rounded-xl border border-[var(--line)] bg-[var(--panel)] p-3 text-[var(--text)] shadow-lg"
      >
        <SettingSlider
          label={t('productWorkspace.canvas.brush')}
          min={BRUSH_SIZE_RANGE.min}
          max={BRUSH_SIZE_RANGE.max}
          value={settings.sizePx}
          unit="px"
          onChange={(sizePx) => change({ sizePx })}
        />
        <label className="flex items-center gap-2 text-sm">
          <span className="w-16">{t('productWorkspace.canvas.color')}</span>
          <input
            type="color"
            aria-label={t('productWorkspace.canvas.color')}
            value={settings.color}
            onChange={(event) => change({ color: event.target.value })}
            className={`h-6 w-10 cursor-pointer rounded border border-[var(--line)] bg-transparent ${focusRing}`}
          />
        </label>
        <SettingSlider
          label={t('productWorkspace.canvas.opacity')}
          min={BRUSH_OPACITY_RANGE.min}
          max={BRUSH_OPACITY_RANGE.max}
          value={settings.opacityPercent}
          unit="%"
          onChange={(opacityPercent) => change({ opacityPercent })}
        />
      </div>
      {strokes.length > 0 && (
        <BrushActionBar
          target={target}
          strokes={strokes}
          action={action}
          onAction={(next) => (next === 'idle' ? backToIdle() : setAction(next))}
          replacement={replacement}
          onReplacement={setReplacement}
          extraPrompt={extraPrompt}
          onExtraPrompt={setExtraPrompt}
          onUndo={() => store.set(path, store.strokes(path).slice(0, -1))}
          onClear={() => store.set(path, [])}
          product={product}
          session={session}
          definitions={definitions}
          pointsRules={pointsRules}
          task={task}
          onTasksCreated={(rootTaskId, children, placeholderFrame) => onTasksCreated({ rootTaskId, children, placeholderFrame })}
          onCreated={() => {
            backToIdle()
            onExit()
          }}
        />
      )}
    </>
  )
}
