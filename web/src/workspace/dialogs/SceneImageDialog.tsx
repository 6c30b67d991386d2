// Puts the product into a picture from the scene library (or an uploaded
// one): one cloud task, named after the product image.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { stemOf } from '../../home/form/pathParts'
import { estimatePointsPerTask } from '../../home/form/schema'
import { generateProductScenePrompt } from '../../shared/commands/analysis'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import { DialogFrame, textareaClass, useModelAndRatio } from './shared/dialogParts'
import { ModelSelect, PromptBox, RatioSelect } from './shared/fieldGroups'
import { LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { dialogProductImage } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit } from './shared/useFeatureSubmit'
import { usePictureExtraPrompt } from './shared/usePromptRequest'

export const SCENE_IMAGE_PRODUCT_TYPE = 'cloud.product_scene_image'

const present = (text: string | null | undefined) => (text ?? '').trim() !== ''

export interface SceneImageCheckState {
  token: string
  definition: unknown
  productImage: string
  folder: string
  scenePath: string
  estimate: number
  balance: number | null | undefined
}

// The conditions in the order they are checked; the readiness query comes
// last, after the credits.
export function sceneImageChecks(state: SceneImageCheckState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.shared.loginRequiredScene' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k61' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingBaseImage' },
    { kind: 'productFolder', folder: state.folder, textKey: 'productWorkspace.auto.k39' },
    { kind: 'input', name: 'scene', holds: state.scenePath.trim() !== '', textKey: 'productWorkspace.shared.selectScene' },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
    { kind: 'readiness', productType: SCENE_IMAGE_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.auto.k46', notReadyKey: 'productWorkspace.auto.k25' },
  ]
}

export function SceneImageDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules } = props
  const { t } = useTranslation()
  const definition = props.definitions[SCENE_IMAGE_PRODUCT_TYPE]
  const token = session.accessToken?.trim() ?? ''
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const folder = (product.productDirPath ?? '').trim()
  const fields = useModelAndRatio(definition)
  const [scene, setScene] = useState<LibraryPicture | null>(null)
  const { extraPrompt, setExtraPrompt, prompting, generate } = usePictureExtraPrompt(open, product.id)
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  useDialogReset(open, product.id, () => {
    fields.reset()
    setScene(null)
  })

  const scenePath = scene?.path.trim() ?? ''
  const estimate = estimatePointsPerTask(pointsRules, SCENE_IMAGE_PRODUCT_TYPE, fields.model, {})

  const generatePrompt = () =>
    generate({ token, productImage, picturePath: scenePath, missingPictureKey: 'productWorkspace.auto.k97', successKey: 'productWorkspace.shared.scenePromptGenerated', ask: () => generateProductScenePrompt(token, productImage, scenePath) })

  const checks = sceneImageChecks({ token, definition, productImage, folder, scenePath, estimate, balance: session.pointsBalance })

  const start = () =>
    submit({
      productType: SCENE_IMAGE_PRODUCT_TYPE,
      accessToken: token,
      checks,
      creates: 'task',
      tasks: () => [
        {
          input: {
            image: productImage,
            scene_image: scenePath,
            model_key: fields.model,
            image_ratio: fields.ratio,
            extra_prompt: extraPrompt.trim(),
            custom_base_name: `${stemOf(productImage)}${translate('productWorkspace.shared.sceneImageSuffix')}`,
            output_dir: folder,
          },
          label: translate('productWorkspace.features.sceneImageShort'),
        },
      ],
      notice: () => translate('productWorkspace.shared.sceneTasksCreated'),
      failureKey: 'productWorkspace.auto.k11',
    })

  const enabled = token !== '' && definition !== null && productImage !== '' && folder !== '' && present(fields.model) && scenePath !== '' && present(fields.ratio)

  return (
    <DialogFrame
      width="narrow"
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.sceneImageGeneration')}
      product={product}
      productImage={productImage}
      footer={<StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={() => void start()} />}
    >
      <LibraryPicturePicker library="scene" label={t('productWorkspace.shared.sceneSelect')} required value={scene} onChange={setScene} />
      <div className="grid grid-cols-2 gap-3">
        <ModelSelect options={fields.modelOptions} value={fields.model} onChange={fields.setModel} />
        <RatioSelect options={fields.ratioOptions} value={fields.ratio} onChange={fields.setRatio} />
      </div>
      <PromptBox
        ownColumn
        id={`scene-extra-prompt-${product.id}`}
        label={t('productWorkspace.shared.extraPrompt')}
        labelClassName="font-medium"
        rows={5}
        textareaClassName={textareaClass}
        placeholder={t('productWorkspace.shared.scenePromptPlaceholder')}
        value={extraPrompt}
        onChange={setExtraPrompt}
        generate={{ icon: 'sparklesThenSpinner', running: prompting, disabled: prompting || token === '' || productImage === '' || scenePath === '', onClick: generatePrompt }}
      />
    </DialogFrame>
  )
}
