// Shows the product with a model from the model library (or an uploaded
// picture), before an optional background: one cloud task, named after the
// product image.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { stemOf } from '../../home/form/pathParts'
import { chosenPaths } from '../../home/form/fileRules'
import { AddPictureButton, ChosenPicture } from '../../home/form/PictureTile'
import { openDialog } from '../../shared/commands/shell'
import { validateTaskFiles } from '../../shared/commands/tasks'
import { generateEcomModelDisplayPrompt } from '../../shared/commands/analysis'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import { LIBRARY_PICTURE_EXTENSIONS, LIBRARY_PICTURE_MAX_BYTES, LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { PictureDialogFrame, pictureTaskChecks, present, usePictureDialog, type PictureCheckBase } from './shared/pictureDialog'
import type { FeatureCheck } from './shared/submission'

export const MODEL_DISPLAY_PRODUCT_TYPE = 'cloud.ecom_model_display_image'

export type ModelDisplayCheckState = PictureCheckBase & { modelPath: string }

export const modelDisplayChecks = (state: ModelDisplayCheckState): FeatureCheck[] =>
  pictureTaskChecks(
    {
      productType: MODEL_DISPLAY_PRODUCT_TYPE,
      signedInKey: 'productWorkspace.auto.k95',
      definitionKey: 'productWorkspace.auto.k62',
      folderKey: 'productWorkspace.auto.k40',
      pictureName: 'model picture',
      pictureKey: 'productWorkspace.shared.selectModelRef',
      cannotVerifyKey: 'productWorkspace.auto.k48',
      notReadyKey: 'productWorkspace.auto.k71',
    },
    { ...state, picturePath: state.modelPath },
  )

export interface ModelDisplayInputRequest {
  productImage: string
  modelPath: string
  modelKey: string
  ratio: string
  extraPrompt: string
  folder: string
  background: string
}

// The background goes as one text, not a list, and only when one was chosen.
export function modelDisplayInput(request: ModelDisplayInputRequest): Record<string, unknown> {
  const input: Record<string, unknown> = {
    image: request.productImage,
    reference_image: request.modelPath,
    model_key: request.modelKey,
    image_ratio: request.ratio,
    extra_prompt: request.extraPrompt.trim(),
    custom_base_name: `${stemOf(request.productImage)}${translate('productWorkspace.shared.modelDisplayFileSuffix')}`,
    output_dir: request.folder,
  }
  const background = request.background.trim()
  if (background !== '') input.extra_product_images = background
  return input
}

// The optional background: an upload only, held to the picture formats and
// 10 MiB; a refused file leaves the earlier one.
function BackgroundField({ path, onChange }: { path: string; onChange: (path: string) => void }) {
  const { t } = useTranslation()
  const pick = async () => {
    let chosen: string[]
    try {
      chosen = chosenPaths(
        await openDialog({
          multiple: false,
          title: translate('productWorkspace.auto.k111'),
          filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions: [...LIBRARY_PICTURE_EXTENSIONS] }],
        }),
      )
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('productWorkspace.auto.k112')))
      return
    }
    if (chosen.length === 0) return
    let accepted: string
    try {
      const entries = await validateTaskFiles(chosen.slice(0, 1), [...LIBRARY_PICTURE_EXTENSIONS], LIBRARY_PICTURE_MAX_BYTES)
      accepted = Array.isArray(entries) ? (entries[0]?.path ?? '').trim() : ''
    } catch {
      accepted = ''
    }
    if (accepted === '') return void toast.warning(translate('productWorkspace.shared.sceneBgLimit'))
    onChange(accepted)
  }
  return (
    <div className="flex flex-col gap-1.5">
      <span className="font-medium">{t('productWorkspace.shared.displayBackground')}</span>
      {path !== '' ? (
        <ChosenPicture
          path={path}
          alt={t('productWorkspace.shared.backgroundAlt')}
          size="size-20"
          removeLabel={t('productWorkspace.auto.k77')}
          onRemove={() => onChange('')}
        />
      ) : (
        <AddPictureButton label={t('productWorkspace.auto.k111')} size="size-20" iconSize={20} onPick={() => void pick()} />
      )}
    </div>
  )
}

export function ModelDisplayDialog(props: FeatureDialogProps) {
  const { t } = useTranslation()
  const [model, setModel] = useState<LibraryPicture | null>(null)
  const [background, setBackground] = useState('')
  const dialog = usePictureDialog(props, MODEL_DISPLAY_PRODUCT_TYPE, () => {
    setModel(null)
    setBackground('')
  })
  const { token, productImage, folder, fields, extra } = dialog
  const { product } = props

  const modelPath = model?.path.trim() ?? ''

  const generatePrompt = () =>
    extra.generate({
      token,
      productImage,
      picturePath: modelPath,
      missingPictureKey: 'productWorkspace.shared.selectModelRef',
      successKey: 'productWorkspace.shared.modelPromptGenerated',
      ask: () =>
        generateEcomModelDisplayPrompt({
          accessToken: token,
          baseImagePath: productImage,
          referenceImagePath: modelPath,
          sceneImagePath: background === '' ? null : background,
          productName: product.name ?? '',
          sellingPoints: product.sellingPoints ?? '',
        }),
    })

  const start = () =>
    dialog.start({
      checks: modelDisplayChecks({ ...dialog.checkBase, modelPath }),
      input: () =>
        modelDisplayInput({
          productImage,
          modelPath,
          modelKey: fields.model,
          ratio: fields.ratio,
          extraPrompt: extra.extraPrompt,
          folder,
          background,
        }),
      labelKey: 'productWorkspace.features.modelDisplayShort',
      noticeKey: 'productWorkspace.auto.k29',
      failureKey: 'productWorkspace.auto.k12',
    })

  const enabled = dialog.basicsThere && modelPath !== '' && present(fields.model)

  return (
    <PictureDialogFrame
      props={props}
      dialog={dialog}
      title={t('productWorkspace.shared.modelDisplayGeneration')}
      enabled={enabled}
      onStart={() => void start()}
      promptId="model-extra-prompt"
      promptPlaceholder={t('productWorkspace.shared.modelPromptPlaceholder')}
      promptDisabled={false}
      onGeneratePrompt={generatePrompt}
    >
      <LibraryPicturePicker library="model" label={t('productWorkspace.shared.modelSelect')} required value={model} onChange={setModel} />
      <p className="text-xs text-amber-600">{t('productWorkspace.shared.noPublicFigures')}</p>
      <BackgroundField path={background} onChange={setBackground} />
    </PictureDialogFrame>
  )
}
