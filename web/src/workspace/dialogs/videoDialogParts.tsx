// Pieces the product video dialogs share: the dialog frame with the product
// image in its title, a definition field's select, the row of extra product
// images, and how a field's options and kept value are read with the chosen
// model.
import * as Dialog from '@radix-ui/react-dialog'
import { ImageOff, X } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { fieldOptionsByKey, pickOptionValue, type FieldOption } from '../../home/form/schema'
import { focusRing, hintClass, inputClass } from '../../home/form/styles'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { versionedFileAddress } from '../../shared/commands/bridge'
import type { LibraryProduct, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'

type Values = Record<string, unknown>

export interface FieldChoice {
  options: FieldOption[]
  // What is sent: the person's choice while offered, else the field's
  // default, else the first option; empty without options.
  value: string
  field: TaskFormField | undefined
}

const fieldOf = (definition: ProductDefinition | null | undefined, key: string) =>
  definition?.form?.fields?.find((field) => field?.key === key)

// A definition field read with the current values (the model for the
// resolutions and durations a model offers); `fallback` stands in for a
// field that offers nothing.
export function fieldChoice(
  definition: ProductDefinition | null | undefined,
  key: string,
  chosen: string | undefined,
  values: Values = {},
  fallback: FieldOption[] = [],
): FieldChoice {
  const field = fieldOf(definition, key)
  const own = fieldOptionsByKey(definition, key, values)
  const options = own.length > 0 ? own : fallback
  return { options, field, value: pickOptionValue(field ?? { key }, options, chosen ?? '', values) }
}

// The label an option is known by, else the value itself.
export const optionLabel = (options: readonly FieldOption[], value: string) =>
  options.find((option) => option.value === value)?.label ?? value

export const productVersionOf = (product: LibraryProduct) => {
  const version = product.updatedAt
  return typeof version === 'string' || typeof version === 'number' ? version : ''
}

export interface VideoDialogFrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  productImagePath: string
  product: LibraryProduct
  children: ReactNode
  footer: ReactNode
}

export function VideoDialogFrame({ open, onOpenChange, title, productImagePath, product, children, footer }: VideoDialogFrameProps) {
  const { t } = useTranslation()
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(60rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center gap-3">
            {productImagePath !== '' ? (
              <img
                src={versionedFileAddress(productImagePath, productVersionOf(product))}
                alt=""
                className="h-10 w-10 rounded-md border border-[var(--line)] object-cover"
              />
            ) : (
              <span className="flex h-10 items-center gap-1 rounded-md border border-dashed border-[var(--line)] px-2 text-xs text-[var(--muted)]">
                <ImageOff size={14} aria-hidden="true" />
                {t('productWorkspace.shared.noImage')}
              </span>
            )}
            <Dialog.Title className="flex-1 text-lg font-semibold">{title}</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" aria-label={t('common.close')} className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] ${focusRing}`}>
                <X size={18} aria-hidden="true" />
              </button>
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-y-auto pr-1">{children}</div>
          <div className="flex justify-end gap-3">{footer}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}

export interface ChoiceFieldProps {
  label: string
  choice: FieldChoice
  // Shown, disabled, when the field offers nothing.
  emptyText: string
  onChange: (value: string) => void
  disabled?: boolean
}

// A definition field as a labelled select.
export function ChoiceField({ label, choice, emptyText, onChange, disabled }: ChoiceFieldProps) {
  const none = choice.options.length === 0
  const offered = choice.options.some((option) => option.value === choice.value)
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      <select
        value={none ? '' : choice.value}
        disabled={disabled || none}
        onChange={(event) => onChange(event.target.value)}
        className={`${inputClass} disabled:cursor-not-allowed disabled:opacity-60`}
      >
        {none && <option value="">{choice.value !== '' ? choice.value : emptyText}</option>}
        {!none && !offered && <option value={choice.value}>{choice.value}</option>}
        {choice.options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  )
}

export interface ExtraImagesRowProps {
  label: string
  paths: readonly string[]
  limit: number
  addLabel: string
  onAdd: (paths: string[]) => void
  onRemove: (path: string) => void
  accessToken: string | null | undefined
  product: LibraryProduct
  hint?: string
}

// Thumbnails with a remove button each, and the media source menu while a
// slot is free; remote addresses are kept as they are.
export function ExtraImagesRow({ label, paths, limit, addLabel, onAdd, onRemove, accessToken, product, hint }: ExtraImagesRowProps) {
  const { t } = useTranslation()
  const version = productVersionOf(product)
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      <div className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <div key={path} className="relative h-20 w-20">
            <img src={versionedFileAddress(path, version)} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
            <button
              type="button"
              aria-label={t('productWorkspace.shared.deleteExtraImage')}
              onClick={() => onRemove(path)}
              className={`absolute -top-1.5 -right-1.5 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        ))}
        {paths.length < limit && (
          <MediaSourceAddMenu
            accessToken={accessToken}
            productId={product.id}
            productDirPath={product.productDirPath ?? ''}
            allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
            maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
            remainingSlots={limit - paths.length}
            ariaLabel={addLabel}
            keepRemoteMediaUrls
            onPathsSelected={onAdd}
          />
        )}
      </div>
      {hint && <p className={hintClass}>{hint}</p>}
    </div>
  )
}
