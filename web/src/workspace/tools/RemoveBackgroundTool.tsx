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
      <input
        type="text"
        value={keepSubject}
        disabled={creating}
        placeholder={t('productWorkspace.canvas.keepSubjectOptional')}
        aria-label={t('productWorkspace.canvas.keepSubjectOptional')}
        onChange={(event) => setKeepSubject(event.target.value)}
        className={`${inputClass} !w-44`}
      />
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
