// The field groups several generation dialogs show alike: the model,
// language, platform, ratio and resolution selects with their usual names
// and empty texts, the prompt box with its "Generate prompt" button, a
// picked type's prompt card and the replace dialogs' source fields. A dialog
// passes only what is its own: its values, a label it names differently, its
// ids and placeholders.
import { Loader2, Sparkles } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { buttonClass, inputClass } from '../../../home/form/styles'
import type { LibraryProduct } from '../../../shared/commands/types'
import { ChoiceField, ExtraImagesField, type ChoiceFieldProps, type ExtraImagesFieldProps } from './dialogParts'
import { VideoSourceField, type VideoSourceFieldProps } from './VideoSourceField'

// ---------------------------------------------------------------------------
// The definition selects

export type FieldSelectProps = Omit<ChoiceFieldProps, 'label' | 'emptyText'> & {
  // The select's name where a dialog words it otherwise.
  label?: string
}

function namedSelect(labelKey: string, emptyKey: string) {
  return function NamedSelect({ label, ...choice }: FieldSelectProps) {
    const { t } = useTranslation()
    return <ChoiceField label={label ?? t(labelKey)} emptyText={t(emptyKey)} {...choice} />
  }
}

export const ModelSelect = namedSelect('productWorkspace.shared.model', 'productWorkspace.shared.noModelOptions')
export const LanguageSelect = namedSelect('productWorkspace.shared.outputLanguage', 'productWorkspace.shared.noLanguageOptions')
export const PlatformSelect = namedSelect('productWorkspace.shared.ecommercePlatform', 'productWorkspace.shared.noPlatformOptions')
export const RatioSelect = namedSelect('productWorkspace.shared.ratio', 'productWorkspace.shared.noRatioOptions')
export const ResolutionSelect = namedSelect('productWorkspace.shared.resolution', 'productWorkspace.shared.noResolutionOptions')

// Choices held as the merchant makes them; `pick(key)` is a select's setter.
export function useHeldChoices<Held extends Record<string, string>>(start: Held) {
  const [held, setHeld] = useState(start)
  const pick = (key: keyof Held) => (value: string) => setHeld((current) => ({ ...current, [key]: value }))
  return { held, pick, reset: () => setHeld(start) }
}

// A select's options, value and setter, as a dialog's field state hands
// them over.
export type SelectChoice = Pick<FieldSelectProps, 'options' | 'value' | 'onChange' | 'label'>

export interface ImageSelectsProps {
  model: SelectChoice
  language: SelectChoice
  platform?: SelectChoice
  ratio: SelectChoice
}

// The picture dialogs' selects in their one order: model, output language,
// platform (where the dialog asks for one), ratio.
export function ImageSelects({ model, language, platform, ratio }: ImageSelectsProps) {
  return (
    <>
      <ModelSelect {...model} />
      <LanguageSelect {...language} />
      {platform && <PlatformSelect {...platform} />}
      <RatioSelect {...ratio} />
    </>
  )
}

// ---------------------------------------------------------------------------
// Asking the cloud for a prompt

// How the button marks itself: a spinner only while it runs, the sparkles
// at rest turning into a spinner, or the sparkles throughout.
export type GenerateIcon = 'spinner' | 'sparklesThenSpinner' | 'sparkles'

export interface GeneratePromptButtonProps {
  running: boolean
  disabled: boolean
  onClick: () => void
  icon: GenerateIcon
  // The button's own name where its text alone does not say what it writes.
  ariaLabel?: string
  // "self-start" where it stands alone in a column.
  alignClassName?: string
}

// "Generate prompt", "Generating…" while its request runs.
export function GeneratePromptButton({ running, disabled, onClick, icon, ariaLabel, alignClassName }: GeneratePromptButtonProps) {
  const { t } = useTranslation()
  const spinner = <Loader2 className="animate-spin" size={14} aria-hidden="true" />
  const sparkles = <Sparkles size={14} aria-hidden="true" />
  const mark = icon === 'sparkles' ? sparkles : running ? spinner : icon === 'sparklesThenSpinner' ? sparkles : null
  return (
    <button type="button" className={alignClassName ? `${buttonClass} ${alignClassName}` : buttonClass} aria-label={ariaLabel} disabled={disabled} onClick={onClick}>
      {mark}
      {running ? t('productWorkspace.shared.generating') : t('productWorkspace.shared.generatePrompt')}
    </button>
  )
}

export interface PromptBoxProps {
  id: string
  label: string
  // "text-sm font-medium" beside a column of fields; "font-medium" where
  // the dialog's text size already applies.
  labelClassName: string
  value: string
  onChange: (value: string) => void
  rows: number
  placeholder: string
  textareaClassName: string
  generate: Omit<GeneratePromptButtonProps, 'ariaLabel' | 'alignClassName'>
  // Kept together in a column of their own; else the label row and the
  // text area stand in the surrounding column.
  ownColumn?: boolean
}

// A prompt the merchant may type or have the cloud write.
export function PromptBox({ id, label, labelClassName, value, onChange, rows, placeholder, textareaClassName, generate, ownColumn }: PromptBoxProps) {
  const box = (
    <>
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className={labelClassName}>
          {label}
        </label>
        <GeneratePromptButton {...generate} />
      </div>
      <textarea id={id} rows={rows} className={textareaClassName} placeholder={placeholder} value={value} onChange={(event) => onChange(event.target.value)} />
    </>
  )
  return ownColumn ? <div className="flex flex-col gap-1.5">{box}</div> : box
}

export interface TypePromptCardProps {
  heading: string
  // The heading's tooltip, where the heading is a shortened text.
  headingTitle?: string
  // The per-card button's name, which says the type it writes for.
  generateLabel: string
  running: boolean
  onGenerate: () => void
  prompt: string
  promptLabel: string
  placeholder: string
  onPromptChange: (prompt: string) => void
  // What stands between the heading and the prompt (a reference slot).
  children?: ReactNode
}

// One picked type's own prompt, with a button asking for it alone.
export function TypePromptCard({ heading, headingTitle, generateLabel, running, onGenerate, prompt, promptLabel, placeholder, onPromptChange, children }: TypePromptCardProps) {
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-[var(--line)] p-3">
      <div className="flex items-center justify-between gap-2">
        <h4 className="text-sm font-medium" title={headingTitle}>
          {heading}
        </h4>
        <GeneratePromptButton icon="sparkles" ariaLabel={generateLabel} running={running} disabled={running} onClick={onGenerate} />
      </div>
      {children}
      <textarea
        value={prompt}
        rows={4}
        placeholder={placeholder}
        aria-label={promptLabel}
        onChange={(event) => onPromptChange(event.target.value)}
        className={inputClass}
      />
    </section>
  )
}

// ---------------------------------------------------------------------------
// The replace dialogs' inputs

export interface TextInput {
  value: string
  onChange: (value: string) => void
  placeholder: string
}

export interface ReplaceInputsProps {
  video: Pick<VideoSourceFieldProps, 'value' | 'onChange'>
  accessToken: string | null | undefined
  product: LibraryProduct
  // What the video shows now, by the name the dialog gives it.
  name: TextInput & { label: string }
  // Anything else to say; its placeholder is also its name.
  supplement: TextInput
  extraImages: Pick<ExtraImagesFieldProps, 'title' | 'overLimitText' | 'paths' | 'onChange'>
  disabled: boolean
}

// The video to change, the name of what it shows, what else to say and
// more pictures of the product that takes its place.
export function ReplaceInputs({ video, accessToken, product, name, supplement, extraImages, disabled }: ReplaceInputsProps) {
  const { t } = useTranslation()
  return (
    <>
      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-medium">{t('productWorkspace.shared.videoSelect')}</h3>
        <VideoSourceField {...video} disabled={disabled} accessToken={accessToken} productId={product.id} productDirPath={product.productDirPath} />
      </section>
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{name.label}</span>
        <input
          type="text"
          value={name.value}
          disabled={disabled}
          placeholder={name.placeholder}
          onChange={(event) => name.onChange(event.target.value)}
          className={inputClass}
        />
      </label>
      <textarea
        value={supplement.value}
        disabled={disabled}
        rows={3}
        aria-label={supplement.placeholder}
        placeholder={supplement.placeholder}
        onChange={(event) => supplement.onChange(event.target.value)}
        className={inputClass}
      />
      <ExtraImagesField {...extraImages} accessToken={accessToken} product={product} disabled={disabled} />
    </>
  )
}
