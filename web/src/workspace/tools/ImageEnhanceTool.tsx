import { CloudToolRow } from './CloudToolRow'
import { type CloudToolProps, useCloudTool } from './cloudToolTask'

export const IMAGE_ENHANCE_PRODUCT_TYPE = 'cloud.product_image_enhance'

const IMAGE_ENHANCE = {
  productType: IMAGE_ENHANCE_PRODUCT_TYPE,
  order: 'imageEnhance',
  labelKey: 'productWorkspace.features.imageEnhance',
  fileSuffixKey: 'productWorkspace.shared.imageEnhanceFileSuffix',
} as const

export function ImageEnhanceTool(props: CloudToolProps) {
  const tool = useCloudTool(props, IMAGE_ENHANCE, props.onBack)
  return <CloudToolRow tool={tool} onBack={props.onBack} checks={{}} />
}
