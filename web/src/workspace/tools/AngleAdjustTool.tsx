import { useTranslation } from 'react-i18next'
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
  holds,
  inToolOrder,
  modelChosen,
  productFolderSet,
  productReady,
  signedIn,
  sourceSelected,
} from './orderedChecks'

export const ANGLE_ADJUST_PRODUCT_TYPE = 'cloud.ecom_image_angle_adjust'

export function AngleAdjustTool({ source, product, session, definition, pointsRules, onTasksCreated, onBack }: CloudToolProps) {
  const { t } = useTranslation()
  const label = t('productWorkspace.features.angleAdjust')
  const model = useFieldChoice(definition, 'model_key', {})
  const angle = useFieldChoice(definition, 'angle_preset', { model_key: model.value })
  const { creating, submit } = useToolTask()
  const cost = toolCost(pointsRules, ANGLE_ADJUST_PRODUCT_TYPE, model.value, { angle_preset: angle.value })
  const folder = product.productDirPath.trim()

  const confirm = () =>
    submit({
      productType: ANGLE_ADJUST_PRODUCT_TYPE,
      label,
      accessToken: session.accessToken,
      frame: source?.frame ?? null,
      onTasksCreated,
      onCreated: onBack,
      checks: inToolOrder('angleAdjust', {
        S: sourceSelected(source?.path),
        T: signedIn(session.accessToken, label),
        D: definitionLoaded(definition, label),
        M: modelChosen(model.value, label),
        angle: holds(angle.value.trim() !== '', 'productWorkspace.canvas.selectTargetAngle'),
        F: productFolderSet(folder, label),
        R: productReady(ANGLE_ADJUST_PRODUCT_TYPE, label),
        P: creditsCover(cost, session.pointsBalance),
      }),
      input: () => ({
        image: source?.path.trim() ?? '',
        model_key: model.value,
        angle_preset: angle.value,
        custom_base_name: outputBaseName(source?.path ?? '', 'productWorkspace.shared.angleAdjustFileSuffix'),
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
      <OptionSelect
        label={t('productWorkspace.canvas.selectTargetAngle')}
        options={angle.options}
        value={angle.value}
        onChange={angle.setValue}
        disabled={creating}
        emptyText={t('productWorkspace.shared.noDurationOptions')}
      />
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
