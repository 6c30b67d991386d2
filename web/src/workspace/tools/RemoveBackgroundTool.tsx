import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { inputClass } from '../../home/form/styles'
import {
  BackButton,
  type CloudToolProps,
  ConfirmWithCost,
  ModelSelect,
  outputBaseName,
  sharedToolChecks,
  toolCost,
  useFieldChoice,
  useToolTask,
} from './cloudToolTask'
import { inToolOrder } from './orderedChecks'

export const REMOVE_BACKGROUND_PRODUCT_TYPE = 'cloud.ecom_remove_background'

export function RemoveBackgroundTool({ source, product, session, definition, pointsRules, onTasksCreated, onBack }: CloudToolProps) {
  const { t } = useTranslation()
  const label = t('productWorkspace.features.removeBackground')
  const model = useFieldChoice(definition, 'model_key', {})
  const [keepSubject, setKeepSubject] = useState('')
  const { creating, submit } = useToolTask()
  const cost = toolCost(pointsRules, REMOVE_BACKGROUND_PRODUCT_TYPE, model.value, { preserve_subject: keepSubject.trim() })
  const folder = product.productDirPath.trim()

  const confirm = () =>
    submit({
      productType: REMOVE_BACKGROUND_PRODUCT_TYPE,
      label,
      accessToken: session.accessToken,
      frame: source?.frame ?? null,
      onTasksCreated,
      onCreated: onBack,
      checks: inToolOrder('removeBackground', {
        ...sharedToolChecks({ source, session, definition, modelKey: model.value, folder, productType: REMOVE_BACKGROUND_PRODUCT_TYPE, label, cost }),
      }),
      input: () => ({
        image: source?.path.trim() ?? '',
        model_key: model.value,
        preserve_subject: keepSubject.trim(),
        custom_base_name: outputBaseName(source?.path ?? '', 'productWorkspace.shared.removeBackgroundFileSuffix'),
        output_dir: folder,
      }),
    })

  return (
    <div role="group" aria-label={label} className="flex items-center gap-2">
      <BackButton onClick={onBack} disabled={creating} />
      <ModelSelect model={model} disabled={creating} />
      {/* The hidden copy of the placeholder sets the field's width, so the
          placeholder shows whole in every language. */}
      <div className="inline-grid min-w-44">
        <span aria-hidden="true" className="invisible col-start-1 row-start-1 whitespace-pre border px-3 py-2 text-sm">
          {t('productWorkspace.canvas.keepSubjectOptional')}
        </span>
        <input
          type="text"
          value={keepSubject}
          disabled={creating}
          placeholder={t('productWorkspace.canvas.keepSubjectOptional')}
          aria-label={t('productWorkspace.canvas.keepSubjectOptional')}
          onChange={(event) => setKeepSubject(event.target.value)}
          className={`${inputClass} col-start-1 row-start-1`}
        />
      </div>
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
