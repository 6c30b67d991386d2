// The pieces the scene, model display and marketing dialogs are laid out
// with: the frame with the product's thumbnail, a definition field's
// choice, the extra product images, a type's reference slot and the list
// of asset types.
import * as Dialog from '@radix-ui/react-dialog'
import { ChevronDown, ChevronRight, X } from 'lucide-react'
import { useEffect, useId, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { SelectField } from '../../home/form/SelectField'
import type { FieldOption } from '../../home/form/schema'
import { fieldOptionsByKey, pickOptionValue } from '../../home/form/schema'
import { focusRing } from '../../home/form/styles'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import type { LibraryProduct, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import { groupTypeOptions, mergeExtraImages, type TypeOption } from './shared/featureDialogRules'

export const EXTRA_IMAGE_LIMIT = 3

interface FrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  children: ReactNode
  footer: ReactNode
  wide?: boolean
}

export function FeatureDialogFrame({ open, onOpenChange, title, product, productImage, children, footer, wide }: FrameProps) {
  const { t } = useTranslation()
  const version = product.updatedAt
  const thumbnail =
    productImage === ''
      ? ''
      : typeof version === 'string' || typeof version === 'number'
        ? versionedFileAddress(productImage, version)
        : fileAddress(productImage)
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content
          aria-describedby={undefined}
          className={`fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] ${wide ? 'w-[min(64rem,calc(100vw-2rem))]' : 'w-[min(40rem,calc(100vw-2rem))]'} -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-sm text-[var(--text)] shadow-2xl`}
        >
          <div className="flex items-center gap-3">
            {thumbnail !== '' ? (
              <img src={thumbnail} alt="" className="size-10 rounded-md border border-[var(--line)] object-cover" />
            ) : (
              <span className="flex size-10 items-center justify-center rounded-md border border-[var(--line)] text-[10px] text-[var(--muted)]">
                {t('productWorkspace.shared.noImage')}
              </span>
            )}
            <Dialog.Title className="flex-1 text-lg font-semibold">{title}</Dialog.Title>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={16} aria-hidden="true" />
            </Dialog.Close>
          </div>
          <div className="flex min-h-0 flex-col gap-4 overflow-y-auto">{children}</div>
          <div className="flex justify-end gap-3">{footer}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}

// A definition field's offered value: the held one while offered, else the
// field's default, else the first; blank when nothing is offered.
export function definitionChoice(definition: ProductDefinition | null | undefined, key: string, options: FieldOption[], held: string, values: Record<string, unknown> = {}): string {
  const field = definition?.form?.fields?.find((candidate) => candidate?.key === key)
  if (!field) return options.some((option) => option.value === held) ? held : (options[0]?.value ?? '')
  return pickOptionValue(field as TaskFormField, options, held, values)
}

interface ChoiceProps {
  label: string
  options: readonly FieldOption[]
  value: string
  noOptionsText: string
  onChange: (value: string) => void
}

// Disabled, saying so, when the definition offers nothing.
export function ChoiceField({ label, options, value, noOptionsText, onChange }: ChoiceProps) {
  const id = useId()
  return (
    <div className="flex flex-col gap-1.5">
      <span id={`${id}-label`} className="font-medium">
        {label}
      </span>
      <SelectField id={id} labelId={`${id}-label`} placeholder={options.length === 0 ? noOptionsText : label} options={[...options]} value={value} onChange={onChange} />
    </div>
  )
}

interface ProductPlace {
  accessToken: string | null | undefined
  product: LibraryProduct
}

export function ExtraImagesField({ accessToken, product, paths, onChange }: ProductPlace & { paths: readonly string[]; onChange: (paths: string[]) => void }) {
  const { t } = useTranslation()
  const add = (added: string[]) => {
    const kept = mergeExtraImages(paths, added, EXTRA_IMAGE_LIMIT)
    if (kept.overLimit) toast.warning(translate('productWorkspace.shared.extraImagesMax3'))
    onChange(kept.paths)
  }
  return (
    <div className="flex flex-col gap-1.5">
      <span className="font-medium">{t('productWorkspace.shared.extraProductDetails')}</span>
      <ul className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <li key={path} className="relative size-16 overflow-hidden rounded-lg border border-[var(--line)]">
            <img src={fileAddress(path)} alt="" title={path} className="size-full object-cover" />
            <button
              type="button"
              className={`absolute top-0.5 right-0.5 rounded-full bg-black/60 p-0.5 text-white ${focusRing}`}
              aria-label={t('productWorkspace.shared.deleteExtraImage')}
              onClick={() => onChange(paths.filter((held) => held !== path))}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </li>
        ))}
        {paths.length < EXTRA_IMAGE_LIMIT && (
          <li>
            <MediaSourceAddMenu
              accessToken={accessToken}
              productId={product.id}
              productDirPath={product.productDirPath}
              allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
              maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
              remainingSlots={EXTRA_IMAGE_LIMIT - paths.length}
              keepRemoteMediaUrls
              ariaLabel={t('productWorkspace.shared.selectExtraImage')}
              onPathsSelected={add}
            />
          </li>
        )}
      </ul>
    </div>
  )
}

// One type's optional style or composition reference.
export function ReferenceSlot({ accessToken, product, path, title, onChange }: ProductPlace & { path: string; title: string; onChange: (path: string) => void }) {
  const { t } = useTranslation()
  if (path !== '') {
    return (
      <div className="relative size-16 overflow-hidden rounded-lg border border-[var(--line)]" title={title}>
        <img src={fileAddress(path)} alt={t('productWorkspace.shared.referenceImageAlt')} className="size-full object-cover" />
        <button
          type="button"
          className={`absolute top-0.5 right-0.5 rounded-full bg-black/60 p-0.5 text-white ${focusRing}`}
          aria-label={t('productWorkspace.shared.removeReference')}
          onClick={() => onChange('')}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </div>
    )
  }
  return (
    <MediaSourceAddMenu
      accessToken={accessToken}
      productId={product.id}
      productDirPath={product.productDirPath}
      allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
      maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
      remainingSlots={1}
      keepRemoteMediaUrls
      variant="reference"
      ariaLabel={title}
      onPathsSelected={(paths) => onChange(paths[0]?.trim() ?? '')}
    />
  )
}

interface TypeListProps {
  title: string
  options: readonly TypeOption[]
  selected: readonly string[]
  loading: boolean
  emptyText: string
  onToggle: (value: string) => void
}

// The types as check boxes, grouped by category when the cloud gave any;
// every group opens again when the list changes.
export function TypeOptionList({ title, options, selected, loading, emptyText, onToggle }: TypeListProps) {
  const { t } = useTranslation()
  const groups = groupTypeOptions(options)
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set())
  useEffect(() => setCollapsed(new Set()), [options])
  const box = (option: TypeOption) => (
    <li key={option.value}>
      <label className="flex cursor-pointer items-center gap-2 rounded px-1 py-0.5 hover:bg-[var(--accent-soft)]">
        <input type="checkbox" checked={selected.includes(option.value)} onChange={() => onToggle(option.value)} />
        <span>{option.label}</span>
      </label>
    </li>
  )
  return (
    <fieldset className="flex flex-col gap-1.5">
      <legend className="mb-1 font-medium">{title}</legend>
      {loading ? (
        <p className="text-xs text-[var(--muted)]">{t('productWorkspace.shared.loadingScenes')}</p>
      ) : options.length === 0 ? (
        <p className="text-xs text-[var(--muted)]">{emptyText}</p>
      ) : groups === null ? (
        <ul className="flex flex-col">{options.map(box)}</ul>
      ) : (
        groups.map((group) => {
          const shut = collapsed.has(group.category)
          return (
            <div key={group.category} className="flex flex-col">
              <button
                type="button"
                aria-expanded={!shut}
                className={`flex items-center gap-1 text-left text-xs font-medium text-[var(--muted)] ${focusRing}`}
                onClick={() =>
                  setCollapsed((current) => {
                    const next = new Set(current)
                    if (shut) next.delete(group.category)
                    else next.add(group.category)
                    return next
                  })
                }
              >
                {shut ? <ChevronRight size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />}
                {group.category}
              </button>
              {!shut && <ul className="flex flex-col pl-3">{group.options.map(box)}</ul>}
            </div>
          )
        })
      )}
    </fieldset>
  )
}

export const fieldLabelClass = 'font-medium'

// The model and image ratio of a single-picture definition: held choices
// that fall back to the field's default when no longer offered; a ratio that
// cannot be picked is square.
export function useModelAndRatio(definition: ProductDefinition | null | undefined) {
  const [heldModel, setModel] = useState('')
  const [heldRatio, setRatio] = useState('')
  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const model = definitionChoice(definition, 'model_key', modelOptions, heldModel)
  const ratioOptions = fieldOptionsByKey(definition, 'image_ratio', { model_key: model })
  const ratio = definitionChoice(definition, 'image_ratio', ratioOptions, heldRatio, { model_key: model }) || '1:1'
  const reset = () => {
    setModel('')
    setRatio('')
  }
  return { modelOptions, model, setModel, ratioOptions, ratio, setRatio, reset }
}
export const textareaClass = `w-full rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 py-2 text-sm text-[var(--text)] ${focusRing}`

