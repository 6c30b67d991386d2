// Puts the product into a picture from the scene library (or an uploaded
// one): one cloud task, named after the product image.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { stemOf } from '../../home/form/pathParts'
import { generateProductScenePrompt } from '../../shared/commands/analysis'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import { LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { PictureDialogFrame, pictureTaskChecks, present, usePictureDialog, type PictureCheckBase } from './shared/pictureDialog'
import type { FeatureCheck } from './shared/submission'

export const SCENE_IMAGE_PRODUCT_TYPE = 'cloud.product_scene_image'

export type SceneImageCheckState = PictureCheckBase & { scenePath: string }

export const sceneImageChecks = (state: SceneImageCheckState): FeatureCheck[] =>
  pictureTaskChecks(
    {
      productType: SCENE_IMAGE_PRODUCT_TYPE,
      signedInKey: 'productWorkspace.shared.loginRequiredScene',
      definitionKey: 'productWorkspace.auto.k61',
      folderKey: 'productWorkspace.auto.k39',
      pictureName: 'scene',
      pictureKey: 'productWorkspace.shared.selectScene',
      cannotVerifyKey: 'productWorkspace.auto.k46',
      notReadyKey: 'productWorkspace.auto.k25',
    },
    { ...state, picturePath: state.scenePath },
  )

export function SceneImageDialog(props: FeatureDialogProps) {
  const { t } = useTranslation()
  const [scene, setScene] = useState<LibraryPicture | null>(null)
  const dialog = usePictureDialog(props, SCENE_IMAGE_PRODUCT_TYPE, () => setScene(null))
  const { token, productImage, folder, fields, extra } = dialog

  const scenePath = scene?.path.trim() ?? ''

  const generatePrompt = () =>
    extra.generate({ token, productImage, picturePath: scenePath, missingPictureKey: 'productWorkspace.auto.k97', successKey: 'productWorkspace.shared.scenePromptGenerated', ask: () => generateProductScenePrompt(token, productImage, scenePath) })

  const start = () =>
    dialog.start({
      checks: sceneImageChecks({ ...dialog.checkBase, scenePath }),
      input: () => ({
        image: productImage,
        scene_image: scenePath,
        model_key: fields.model,
        image_ratio: fields.ratio,
        extra_prompt: extra.extraPrompt.trim(),
        custom_base_name: `${stemOf(productImage)}${translate('productWorkspace.shared.sceneImageSuffix')}`,
        output_dir: folder,
      }),
      labelKey: 'productWorkspace.features.sceneImageShort',
      noticeKey: 'productWorkspace.shared.sceneTasksCreated',
      failureKey: 'productWorkspace.auto.k11',
    })

  const enabled = dialog.basicsThere && present(fields.model) && scenePath !== '' && present(fields.ratio)

  return (
    <PictureDialogFrame
      props={props}
      dialog={dialog}
      title={t('productWorkspace.shared.sceneImageGeneration')}
      enabled={enabled}
      onStart={() => void start()}
      promptId="scene-extra-prompt"
      promptPlaceholder={t('productWorkspace.shared.scenePromptPlaceholder')}
      promptDisabled={token === '' || productImage === '' || scenePath === ''}
      onGeneratePrompt={generatePrompt}
    >
      <LibraryPicturePicker library="scene" label={t('productWorkspace.shared.sceneSelect')} required value={scene} onChange={setScene} />
    </PictureDialogFrame>
  )
}
