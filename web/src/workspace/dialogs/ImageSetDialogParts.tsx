// The pieces the image set dialogs (main images, selling points) are made
// of: the frame with the product thumbnail and the submit row, a labelled
// select for a definition's field, and the extra product images.
import * as Dialog from '@radix-ui/react-dialog'
import { X } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import type { FieldOption } from '../../home/form/schema'
import { buttonClass, focusRing, hintClass } from '../../home/form/styles'
import { ChoiceSelect } from '../../home/sameStyle/ChoiceSelect'
import { pickChoice } from '../../home/automation/workflowConfig'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { mergeExtraImages } from './shared/featureDialogRules'

export const EXTRA_IMAGE_LIMIT = 3

// A picture as the dialog shows it: remote addresses as they are.
export const previewAddress = (path: string) => fileAddress(path)

interface FrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  children: ReactNode
  estimate: number
  submitting: boolean
  enabled: boolean
  onSubmit: () => void
}

// The dialog around a feature's inputs: its title beside the product image,
// and at the bottom Cancel and the start button with the estimate.
export function ImageSetDialogFrame(props: FrameProps) {
  const { t } = useTranslation()
  const version = typeof props.product.updatedAt === 'string' || typeof props.product.updatedAt === 'number' ? props.product.updatedAt : ''
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {props.open && (
          <Dialog.Content
            aria-describedby={undefined}
            className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(60rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
          >
            <div className="flex items-center gap-3">
              {props.productImage !== '' ? (
                <img src={versionedFileAddress(props.productImage, version)} alt="" className="h-10 w-10 rounded-md border border-[var(--line)] object-cover" />
              ) : (
                <span className="flex h-10 w-10 items-center justify-center rounded-md border border-dashed border-[var(--line)] text-[10px] text-[var(--muted)]">
                  {t('productWorkspace.shared.noImage')}
                </span>
              )}
              <Dialog.Title className="flex-1 text-lg font-semibold">{props.title}</Dialog.Title>
              <Dialog.Close asChild>
                <button type="button" aria-label={t('productWorkspace.shared.cancel')} className={`rounded-md p-1.5 text-[var(--muted)] hover:text-[var(--text)] ${focusRing}`}>
                  <X size={18} aria-hidden="true" />
                </button>
              </Dialog.Close>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto">{props.children}</div>
            <div className="flex justify-end gap-3">
              <Dialog.Close asChild>
                <button type="button" className={buttonClass}>
                  {t('productWorkspace.shared.cancel')}
                </button>
              </Dialog.Close>
              <StartGenerationButton estimate={props.estimate} submitting={props.submitting} enabled={props.enabled} onClick={props.onSubmit} />
            </div>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

interface SelectRowProps {
  label: string
  options: FieldOption[]
  value: string
  // Shown, disabled, when the definition offers nothing.
  emptyText: string
  onChange: (value: string) => void
}

export function SelectRow({ label, options, value, emptyText, onChange }: SelectRowProps) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-[var(--muted)]">{label}</span>
      <ChoiceSelect label={label} options={options} value={value} placeholder={options.length === 0 ? emptyText : undefined} widthClass="w-full" onChange={onChange} />
    </label>
  )
}

// A definition field's choice: the person's while offered, else the field's
// default, else the given one when offered, else the first option.
export function choiceOf(
  definition: ProductDefinition | null | undefined,
  key: string,
  options: readonly FieldOption[],
  current: string,
  preferred?: string,
  values: Record<string, unknown> = {},
): string {
  if (options.some((option) => option.value === current)) return current
  const field = definition?.form?.fields?.find((candidate) => candidate?.key === key)
  const hasDefault = field !== undefined && options.some((option) => option.value === String(field.default ?? '').trim())
  if (!hasDefault && preferred !== undefined && options.some((option) => option.value === preferred)) return preferred
  return pickChoice(definition, key, options, current, values)
}

interface ExtraImagesProps {
  accessToken: string | null | undefined
  product: LibraryProduct
  paths: string[]
  disabled?: boolean
  onChange: (paths: string[]) => void
}

// Up to three more pictures of the product, merged without repeats.
export function ExtraImagesField({ accessToken, product, paths, disabled, onChange }: ExtraImagesProps) {
  const { t } = useTranslation()
  const add = (added: string[]) => {
    const kept = mergeExtraImages(paths, added, EXTRA_IMAGE_LIMIT)
    if (kept.overLimit) toast.warning(translate('productWorkspace.shared.extraImagesMax3'))
    onChange(kept.paths)
  }
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{t('productWorkspace.shared.extraProductDetails')}</h3>
      <ul className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <li key={path} className="relative h-20 w-20">
            <img src={previewAddress(path)} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
            <button
              type="button"
              disabled={disabled}
              aria-label={t('productWorkspace.shared.deleteExtraImage')}
              onClick={() => onChange(paths.filter((kept) => kept !== path))}
              className={`absolute -top-1.5 -right-1.5 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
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
              // The whole limit: what is picked is merged with the held ones
              // (repeats left out) and cut here, with this dialog's warning.
              remainingSlots={EXTRA_IMAGE_LIMIT}
              disabled={disabled}
              ariaLabel={t('productWorkspace.shared.selectExtraImage')}
              keepRemoteMediaUrls
              onPathsSelected={add}
            />
          </li>
        )}
      </ul>
    </section>
  )
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className={hintClass}>{children}</p>
}

// A label in quotation marks, as the per-type buttons name it.
export const quoted = (label: string) => `“${label}”`
