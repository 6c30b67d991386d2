import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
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
import { AddPictureButton, ChosenPicture } from './PictureTile'
import { buttonClass, hintClass } from './styles'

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
          <ChosenPicture
            key={path}
            path={path}
            alt={path}
            size="size-24"
            removeLabel={t('task.imageSelect.removeImageAria')}
            onRemove={() => remove(path)}
          />
        ))}
        {canAdd ? (
          <AddPictureButton label={t('task.imageSelect.pickImageAria')} size="size-24" iconSize={22} onPick={() => void pick()} />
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
