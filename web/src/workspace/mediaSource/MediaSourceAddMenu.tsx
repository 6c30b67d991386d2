import * as Popover from '@radix-ui/react-popover'
import { FolderOpen, Images, Plus } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { openDialog } from '../../shared/commands/shell'
import { validateTaskFiles } from '../../shared/commands/tasks'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import { chosenPaths } from '../../home/form/fileRules'
import { focusRing } from '../../home/form/styles'
import { keepWithinSlots } from './pickerRules'
import { MediaSourcePickerDialog } from './MediaSourcePickerDialog'

export interface MediaSourceAddMenuProps {
  accessToken: string | null | undefined
  productId: string
  productDirPath: string
  allowedExtensions: readonly string[]
  maxFileSizeBytes: number
  remainingSlots: number
  disabled?: boolean
  ariaLabel?: string
  // "imageSlot": a square "+" in a row of pictures; "reference": a labelled
  // button whose menu opens to its right.
  variant?: 'imageSlot' | 'reference'
  keepRemoteMediaUrls?: boolean
  onPathsSelected: (paths: string[]) => void
}

const itemClass = `flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-[var(--accent-soft)] ${focusRing}`

// The "+" of a file field: local files through the file dialog, or the
// product folder, the asset library and the inspiration catalog through the
// picker, each checked against the field's formats, size and free slots.
export function MediaSourceAddMenu(props: MediaSourceAddMenuProps) {
  const { allowedExtensions, maxFileSizeBytes, remainingSlots, onPathsSelected } = props
  const variant = props.variant ?? 'imageSlot'
  const { t } = useTranslation()
  const [open, setOpen] = useState(false)
  const [pickerOpen, setPickerOpen] = useState(false)
  const [trigger, setTrigger] = useState<HTMLButtonElement | null>(null)
  const slots = Math.max(0, Math.floor(remainingSlots))
  const disabled = Boolean(props.disabled) || slots <= 0
  // Inside a dialog the menu belongs to the dialog, so that it stays within
  // its focus and stacking.
  const container = (trigger?.closest('[role="dialog"]') as HTMLElement | null) ?? undefined

  const withSlot = (): boolean => {
    setOpen(false)
    if (slots > 0) return true
    toast.warning(translate('mediaSourcePicker.maxSlotsReached'))
    return false
  }

  const pickLocal = async () => {
    if (!withSlot()) return
    try {
      const answer = await openDialog({
        multiple: slots > 1,
        filters: allowedExtensions.length > 0 ? [{ name: 'Files', extensions: [...allowedExtensions] }] : undefined,
      })
      const paths = chosenPaths(answer)
      if (paths.length === 0) return
      const entries = await validateTaskFiles(paths, [...allowedExtensions], maxFileSizeBytes)
      const passed = new Set((Array.isArray(entries) ? entries : []).map((entry) => entry.path))
      const valid = paths.filter((path) => passed.has(path))
      if (valid.length === 0) {
        toast.warning(translate('mediaSourcePicker.invalidFile'))
        return
      }
      const { kept, dropped } = keepWithinSlots(valid, slots)
      if (dropped) toast.warning(translate('mediaSourcePicker.maxFilesWarning', { count: slots }))
      onPathsSelected(kept)
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('mediaSourcePicker.pickFileFailed')))
    }
  }

  const pickFromLibrary = () => {
    if (withSlot()) setPickerOpen(true)
  }

  const label = props.ariaLabel ?? t('mediaSourcePicker.addFile')
  return (
    <>
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger asChild>
          <button
            ref={setTrigger}
            type="button"
            aria-label={label}
            disabled={disabled}
            className={
              variant === 'reference'
                ? `inline-flex items-center gap-1.5 rounded-lg border border-dashed border-[var(--line)] px-3 py-2 text-sm hover:bg-[var(--accent-soft)] disabled:cursor-not-allowed disabled:opacity-50 ${focusRing}`
                : `flex h-20 w-20 items-center justify-center rounded-lg border border-dashed border-[var(--line)] text-[var(--muted)] hover:bg-[var(--accent-soft)] disabled:cursor-not-allowed disabled:opacity-50 ${focusRing}`
            }
          >
            <Plus size={variant === 'reference' ? 14 : 22} aria-hidden />
            {variant === 'reference' && <span>{t('mediaSourcePicker.referenceImage')}</span>}
          </button>
        </Popover.Trigger>
        <Popover.Portal container={container}>
          <Popover.Content
            side={variant === 'reference' ? 'right' : 'bottom'}
            align="start"
            sideOffset={variant === 'reference' ? 6 : 4}
            collisionPadding={8}
            className="z-[95] min-w-[14rem] rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-[var(--text)] shadow-xl"
          >
            <button type="button" className={itemClass} onClick={() => void pickLocal()}>
              <FolderOpen size={16} aria-hidden />
              {t('mediaSourcePicker.pickFromLocal')}
            </button>
            <button type="button" className={itemClass} onClick={pickFromLibrary}>
              <Images size={16} aria-hidden />
              {t('mediaSourcePicker.pickFromInspiration')}
            </button>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <MediaSourcePickerDialog
        open={pickerOpen}
        onOpenChange={setPickerOpen}
        accessToken={props.accessToken}
        productId={props.productId}
        productDirPath={props.productDirPath}
        allowedExtensions={allowedExtensions}
        maxFileSizeBytes={maxFileSizeBytes}
        maxSelectCount={slots}
        keepRemoteMediaUrls={props.keepRemoteMediaUrls}
        onConfirm={onPathsSelected}
      />
    </>
  )
}
