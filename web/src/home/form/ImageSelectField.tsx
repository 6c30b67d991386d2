import { ImagePlus, X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { openDialog } from '../../shared/commands/shell'
import { validateTaskFiles } from '../../shared/commands/tasks'
import type { FormValue, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { formatByteSize } from '../taskDisplay'
import {
  chosenPaths,
  countLimitOf,
  dottedList,
  imageExtensionsOf,
  imageSizeLimitOf,
  listValue,
  normaliseExtensions,
  pageErrorMessage,
} from './fileRules'
import { buttonClass, focusRing, hintClass } from './styles'

interface Props {
  field: TaskFormField
  value: FormValue | undefined
  onChange: (value: FormValue) => void
}

// Appends new paths without duplicates, cut at the limit; tells whether the
// limit cut anything.
export function mergeImagePaths(current: string[], added: string[], limit: number) {
  const merged = [...current]
  for (const path of added) if (!merged.includes(path)) merged.push(path)
  return { paths: merged.slice(0, limit), cut: merged.length > limit }
}

export function ImageSelectField({ field, value, onChange }: Props) {
  const { t } = useTranslation()
  const multiple = field.multiple === true
  const extensions = imageExtensionsOf(field)
  const sizeLimit = imageSizeLimitOf(field)
  const limit = multiple ? countLimitOf(field, Number.POSITIVE_INFINITY) : 1
  const paths = listValue(value)
  const ownExtensions = normaliseExtensions(field.fileExt)
  const formats = ownExtensions.length > 0 ? dottedList(ownExtensions) : t('task.imageSelect.commonImageFormats')

  const pick = async () => {
    try {
      const answer = await openDialog({
        multiple,
        filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions }],
      })
      const chosen = chosenPaths(answer)
      if (chosen.length === 0) return
      const accepted = (await validateTaskFiles(chosen, extensions, sizeLimit)).map((entry) => entry.path)
      if (accepted.length === 0) {
        toast.warning(translate('task.imageSelect.noMatchingImages'))
        return
      }
      if (!multiple) {
        onChange(accepted[0])
        return
      }
      const merged = mergeImagePaths(paths, accepted, limit)
      if (merged.cut) toast.warning(translate('task.imageSelect.maxImagesWarning', { count: limit }))
      onChange(merged.paths)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.imageSelect.pickFailed')))
    }
  }

  const remove = (path: string) => {
    if (!multiple) onChange('')
    else onChange(paths.filter((entry) => entry !== path))
  }

  const canAdd = multiple ? paths.length < limit : paths.length === 0
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-2">
        {paths.map((path) => (
          <div key={path} className="relative size-24 overflow-hidden rounded-lg border border-[var(--line)]">
            <img src={fileAddress(path)} alt={path} title={path} className="size-full object-cover" />
            <button
              type="button"
              className={`absolute top-1 right-1 rounded-full bg-black/60 p-1 text-white ${focusRing}`}
              aria-label={t('task.imageSelect.removeImageAria')}
              onClick={() => remove(path)}
            >
              <X size={12} aria-hidden />
            </button>
          </div>
        ))}
        {canAdd ? (
          <button
            type="button"
            className={`flex size-24 items-center justify-center rounded-lg border border-dashed border-[var(--line)] text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
            aria-label={t('task.imageSelect.pickImageAria')}
            onClick={() => void pick()}
          >
            <ImagePlus size={22} aria-hidden />
          </button>
        ) : null}
      </div>
      <p className={hintClass}>
        {t('task.imageSelect.supportedFormats', { formats })} · {t('task.imageSelect.maxPerImage', { size: formatByteSize(sizeLimit) })}
      </p>
      {multiple ? (
        <div className={`flex items-center gap-3 ${hintClass}`}>
          {Number.isFinite(limit) ? <span>{t('task.imageSelect.maxCount', { count: limit })}</span> : null}
          <span>{t('task.imageSelect.selectedCount', { count: paths.length })}</span>
          <button type="button" className={buttonClass} disabled={paths.length === 0} onClick={() => onChange([])}>
            {t('task.imageSelect.clearAll')}
          </button>
        </div>
      ) : null}
    </div>
  )
}
