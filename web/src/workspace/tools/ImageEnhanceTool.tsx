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
  inToolOrder,
  modelChosen,
  productFolderSet,
  productReady,
  signedIn,
  sourceSelected,
} from './orderedChecks'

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
        S: sourceSelected(source?.path),
        T: signedIn(session.accessToken, label),
        D: definitionLoaded(definition, label),
        M: modelChosen(model.value, label),
        F: productFolderSet(folder, label),
        R: productReady(IMAGE_ENHANCE_PRODUCT_TYPE, label),
        P: creditsCover(cost, session.pointsBalance),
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
      <OptionSelect
        label={t('productWorkspace.shared.model')}
        options={model.options}
        value={model.value}
        onChange={model.setValue}
        disabled={creating}
        emptyText={t('productWorkspace.shared.noModelOptions')}
      />
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
