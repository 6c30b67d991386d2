import { useTranslation } from 'react-i18next'
import { CloudToolRow } from './CloudToolRow'
import { type CloudToolProps, OptionSelect, useCloudTool, useFieldChoice } from './cloudToolTask'
import { holds } from './orderedChecks'

export const ANGLE_ADJUST_PRODUCT_TYPE = 'cloud.ecom_image_angle_adjust'

const ANGLE_ADJUST = {
  productType: ANGLE_ADJUST_PRODUCT_TYPE,
  order: 'angleAdjust',
  labelKey: 'productWorkspace.features.angleAdjust',
  fileSuffixKey: 'productWorkspace.shared.angleAdjustFileSuffix',
} as const

export function AngleAdjustTool(props: CloudToolProps) {
  const { t } = useTranslation()
  const tool = useCloudTool(props, ANGLE_ADJUST, props.onBack)
  const angle = useFieldChoice(props.definition, 'angle_preset', { model_key: tool.model.value })

  return (
    <CloudToolRow
      tool={tool}
      onBack={props.onBack}
      params={{ angle_preset: angle.value }}
      checks={{ angle: holds(angle.value.trim() !== '', 'productWorkspace.canvas.selectTargetAngle') }}
    >
      <OptionSelect
        label={t('productWorkspace.canvas.selectTargetAngle')}
        choice={angle}
        disabled={tool.creating}
        emptyText={t('productWorkspace.shared.noDurationOptions')}
      />
    </CloudToolRow>
  )
}
