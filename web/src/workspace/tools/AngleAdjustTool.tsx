import { useTranslation } from 'react-i18next'
import {
  BackButton,
  type CloudToolProps,
  ConfirmWithCost,
  ModelSelect,
  OptionSelect,
  outputBaseName,
  sharedToolChecks,
  toolCost,
  useFieldChoice,
  useToolTask,
} from './cloudToolTask'
import { holds, inToolOrder } from './orderedChecks'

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
        ...sharedToolChecks({ source, session, definition, modelKey: model.value, folder, productType: ANGLE_ADJUST_PRODUCT_TYPE, label, cost }),
        angle: holds(angle.value.trim() !== '', 'productWorkspace.canvas.selectTargetAngle'),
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
      <ModelSelect model={model} disabled={creating} />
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
