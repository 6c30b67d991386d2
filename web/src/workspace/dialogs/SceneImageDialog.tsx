// Puts the product into a picture from the scene library (or an uploaded
// one): one cloud task, named after the product image.
import { Loader2, Sparkles } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { stemOf } from '../../home/form/pathParts'
import { estimatePointsPerTask } from '../../home/form/schema'
import { buttonClass } from '../../home/form/styles'
import { generateProductScenePrompt } from '../../shared/commands/analysis'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import { ChoiceField, DialogFrame, textareaClass, useModelAndRatio } from './shared/dialogParts'
import { LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { dialogProductImage } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { useDialogOpening, useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit } from './shared/useFeatureSubmit'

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
  const [extraPrompt, setExtraPrompt] = useState('')
  const [prompting, setPrompting] = useState(false)
  const opening = useDialogOpening(open, product.id)
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  useDialogReset(open, product.id, () => {
    fields.reset()
    setScene(null)
    setExtraPrompt('')
    setPrompting(false)
  })

  const scenePath = scene?.path.trim() ?? ''
  const estimate = estimatePointsPerTask(pointsRules, SCENE_IMAGE_PRODUCT_TYPE, fields.model, {})

  const generatePrompt = async () => {
    if (prompting) return
    if (token === '') return void toast.error(translate('productWorkspace.shared.loginRequiredPrompt'))
    if (productImage === '') return void toast.error(translate('productWorkspace.shared.missingBaseImage'))
    if (scenePath === '') return void toast.error(translate('productWorkspace.auto.k97'))
    const taken = opening.take()
    setPrompting(true)
    try {
      const answer = await generateProductScenePrompt(token, productImage, scenePath)
      if (!opening.isCurrent(taken)) return
      const prompt = (answer?.prompt ?? '').trim()
      if (prompt === '') return void toast.error(translate('productWorkspace.shared.invalidPrompt'))
      setExtraPrompt(prompt)
      toast.success(translate('productWorkspace.shared.scenePromptGenerated'))
    } catch (failure) {
      if (opening.isCurrent(taken)) toast.error(mapNativeError(failure, translate('productWorkspace.shared.promptGenFailed')))
    } finally {
      if (opening.isCurrent(taken)) setPrompting(false)
    }
  }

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
        <ChoiceField
          label={t('productWorkspace.shared.model')}
          options={fields.modelOptions}
          value={fields.model}
          emptyText={t('productWorkspace.shared.noModelOptions')}
          onChange={fields.setModel}
        />
        <ChoiceField
          label={t('productWorkspace.shared.ratio')}
          options={fields.ratioOptions}
          value={fields.ratio}
          emptyText={t('productWorkspace.shared.noRatioOptions')}
          onChange={fields.setRatio}
        />
      </div>
      <div className="flex flex-col gap-1.5">
        <div className="flex items-center justify-between gap-2">
          <label htmlFor={`scene-extra-prompt-${product.id}`} className="font-medium">
            {t('productWorkspace.shared.extraPrompt')}
          </label>
          <button
            type="button"
            className={buttonClass}
            disabled={prompting || token === '' || productImage === '' || scenePath === ''}
            onClick={() => void generatePrompt()}
          >
            {prompting ? <Loader2 className="animate-spin" size={14} aria-hidden="true" /> : <Sparkles size={14} aria-hidden="true" />}
            {prompting ? t('productWorkspace.shared.generating') : t('productWorkspace.shared.generatePrompt')}
          </button>
        </div>
        <textarea
          id={`scene-extra-prompt-${product.id}`}
          rows={5}
          className={textareaClass}
          placeholder={t('productWorkspace.shared.scenePromptPlaceholder')}
          value={extraPrompt}
          onChange={(event) => setExtraPrompt(event.target.value)}
        />
      </div>
    </DialogFrame>
  )
}
