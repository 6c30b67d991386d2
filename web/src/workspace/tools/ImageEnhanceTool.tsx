import { useTranslation } from 'react-i18next'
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

export const IMAGE_ENHANCE_PRODUCT_TYPE = 'cloud.product_image_enhance'

export function ImageEnhanceTool({ source, product, session, definition, pointsRules, onTasksCreated, onBack }: CloudToolProps) {
  const { t } = useTranslation()
  const label = t('productWorkspace.features.imageEnhance')
  const model = useFieldChoice(definition, 'model_key', {})
  const { creating, submit } = useToolTask()
  const cost = toolCost(pointsRules, IMAGE_ENHANCE_PRODUCT_TYPE, model.value)
  const folder = product.productDirPath.trim()

  const confirm = () =>
    submit({
      productType: IMAGE_ENHANCE_PRODUCT_TYPE,
      label,
      accessToken: session.accessToken,
      frame: source?.frame ?? null,
      onTasksCreated,
      onCreated: onBack,
      checks: inToolOrder('imageEnhance', {
        ...sharedToolChecks({ source, session, definition, modelKey: model.value, folder, productType: IMAGE_ENHANCE_PRODUCT_TYPE, label, cost }),
      }),
      input: () => ({
        image: source?.path.trim() ?? '',
        model_key: model.value,
        custom_base_name: outputBaseName(source?.path ?? '', 'productWorkspace.shared.imageEnhanceFileSuffix'),
        output_dir: folder,
      }),
    })

  return (
    <div role="group" aria-label={label} className="flex items-center gap-2">
      <BackButton onClick={onBack} disabled={creating} />
      <ModelSelect model={model} disabled={creating} />
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
