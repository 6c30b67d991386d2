import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { inputClass } from '../../home/form/styles'
import {
  BackButton,
  ConfirmWithCost,
  OptionSelect,
  outputBaseName,
  toolCost,
  useFieldChoice,
  useToolTask,
  type CloudToolProps,
} from './cloudToolTask'
import {
  creditsCover,
  definitionLoaded,
  inToolOrder,
  modelChosen,
  productFolderSet,
  productReady,
  signedIn,
  sourceSelected,
} from './orderedChecks'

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
        S: sourceSelected(source?.path),
        T: signedIn(session.accessToken, label),
        D: definitionLoaded(definition, label),
        M: modelChosen(model.value, label),
        F: productFolderSet(folder, label),
        R: productReady(REMOVE_BACKGROUND_PRODUCT_TYPE, label),
        P: creditsCover(cost, session.pointsBalance),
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
      <OptionSelect
        label={t('productWorkspace.shared.model')}
        options={model.options}
        value={model.value}
        onChange={model.setValue}
        disabled={creating}
        emptyText={t('productWorkspace.shared.noModelOptions')}
      />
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
