// The pieces the long-form image dialogs (detail page, A+) are built from:
// the frame with the product thumbnail, the cloud's type list with its
// groups, a labelled select, the reference slot and the extra images.
import * as Dialog from '@radix-ui/react-dialog'
import { ChevronDown, ChevronRight, Coins, Loader2, X } from 'lucide-react'
import { useEffect, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import type { LibraryProduct } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { ChoiceSelect } from '../../home/sameStyle/ChoiceSelect'
import type { FieldOption } from '../../home/form/schema'
import { buttonClass, focusRing, hintClass, primaryButtonClass } from '../../home/form/styles'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import { groupTypeOptions, mergeExtraImages, type TypeOption } from './shared/featureDialogRules'

export const EXTRA_IMAGE_LIMIT = 3

const thumbAddress = (path: string) => fileAddress(path)

interface FrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  children: ReactNode
}

// The dialog with its title, the product image it works on and a close button.
export function ImageSetDialogFrame({ open, onOpenChange, title, product, productImage, children }: FrameProps) {
  const { t } = useTranslation()
  const version = typeof product.updatedAt === 'number' || typeof product.updatedAt === 'string' ? product.updatedAt : ''
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(68rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-center gap-3">
            {productImage !== '' ? (
              <img src={versionedFileAddress(productImage, version)} alt="" className="h-10 w-10 rounded-md border border-[var(--line)] object-cover" />
            ) : (
              <span className="flex h-10 w-10 items-center justify-center rounded-md border border-dashed border-[var(--line)] text-[10px] text-[var(--muted)]">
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
          <div className="min-h-0 flex-1 overflow-y-auto">{children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}

interface TypeListProps {
  title: string
  options: readonly TypeOption[]
  selected: readonly string[]
  loading: boolean
  emptyText: string
  onToggle: (value: string) => void
  // The AI plan's button, when the list has one.
  plan?: { label: string; planning: boolean; onPlan: () => void }
}

// The cloud's list of types with a check box each; grouped by category when
// the list has categories, every group collapsible and all open again
// whenever the list changes.
export function TypeOptionList({ title, options, selected, loading, emptyText, onToggle, plan }: TypeListProps) {
  const { t } = useTranslation()
  const groups = groupTypeOptions(options)
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set())
  useEffect(() => setCollapsed(new Set()), [options])
  const box = (option: TypeOption) => (
    <label key={option.value} className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-[var(--accent-soft)]">
      <input type="checkbox" checked={selected.includes(option.value)} onChange={() => onToggle(option.value)} />
      <span>{option.label}</span>
    </label>
  )
  return (
    <section className="flex flex-col gap-2" aria-label={title}>
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {plan && (
          <button
            type="button"
            className={buttonClass}
            title={plan.label}
            aria-label={plan.label}
            disabled={plan.planning || options.length === 0}
            onClick={plan.onPlan}
          >
            {plan.planning && <Loader2 className="animate-spin" size={14} aria-hidden="true" />}
            {plan.planning ? t('productWorkspace.shared.planning') : t('productWorkspace.shared.aiPlan')}
          </button>
        )}
      </div>
      {loading && options.length === 0 ? (
        <Loader2 className="animate-spin text-[var(--muted)]" size={16} aria-hidden="true" />
      ) : options.length === 0 ? (
        <p className={hintClass}>{emptyText}</p>
      ) : groups === null ? (
        <div className="flex flex-col">{options.map(box)}</div>
      ) : (
        groups.map((group) => {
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
              {open && group.options.map(box)}
            </div>
          )
        })
      )}
    </section>
  )
}

interface ChoiceFieldProps {
  label: string
  options: readonly FieldOption[]
  value: string
  // Shown, disabled, when there is nothing to pick.
  noOptionsText: string
  onChange: (value: string) => void
}

// A labelled select; without options it stands disabled saying so.
export function ChoiceField({ label, options, value, noOptionsText, onChange }: ChoiceFieldProps) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-[var(--muted)]">{label}</span>
      <ChoiceSelect
        label={label}
        options={[...options]}
        value={value}
        placeholder={options.length === 0 ? noOptionsText : undefined}
        disabled={options.length === 0}
        widthClass="w-full"
        onChange={onChange}
      />
    </div>
  )
}

interface MediaContext {
  accessToken: string | null | undefined
  product: LibraryProduct
}

interface ReferenceSlotProps extends MediaContext {
  path: string
  // The add button's name and the slot's title.
  label: string
  title: string
  onChange: (path: string) => void
}

// One optional style or composition reference.
export function ReferenceSlot({ path, label, title, onChange, accessToken, product }: ReferenceSlotProps) {
  const { t } = useTranslation()
  return (
    <div className="flex flex-col gap-1" title={title}>
      <span className="text-xs font-medium text-[var(--muted)]">{title}</span>
      {path !== '' ? (
        <div className="flex items-center gap-2">
          <img src={thumbAddress(path)} alt={t('productWorkspace.shared.referenceImageAlt')} className="h-16 w-16 rounded-md border border-[var(--line)] object-cover" />
          <button type="button" className={buttonClass} onClick={() => onChange('')}>
            <X size={14} aria-hidden="true" />
            {t('productWorkspace.shared.removeReference')}
          </button>
        </div>
      ) : (
        <MediaSourceAddMenu
          accessToken={accessToken}
          productId={product.id}
          productDirPath={product.productDirPath}
          allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
          maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
          remainingSlots={1}
          variant="reference"
          ariaLabel={label}
          keepRemoteMediaUrls
          onPathsSelected={(paths) => {
            const chosen = paths.find((candidate) => candidate.trim() !== '')
            if (chosen !== undefined) onChange(chosen.trim())
          }}
        />
      )}
    </div>
  )
}

interface ExtraImagesProps extends MediaContext {
  paths: readonly string[]
  onChange: (paths: string[]) => void
}

// Up to three more pictures of the product; a choice past the limit keeps
// the first ones and says so.
export function ExtraImagesField({ paths, onChange, accessToken, product }: ExtraImagesProps) {
  const { t } = useTranslation()
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-[var(--muted)]">{t('productWorkspace.shared.extraProductDetails')}</span>
      <div className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <div key={path} className="relative">
            <img src={thumbAddress(path)} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
            <button
              type="button"
              aria-label={t('productWorkspace.shared.deleteExtraImage')}
              className={`absolute -top-2 -right-2 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
              onClick={() => onChange(paths.filter((held) => held !== path))}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        ))}
        {paths.length < EXTRA_IMAGE_LIMIT && (
          <MediaSourceAddMenu
            accessToken={accessToken}
            productId={product.id}
            productDirPath={product.productDirPath}
            allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
            maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
            remainingSlots={EXTRA_IMAGE_LIMIT - paths.length}
            ariaLabel={t('productWorkspace.shared.selectExtraImage')}
            keepRemoteMediaUrls
            onPathsSelected={(added) => {
              const kept = mergeExtraImages(paths, added, EXTRA_IMAGE_LIMIT)
              if (kept.overLimit) toast.warning(translate('productWorkspace.shared.extraImagesMax3'))
              onChange(kept.paths)
            }}
          />
        )}
      </div>
    </div>
  )
}

interface SubmitButtonProps {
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
export function CreditSubmitButton({ label, estimate, enabled, submitting, busy, primary = true, onClick }: SubmitButtonProps) {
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
