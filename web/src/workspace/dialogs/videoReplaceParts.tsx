// The pieces both video replace dialogs are made of: the frame with the
// product thumbnail and the start button (which a running analysis covers),
// a labelled select for a definition's field, and the extra product images.
import * as Dialog from '@radix-ui/react-dialog'
import { Loader2, X } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { pickChoice } from '../../home/automation/workflowConfig'
import type { FieldOption } from '../../home/form/schema'
import { fieldOptionsByKey } from '../../home/form/schema'
import { buttonClass, focusRing } from '../../home/form/styles'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { ChoiceSelect } from '../../home/sameStyle/ChoiceSelect'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import type { LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { mergeExtraImages } from './shared/featureDialogRules'

export const REPLACE_EXTRA_IMAGE_LIMIT = 3
export const REPLACE_NAME_MAX_LENGTH = 200

// Characters as a person counts them, not UTF-16 units.
export const characterCount = (text: string) => Array.from(text).length

// A definition field's options and the value shown for the pick held: the
// pick while offered, else the field's default, else the first option.
export function fieldChoice(
  definition: ProductDefinition | null | undefined,
  key: string,
  picked: string,
  values: Record<string, unknown> = {},
): { options: FieldOption[]; value: string } {
  const options = fieldOptionsByKey(definition, key, values)
  return { options, value: pickChoice(definition, key, options, picked, values) }
}

interface FrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  children: ReactNode
  estimate: number | null
  submitting: boolean
  enabled: boolean
  onSubmit: () => void
  // A running analysis covers the inputs with this text.
  coverText?: string | null
  busyText?: string
}

export function VideoReplaceFrame(props: FrameProps) {
  const { t } = useTranslation()
  const version = typeof props.product.updatedAt === 'string' || typeof props.product.updatedAt === 'number' ? props.product.updatedAt : ''
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {props.open && (
          <Dialog.Content
            aria-describedby={undefined}
            className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(44rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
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
            <div className="relative min-h-0 flex-1 overflow-y-auto">
              <div className="flex flex-col gap-4" inert={props.coverText ? true : undefined}>
                {props.children}
              </div>
              {props.coverText && (
                <div role="status" className="absolute inset-0 flex items-center justify-center gap-2 rounded-lg bg-[var(--panel)]/80 text-sm font-medium">
                  <Loader2 className="animate-spin" size={18} aria-hidden="true" />
                  {props.coverText}
                </div>
              )}
            </div>
            <div className="flex justify-end gap-3">
              <Dialog.Close asChild>
                <button type="button" className={buttonClass}>
                  {t('productWorkspace.shared.cancel')}
                </button>
              </Dialog.Close>
              <StartGenerationButton
                estimate={props.estimate}
                submitting={props.submitting}
                enabled={props.enabled}
                onClick={props.onSubmit}
                busyText={props.busyText}
              />
            </div>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

interface FieldSelectProps {
  label: string
  options: FieldOption[]
  value: string
  // Shown, disabled, when the definition offers nothing.
  emptyText: string
  disabled?: boolean
  onChange: (value: string) => void
}

export function FieldSelect({ label, options, value, emptyText, disabled, onChange }: FieldSelectProps) {
  return (
    <div className="flex flex-col gap-1 text-sm">
      <span className="text-[var(--muted)]" aria-hidden="true">
        {label}
      </span>
      <ChoiceSelect
        label={label}
        options={options}
        value={value}
        placeholder={options.length === 0 ? emptyText : undefined}
        disabled={disabled}
        widthClass="w-full"
        onChange={onChange}
      />
    </div>
  )
}

interface ExtraImagesProps {
  title: string
  // Said when more were picked than the limit keeps.
  overLimitText: string
  accessToken: string | null | undefined
  product: LibraryProduct
  paths: string[]
  disabled?: boolean
  onChange: (paths: string[]) => void
}

// Up to three more pictures of the product, merged without repeats.
export function ReplaceExtraImages({ title, overLimitText, accessToken, product, paths, disabled, onChange }: ExtraImagesProps) {
  const { t } = useTranslation()
  const add = (added: string[]) => {
    const kept = mergeExtraImages(paths, added, REPLACE_EXTRA_IMAGE_LIMIT)
    if (kept.overLimit) toast.warning(overLimitText)
    onChange(kept.paths)
  }
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{title}</h3>
      <ul className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <li key={path} className="relative h-20 w-20">
            <img src={fileAddress(path)} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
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
        {paths.length < REPLACE_EXTRA_IMAGE_LIMIT && (
          <li>
            <MediaSourceAddMenu
              accessToken={accessToken}
              productId={product.id}
              productDirPath={product.productDirPath}
              allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
              maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
              remainingSlots={REPLACE_EXTRA_IMAGE_LIMIT - paths.length}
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
