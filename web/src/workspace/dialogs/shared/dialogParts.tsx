// The pieces every workspace generation dialog is laid out with: the frame
// with the product's thumbnail and its footer, a definition field's select
// and the rule choosing its value, the extra product images, a reference
// slot, the cloud's type list with its category groups and the submit
// button with its credits. What the dialogs do differently (their limits,
// warnings, hints, the close button's name) each passes in.
import * as Dialog from '@radix-ui/react-dialog'
import { ChevronDown, ChevronRight, Coins, Loader2, Sparkles, X } from 'lucide-react'
import { useEffect, useId, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fieldOptionsByKey, pickOptionValue, type FieldOption } from '../../../home/form/schema'
import { buttonClass, focusRing, hintClass, inputClass, primaryButtonClass } from '../../../home/form/styles'
import { OVERLAY } from '../../../home/libraries/libraryStyles'
import { ChoiceSelect } from '../../../home/sameStyle/ChoiceSelect'
import { fileAddress, versionedFileAddress } from '../../../shared/commands/bridge'
import type { LibraryProduct, ProductDefinition, TaskFormField } from '../../../shared/commands/types'
import { translate } from '../../../shared/i18n'
import { MediaSourceAddMenu } from '../../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../../mediaSource/pickerRules'
import { groupTypeOptions, mergeExtraImages, type TypeOption } from './featureDialogRules'

export const EXTRA_IMAGE_LIMIT = 3
// The longest replaced product name the replace dialogs send.
export const REPLACE_NAME_MAX_LENGTH = 200

// Characters as a person counts them, not UTF-16 units.
export const characterCount = (text: string) => Array.from(text).length

// A label in quotation marks, as the per-type buttons name it.
export const quoted = (label: string) => `“${label}”`

// A picture as the dialog shows it: remote addresses as they are.
const previewAddress = (path: string) => fileAddress(path)

export const productVersionOf = (product: LibraryProduct) => {
  const version = product.updatedAt
  return typeof version === 'string' || typeof version === 'number' ? version : ''
}

export const textareaClass = `w-full rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 py-2 text-sm text-[var(--text)] ${focusRing}`

export function Hint({ children }: { children: ReactNode }) {
  return <p className={hintClass}>{children}</p>
}

// ---------------------------------------------------------------------------
// The frame

const FRAME_WIDTHS = {
  narrow: 'w-[min(40rem,calc(100vw-2rem))]',
  compact: 'w-[min(44rem,calc(100vw-2rem))]',
  regular: 'w-[min(60rem,calc(100vw-2rem))]',
  wide: 'w-[min(64rem,calc(100vw-2rem))]',
  widest: 'w-[min(68rem,calc(100vw-2rem))]',
} as const

export type DialogFrameWidth = keyof typeof FRAME_WIDTHS

export interface DialogFrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  children: ReactNode
  // The row under the inputs; a dialog without one places its own buttons.
  footer?: ReactNode
  width?: DialogFrameWidth
  // The name of the cross in the title row; "Close" unless a dialog says.
  closeLabel?: string
  // While set, the inputs are covered with this text and cannot be used.
  coverText?: string | null
}

export function DialogFrame({ open, onOpenChange, title, product, productImage, children, footer, width = 'regular', closeLabel, coverText }: DialogFrameProps) {
  const { t } = useTranslation()
  const version = productVersionOf(product)
  const thumbnail = productImage === '' ? '' : version === '' ? fileAddress(productImage) : versionedFileAddress(productImage, version)
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {open && (
          <Dialog.Content
            aria-describedby={undefined}
            className={`fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] ${FRAME_WIDTHS[width]} -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-sm text-[var(--text)] shadow-2xl`}
          >
            <div className="flex items-center gap-3">
              {thumbnail !== '' ? (
                <img src={thumbnail} alt="" className="h-10 w-10 rounded-md border border-[var(--line)] object-cover" />
              ) : (
                <span className="flex h-10 w-10 items-center justify-center rounded-md border border-dashed border-[var(--line)] text-[10px] text-[var(--muted)]">
                  {t('productWorkspace.shared.noImage')}
                </span>
              )}
              <Dialog.Title className="flex-1 text-lg font-semibold">{title}</Dialog.Title>
              <Dialog.Close asChild>
                <button type="button" aria-label={closeLabel ?? t('common.close')} className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] ${focusRing}`}>
                  <X size={18} aria-hidden="true" />
                </button>
              </Dialog.Close>
            </div>
            <div className="relative min-h-0 flex-1 overflow-y-auto pr-1">
              <div className="flex flex-col gap-4" inert={coverText ? true : undefined}>
                {children}
              </div>
              {coverText && (
                <div role="status" className="absolute inset-0 flex items-center justify-center gap-2 rounded-lg bg-[var(--panel)]/80 text-sm font-medium">
                  <Loader2 className="animate-spin" size={18} aria-hidden="true" />
                  {coverText}
                </div>
              )}
            </div>
            {footer !== undefined && <div className="flex justify-end gap-3">{footer}</div>}
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

// "Cancel" in a frame's footer: closes the dialog.
export function DialogCancelButton() {
  const { t } = useTranslation()
  return (
    <Dialog.Close asChild>
      <button type="button" className={buttonClass}>
        {t('productWorkspace.shared.cancel')}
      </button>
    </Dialog.Close>
  )
}

// ---------------------------------------------------------------------------
// A definition field's value

export interface FieldChoice {
  options: FieldOption[]
  // What is sent: the person's choice while offered, else the field's
  // default, else the first option; empty without options.
  value: string
  field: TaskFormField | undefined
}

const fieldOf = (definition: ProductDefinition | null | undefined, key: string) =>
  definition?.form?.fields?.find((field) => field?.key === key)

// The value among given options: the held one while offered, else the
// field's own default, else `preferred` when offered, else the first.
export function choiceAmong(
  definition: ProductDefinition | null | undefined,
  key: string,
  options: readonly FieldOption[],
  held: string,
  values: Record<string, unknown> = {},
  preferred?: string,
): string {
  const offered = (value: string | undefined) => value !== undefined && options.some((option) => option.value === value)
  if (offered(held)) return held
  const field = fieldOf(definition, key)
  const ownDefaultOffered = field !== undefined && offered(String(field.default ?? '').trim())
  if (preferred !== undefined && offered(preferred) && !ownDefaultOffered) return preferred
  return pickOptionValue(field ?? { key }, [...options], held, values)
}

// A definition field read with the current values (the model for the
// resolutions and durations a model offers); `fallback` stands in for a
// field that offers nothing.
export function fieldChoice(
  definition: ProductDefinition | null | undefined,
  key: string,
  held: string | undefined,
  values: Record<string, unknown> = {},
  fallback: FieldOption[] = [],
): FieldChoice {
  const own = fieldOptionsByKey(definition, key, values)
  const options = own.length > 0 ? own : fallback
  return { options, field: fieldOf(definition, key), value: choiceAmong(definition, key, options, held ?? '', values) }
}

// The label an option is known by, else the value itself.
export const optionLabel = (options: readonly FieldOption[], value: string) => options.find((option) => option.value === value)?.label ?? value

// The model and image ratio of a single-picture definition: held choices
// that fall back to the field's default when no longer offered; a ratio that
// cannot be picked is square.
export function useModelAndRatio(definition: ProductDefinition | null | undefined) {
  const [heldModel, setModel] = useState('')
  const [heldRatio, setRatio] = useState('')
  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const model = choiceAmong(definition, 'model_key', modelOptions, heldModel)
  const ratioOptions = fieldOptionsByKey(definition, 'image_ratio', { model_key: model })
  const ratio = choiceAmong(definition, 'image_ratio', ratioOptions, heldRatio, { model_key: model }) || '1:1'
  const reset = () => {
    setModel('')
    setRatio('')
  }
  return { modelOptions, model, setModel, ratioOptions, ratio, setRatio, reset }
}

// ---------------------------------------------------------------------------
// A definition field's select

export interface ChoiceFieldProps {
  label: string
  options: readonly FieldOption[]
  value: string
  // Shown, disabled, when there is nothing to pick.
  emptyText: string
  onChange: (value: string) => void
  disabled?: boolean
  // The browser's own select, which also shows a held value no option
  // offers (a video's kept duration once the model drops it).
  native?: boolean
}

export function ChoiceField({ label, options, value, emptyText, onChange, disabled, native }: ChoiceFieldProps) {
  const none = options.length === 0
  if (native) {
    const offered = options.some((option) => option.value === value)
    return (
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">{label}</span>
        <select
          value={none ? '' : value}
          disabled={disabled || none}
          onChange={(event) => onChange(event.target.value)}
          className={`${inputClass} disabled:cursor-not-allowed disabled:opacity-60`}
        >
          {none && <option value="">{value !== '' ? value : emptyText}</option>}
          {!none && !offered && <option value={value}>{value}</option>}
          {options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </label>
    )
  }
  return (
    <div className="flex flex-col gap-1 text-sm">
      <span className="font-medium" aria-hidden="true">
        {label}
      </span>
      <ChoiceSelect label={label} options={[...options]} value={value} placeholder={none ? emptyText : undefined} disabled={disabled} widthClass="w-full" onChange={onChange} />
    </div>
  )
}

// ---------------------------------------------------------------------------
// Pictures

interface ProductPlace {
  accessToken: string | null | undefined
  product: LibraryProduct
}

export interface ExtraImagesFieldProps extends ProductPlace {
  paths: readonly string[]
  onChange: (paths: string[]) => void
  // The section's title; "Extra product details" unless a dialog says.
  title?: string
  limit?: number
  // Said when more were picked than the limit keeps.
  overLimitText?: string
  // The add button's name; "Select extra image" unless a dialog says.
  addLabel?: string
  hint?: string
  disabled?: boolean
  // Offer the whole limit to the picker instead of the free slots: what is
  // picked is merged with the held ones (repeats left out) and cut here,
  // with this field's warning rather than the picker's.
  offerWholeLimit?: boolean
}

// More pictures of the product, merged without repeats; a choice past the
// limit keeps the first ones and says so.
export function ExtraImagesField({ accessToken, product, paths, onChange, title, limit = EXTRA_IMAGE_LIMIT, overLimitText, addLabel, hint, disabled, offerWholeLimit }: ExtraImagesFieldProps) {
  const { t } = useTranslation()
  const add = (added: string[]) => {
    const kept = mergeExtraImages(paths, added, limit)
    if (kept.overLimit) toast.warning(overLimitText ?? translate('productWorkspace.shared.extraImagesMax3'))
    onChange(kept.paths)
  }
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{title ?? t('productWorkspace.shared.extraProductDetails')}</h3>
      <ul className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <li key={path} className="relative h-20 w-20">
            <img src={previewAddress(path)} alt="" title={path} className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
            <button
              type="button"
              disabled={disabled}
              aria-label={t('productWorkspace.shared.deleteExtraImage')}
              onClick={() => onChange(paths.filter((held) => held !== path))}
              className={`absolute -top-1.5 -right-1.5 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </li>
        ))}
        {paths.length < limit && (
          <li>
            <MediaSourceAddMenu
              accessToken={accessToken}
              productId={product.id}
              productDirPath={product.productDirPath ?? ''}
              allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
              maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
              remainingSlots={offerWholeLimit ? limit : limit - paths.length}
              disabled={disabled}
              ariaLabel={addLabel ?? t('productWorkspace.shared.selectExtraImage')}
              keepRemoteMediaUrls
              onPathsSelected={add}
            />
          </li>
        )}
      </ul>
      {hint && <p className={hintClass}>{hint}</p>}
    </section>
  )
}

export interface ReferenceSlotProps extends ProductPlace {
  path: string
  // The slot's title; also the add button's name unless `addLabel` says.
  title: string
  addLabel?: string
  // The remove button's name; "Remove reference" unless a dialog says.
  removeLabel?: string
  // A small thumbnail with a cross, for a slot inside a per-type row; else
  // the slot has its title above and a "Remove reference" button.
  compact?: boolean
  onChange: (path: string) => void
}

// One optional style or composition reference.
export function ReferenceSlot({ path, title, addLabel, removeLabel, compact, onChange, accessToken, product }: ReferenceSlotProps) {
  const { t } = useTranslation()
  const picker = (
    <MediaSourceAddMenu
      accessToken={accessToken}
      productId={product.id}
      productDirPath={product.productDirPath ?? ''}
      allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
      maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
      remainingSlots={1}
      variant="reference"
      ariaLabel={addLabel ?? title}
      keepRemoteMediaUrls
      onPathsSelected={(paths) => {
        const chosen = paths.find((candidate) => candidate.trim() !== '')
        if (chosen !== undefined) onChange(chosen.trim())
      }}
    />
  )
  if (compact) {
    return (
      <div className="flex items-center gap-2" title={title}>
        {path !== '' ? (
          <span className="relative size-16">
            <img src={previewAddress(path)} alt={t('productWorkspace.shared.referenceImageAlt')} className="size-16 rounded-md border border-[var(--line)] object-cover" />
            <button
              type="button"
              aria-label={removeLabel ?? t('productWorkspace.shared.removeReference')}
              className={`absolute -top-1.5 -right-1.5 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
              onClick={() => onChange('')}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </span>
        ) : (
          picker
        )}
      </div>
    )
  }
  return (
    <div className="flex flex-col gap-1" title={title}>
      <span className="text-xs font-medium text-[var(--muted)]">{title}</span>
      {path !== '' ? (
        <div className="flex items-center gap-2">
          <img src={previewAddress(path)} alt={t('productWorkspace.shared.referenceImageAlt')} className="h-16 w-16 rounded-md border border-[var(--line)] object-cover" />
          <button type="button" className={buttonClass} onClick={() => onChange('')}>
            <X size={14} aria-hidden="true" />
            {t('productWorkspace.shared.removeReference')}
          </button>
        </div>
      ) : (
        picker
      )}
    </div>
  )
}

// ---------------------------------------------------------------------------
// The cloud's type list

export interface TypeOptionListProps {
  title: string
  options: readonly TypeOption[]
  selected: readonly string[]
  loading: boolean
  emptyText: string
  onToggle: (value: string) => void
  // Shown in place of the list while it loads; without it a spinner stands
  // in only while there is nothing to show yet.
  loadingText?: string
  // Each ticked box says its place in the selection ("#2").
  showOrder?: boolean
  // The AI plan's button, when the list has one. `label` is its tooltip and
  // its name, unless `namedByText`: then it is known by what it shows.
  plan?: { label: string; planning: boolean; onPlan: () => void; namedByText?: boolean }
}

// The types as check boxes, grouped by category when the cloud gave any;
// every group is collapsible and opens again whenever the list changes.
export function TypeOptionList({ title, options, selected, loading, emptyText, onToggle, loadingText, showOrder, plan }: TypeOptionListProps) {
  const { t } = useTranslation()
  const titleId = useId()
  const groups = groupTypeOptions(options)
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set())
  useEffect(() => setCollapsed(new Set()), [options])
  const box = (option: TypeOption) => (
    <li key={option.value}>
      <label className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-[var(--accent-soft)]">
        <input type="checkbox" checked={selected.includes(option.value)} onChange={() => onToggle(option.value)} />
        <span>{option.label}</span>
        {showOrder && selected.includes(option.value) && <span className={hintClass}>#{selected.indexOf(option.value) + 1}</span>}
      </label>
    </li>
  )
  const body = () => {
    if (loading && loadingText !== undefined) return <p className={hintClass}>{loadingText}</p>
    if (loading && options.length === 0) return <Loader2 className="animate-spin text-[var(--muted)]" size={16} aria-hidden="true" />
    if (options.length === 0) return <p className={hintClass}>{emptyText}</p>
    if (groups === null) return <ul className="flex flex-col">{options.map(box)}</ul>
    return groups.map((group) => {
      const open = !collapsed.has(group.category)
      return (
        <div key={group.category} className="flex flex-col">
          <button
            type="button"
            aria-expanded={open}
            className={`flex items-center gap-1 rounded-md px-1 py-1 text-left text-xs font-medium text-[var(--muted)] ${focusRing}`}
            onClick={() =>
              setCollapsed((current) => {
                const next = new Set(current)
                if (next.has(group.category)) next.delete(group.category)
                else next.add(group.category)
                return next
              })
            }
          >
            {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            {group.category}
          </button>
          {open && <ul className="flex flex-col pl-3">{group.options.map(box)}</ul>}
        </div>
      )
    })
  }
  return (
    <div role="group" aria-labelledby={titleId} className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <h3 id={titleId} className="text-sm font-semibold">
          {title}
        </h3>
        {plan && (
          <button
            type="button"
            className={buttonClass}
            title={plan.label}
            aria-label={plan.namedByText ? undefined : plan.label}
            disabled={plan.planning || options.length === 0}
            onClick={plan.onPlan}
          >
            {plan.planning ? <Loader2 className="animate-spin" size={14} aria-hidden="true" /> : <Sparkles size={14} aria-hidden="true" />}
            {plan.planning ? t('productWorkspace.shared.planning') : t('productWorkspace.shared.aiPlan')}
          </button>
        )}
      </div>
      {body()}
    </div>
  )
}

// ---------------------------------------------------------------------------
// Submitting

export interface CreditSubmitButtonProps {
  label: string
  estimate: number
  enabled: boolean
  // This button's submission runs.
  submitting: boolean
  // Any submission of the dialog runs.
  busy: boolean
  primary?: boolean
  onClick: () => void
}

// A submit button named by what it makes, with the credits it costs.
export function CreditSubmitButton({ label, estimate, enabled, submitting, busy, primary = true, onClick }: CreditSubmitButtonProps) {
  const { t } = useTranslation()
  return (
    <button type="button" className={primary ? primaryButtonClass : buttonClass} disabled={!enabled || busy} onClick={onClick}>
      {submitting && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
      {submitting ? t('productWorkspace.shared.submitting') : label}
      <Coins size={14} aria-hidden="true" />
      <span>{estimate}</span>
    </button>
  )
}
