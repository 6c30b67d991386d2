import * as Checkbox from '@radix-ui/react-checkbox'
import { Check, Minus } from 'lucide-react'
import { useCallback, useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { fileAddress } from '../../shared/commands/bridge'
import type { FormValue, FormValues } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { DirectoryPathField } from '../form/DirectoryPathField'
import { fieldControlId, fieldLabel, textValue } from '../form/fileRules'
import { applyFieldChange, fieldOptionsByKey, type FieldOption } from '../form/schema'
import { focusRing, inputClass } from '../form/styles'
import { TaskForm } from '../form/TaskForm'
import { ChoiceSelect } from './ChoiceSelect'
import { SameStyleDialogFrame } from './SameStyleDialogFrame'
import {
  estimateText,
  imageSetFolderField,
  imageSetProductImages,
  imageSetRefusal,
  imageSetTaskInputs,
  initialImageSetEntries,
  initialImageSetValues,
  sameStyleEstimate,
  shownImageSetFields,
  type ImageSetEntry,
} from './sameStyleHelpers'
import { pickFolder, submitSameStyle, useGuardedSubmit } from './sameStyleSubmission'
import { IMAGE_SAME_STYLE, type ImageSetSameStyleDialogProps } from './sameStyleTypes'

const checkboxClass = `flex size-4 shrink-0 items-center justify-center rounded border border-[var(--line)] bg-[var(--panel)] data-[state=checked]:border-[var(--accent)] data-[state=checked]:bg-[var(--accent)] data-[state=indeterminate]:border-[var(--accent)] data-[state=indeterminate]:bg-[var(--accent)] disabled:opacity-50 ${focusRing}`

function EntryRow(props: {
  entry: ImageSetEntry
  idPrefix: string
  ratioOptions: FieldOption[]
  onChange: (entry: ImageSetEntry) => void
}) {
  const { entry, idPrefix, ratioOptions, onChange } = props
  const { t } = useTranslation()
  const labelId = `${idPrefix}-entry-${entry.index}`
  const promptLabelId = `${labelId}-prompt`
  return (
    <li className="flex gap-3 rounded-lg border border-[var(--line)] p-3">
      <div className="flex w-28 shrink-0 flex-col gap-2">
        <label className="flex items-center gap-2 text-sm">
          <Checkbox.Root
            className={checkboxClass}
            checked={entry.selected}
            aria-label={t('inspirationPage.useSetEntryAria', { index: entry.index })}
            onCheckedChange={(checked) => onChange({ ...entry, selected: checked === true })}
          >
            <Checkbox.Indicator>
              <Check size={12} className="text-white" aria-hidden />
            </Checkbox.Indicator>
          </Checkbox.Root>
          <span id={labelId}>{t('inspirationPage.imageIndex', { index: entry.index })}</span>
        </label>
        <img
          src={fileAddress(entry.mediaUrl)}
          alt={t('inspirationPage.imageIndex', { index: entry.index })}
          loading="lazy"
          className="aspect-square w-28 rounded-md bg-[var(--accent-soft)] object-cover"
        />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <ChoiceSelect
          label={t('inspirationPage.entryRatioAria', { index: entry.index })}
          options={ratioOptions}
          value={entry.imageRatio}
          placeholder={t('inspirationPage.ratioPlaceholder')}
          disabled={!entry.selected}
          widthClass="w-32"
          onChange={(imageRatio) => onChange({ ...entry, imageRatio })}
        />
        <span id={promptLabelId} hidden>
          {t('inspirationPage.promptPlaceholder')}
        </span>
        <textarea
          rows={3}
          aria-labelledby={`${labelId} ${promptLabelId}`}
          placeholder={t('inspirationPage.promptPlaceholder')}
          disabled={!entry.selected}
          className={`${inputClass} resize-y disabled:opacity-60`}
          value={entry.prompt}
          onChange={(event) => onChange({ ...entry, prompt: event.target.value })}
        />
      </div>
    </li>
  )
}

// "Image set same style": every picture of an inspiration image set, each
// with its own prompt and ratio, for every product image.
export function ImageSetSameStyleDialog(props: ImageSetSameStyleDialogProps) {
  const { open, onOpenChange, definition, item, session, pointsRules, workspaceContext } = props
  const { t } = useTranslation()
  const formId = `same-style-set-${useId()}`
  const [values, setValues] = useState<FormValues>({})
  const [entries, setEntries] = useState<ImageSetEntry[]>([])
  const { submitting, run } = useGuardedSubmit()

  const productImagePath = workspaceContext?.productImagePath
  const outputDir = workspaceContext?.outputDir
  const workspaceRef = useRef(workspaceContext)
  workspaceRef.current = workspaceContext
  useEffect(() => {
    if (!open || !definition || !item) return
    setValues(initialImageSetValues(definition, item, workspaceRef.current))
    setEntries(initialImageSetEntries(definition, item))
  }, [open, definition, item, productImagePath, outputDir])

  const shownFields = shownImageSetFields(definition, workspaceContext)
  const folderField = imageSetFolderField(definition, workspaceContext)
  const ratioOptions = fieldOptionsByKey(definition, 'image_ratio', values)
  const productImages = imageSetProductImages(values, workspaceContext)
  const selectedCount = entries.filter((entry) => entry.selected).length
  const estimate = definition
    ? sameStyleEstimate(definition, values, pointsRules, productImages.length * selectedCount)
    : undefined

  const valuesRef = useRef(values)
  valuesRef.current = values
  const changeField = useCallback(
    (key: string, value: FormValue) => setValues(applyFieldChange(shownFields, valuesRef.current, key, value)),
    [shownFields],
  )
  const changeEntry = (changed: ImageSetEntry) =>
    setEntries((current) => current.map((entry) => (entry.index === changed.index ? changed : entry)))
  const selectAll = (selected: boolean) => setEntries((current) => current.map((entry) => ({ ...entry, selected })))

  const submit = () =>
    run(() => {
      const refusal = imageSetRefusal({
        definition,
        item,
        accessToken: session.accessToken,
        shownFields: folderField ? [...shownFields, folderField] : shownFields,
        values,
        entries,
        productImages,
        workspace: workspaceContext,
        estimate: estimate ?? { perTask: 0, units: 0, total: 0 },
        pointsBalance: session.pointsBalance,
      })
      return submitSameStyle({
        // A missing definition or item is always refused first.
        refusal,
        productType: IMAGE_SAME_STYLE,
        notReadyKey: 'inspirationPage.imageSameStyleNotReady',
        inputs: () => (definition && item ? imageSetTaskInputs(definition, item, values, entries, workspaceContext) : []),
        accessToken: session.accessToken,
        workspace: workspaceContext,
        typeLabel: translate('inspirationPage.imageSetSameStyle'),
        createdKey: 'inspirationPage.imageSetTaskCreated',
        createdManyKey: 'inspirationPage.imageSetTasksCreated',
        onTaskCreated: props.onTaskCreated,
        close: () => onOpenChange(false),
      })
    })

  const allState = selectedCount === 0 ? false : selectedCount === entries.length ? true : 'indeterminate'
  const folderId = folderField ? fieldControlId(formId, folderField.key) : ''

  return (
    <SameStyleDialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('inspirationPage.imageSetSameStyleTitle')}
      missingHint={definition ? undefined : t('inspirationPage.imageSameStyleConfigMissingSync')}
      formId={formId}
      estimate={estimate ? estimateText(estimate) : ''}
      submitting={submitting}
      canSubmit={definition !== undefined && item !== null}
    >
      {item ? <p className="text-sm font-medium">{t('inspirationPage.setNameLabel', { name: item.name })}</p> : null}
      <TaskForm
        fields={shownFields}
        formId={formId}
        values={values}
        onChange={changeField}
        onPickFile={() => undefined}
        onPickDirectory={(key) => void pickFolder((folder) => changeField(key, folder))}
        onSubmit={() => void submit()}
      />
      <section className="flex flex-col gap-2" aria-labelledby={`${formId}-entries`}>
        <div className="flex items-center justify-between gap-3">
          <h3 id={`${formId}-entries`} className="text-sm font-medium">
            {t('inspirationPage.entryListTitle')}
          </h3>
          <label className="flex items-center gap-2 text-sm">
            <Checkbox.Root
              className={checkboxClass}
              checked={allState}
              disabled={entries.length === 0}
              aria-label={t('inspirationPage.selectAllSetAria')}
              onCheckedChange={(checked) => selectAll(checked === true)}
            >
              <Checkbox.Indicator>
                {allState === 'indeterminate' ? (
                  <Minus size={12} className="text-white" aria-hidden />
                ) : (
                  <Check size={12} className="text-white" aria-hidden />
                )}
              </Checkbox.Indicator>
            </Checkbox.Root>
            {t('inspirationPage.selectAll')}
          </label>
        </div>
        <ul className="flex flex-col gap-2">
          {entries.map((entry) => (
            <EntryRow key={entry.index} entry={entry} idPrefix={formId} ratioOptions={ratioOptions} onChange={changeEntry} />
          ))}
        </ul>
      </section>
      {folderField ? (
        <div className="flex flex-col gap-1.5">
          <label htmlFor={folderId} className="text-sm font-medium">
            {fieldLabel(folderField)}
          </label>
          <DirectoryPathField
            id={folderId}
            fieldKey={folderField.key}
            label={fieldLabel(folderField)}
            required={folderField.required}
            placeholder={typeof folderField.placeholder === 'string' ? folderField.placeholder : undefined}
            value={textValue(values[folderField.key])}
            onlyCustomDirectory={folderField.onlyCustomDirectory === true}
            onChange={(value) => changeField(folderField.key, value)}
            onPickDirectory={(key) => void pickFolder((folder) => changeField(key, folder))}
          />
        </div>
      ) : null}
    </SameStyleDialogFrame>
  )
}
