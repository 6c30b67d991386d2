// Video subject replace: the product is put into an existing video in one
// cloud task, replacing the subject the person names.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { estimatePointsPerTask } from '../../home/form/schema'
import { inputClass } from '../../home/form/styles'
import { setExtraProductImages, setSourceVideo } from '../../shared/commands/composite'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import { useVideoSource } from './shared/VideoSourceField'
import { dialogProductImage, durationFieldRange, rangedDuration } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit, type FeatureSubmission } from './shared/useFeatureSubmit'
import { DialogCancelButton, DialogFrame, EXTRA_IMAGE_LIMIT, REPLACE_NAME_MAX_LENGTH, characterCount, fieldChoice } from './shared/dialogParts'
import { LanguageSelect, ModelSelect, RatioSelect, ReplaceInputs, ResolutionSelect } from './shared/fieldGroups'
import { StartGenerationButton } from './shared/StartGenerationButton'

export const VIDEO_REPLACE_TASK = 'cloud.video_product_replace'

// Everything the submission is made from, as the dialog holds it.
export interface VideoReplaceState {
  accessToken: string | null | undefined
  pointsBalance: number | null | undefined
  definition: ProductDefinition | null | undefined
  pointsRules: ProductPointsRuleRow[]
  productImage: string
  productFolder: string
  video: string
  replacedProduct: string
  supplementPrompt: string
  extraImages: string[]
  modelKey: string
  generationLanguage: string
  resolution: string
  ratio: string
  durationText: string
}

export const videoReplaceDuration = (state: Pick<VideoReplaceState, 'definition' | 'durationText'>) =>
  rangedDuration(state.durationText, durationFieldRange(state.definition))

export function videoReplaceEstimate(state: VideoReplaceState): number {
  return estimatePointsPerTask(state.pointsRules, VIDEO_REPLACE_TASK, state.modelKey, {
    duration: videoReplaceDuration(state),
    resolution: state.resolution,
  })
}

// The button waits for what the task cannot be made without.
export function videoReplaceEnabled(state: VideoReplaceState): boolean {
  return [state.accessToken ?? '', state.productImage, state.productFolder, state.modelKey, state.video, state.replacedProduct].every(
    (text) => text.trim() !== '',
  ) && Boolean(state.definition)
}

export function videoReplaceChecks(state: VideoReplaceState): FeatureCheck[] {
  const name = state.replacedProduct.trim()
  return [
    { kind: 'signedIn', accessToken: state.accessToken, textKey: 'productWorkspace.shared.loginRequiredSubmit' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k64' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingMainImage' },
    { kind: 'input', name: 'video', holds: state.video.trim() !== '', textKey: 'productWorkspace.auto.k106' },
    { kind: 'input', name: 'name', holds: name !== '', textKey: 'productWorkspace.auto.k102' },
    { kind: 'input', name: 'nameLength', holds: characterCount(name) <= REPLACE_NAME_MAX_LENGTH, textKey: 'productWorkspace.shared.replacedProductMaxLen' },
    { kind: 'productFolder', folder: state.productFolder, textKey: 'productWorkspace.shared.invalidProductDir' },
    { kind: 'credits', perTask: videoReplaceEstimate(state), balance: state.pointsBalance, textKey: 'productWorkspace.shared.insufficientPoints' },
    {
      kind: 'readiness',
      productType: VIDEO_REPLACE_TASK,
      cannotVerifyKey: 'productWorkspace.shared.cannotVerifyEnv',
      notReadyKey: 'productWorkspace.auto.k83',
    },
  ]
}

export function videoReplaceInput(state: VideoReplaceState): Record<string, unknown> {
  const input: Record<string, unknown> = {
    reference_image: state.productImage.trim(),
    replaced_product: state.replacedProduct.trim(),
    model_key: state.modelKey,
    generation_language: state.generationLanguage,
    custom_base_name: translate('productWorkspace.features.videoProductReplace'),
    output_dir: state.productFolder.trim(),
    duration: videoReplaceDuration(state),
    generate_audio: true,
  }
  // A local video goes as `image`, a remote one as `video_url`.
  setSourceVideo(input, state.video)
  if (state.ratio.trim() !== '') input.ratio = state.ratio.trim()
  if (state.resolution.trim() !== '') input.resolution = state.resolution.trim()
  setExtraProductImages(input, state.extraImages, EXTRA_IMAGE_LIMIT)
  const supplement = state.supplementPrompt.trim()
  if (supplement !== '') input.supplement_prompt = supplement
  return input
}

export function videoReplaceSubmission(state: VideoReplaceState, getPlaceholderFrame?: FeatureSubmission['getPlaceholderFrame']): FeatureSubmission {
  return {
    productType: VIDEO_REPLACE_TASK,
    accessToken: state.accessToken,
    checks: videoReplaceChecks(state),
    creates: 'task',
    tasks: () => [{ input: videoReplaceInput(state), label: translate('productWorkspace.features.videoProductReplace') }],
    notice: () => translate('productWorkspace.auto.k30'),
    failureKey: 'productWorkspace.shared.taskCreateFailed',
    getPlaceholderFrame,
  }
}

export function VideoProductReplaceDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, definitions, pointsRules } = props
  const { t } = useTranslation()
  const definition = definitions[VIDEO_REPLACE_TASK]
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const productFolder = (product.productDirPath ?? '').trim()

  const [video, setVideo] = useVideoSource(open, product.id, props.initialVideoPath)
  const [replacedProduct, setReplacedProduct] = useState('')
  const [supplementPrompt, setSupplementPrompt] = useState('')
  const [extraImages, setExtraImages] = useState<string[]>([])
  const [modelPick, setModelPick] = useState('')
  const [languagePick, setLanguagePick] = useState('')
  const [resolutionPick, setResolutionPick] = useState('')
  const [ratioPick, setRatioPick] = useState('')
  // Untouched, the field shows its default, also when the definition
  // arrives after the dialog opened.
  const [durationTyped, setDurationTyped] = useState<string | null>(null)
  const range = durationFieldRange(definition)
  const durationText = durationTyped ?? String(range.default)

  useDialogReset(open, product.id, () => {
    setReplacedProduct('')
    setSupplementPrompt('')
    setExtraImages([])
    setModelPick('')
    setLanguagePick('')
    setResolutionPick('')
    setRatioPick('')
    setDurationTyped(null)
  })

  const model = fieldChoice(definition, 'model_key', modelPick)
  const byModel = { model_key: model.value }
  const language = fieldChoice(definition, 'generation_language', languagePick, byModel)
  const resolution = fieldChoice(definition, 'resolution', resolutionPick, byModel)
  const ratio = fieldChoice(definition, 'ratio', ratioPick, byModel)

  const state: VideoReplaceState = {
    accessToken: session.accessToken,
    pointsBalance: session.pointsBalance,
    definition,
    pointsRules,
    productImage,
    productFolder,
    video,
    replacedProduct,
    supplementPrompt,
    extraImages,
    modelKey: model.value,
    generationLanguage: language.value,
    resolution: resolution.value,
    ratio: ratio.value,
    durationText,
  }

  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  return (
    <DialogFrame
      width="compact"
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.videoProductReplaceGeneration')}
      product={product}
      productImage={productImage}
      closeLabel={t('productWorkspace.shared.cancel')}
      footer={
        <>
          <DialogCancelButton />
          <StartGenerationButton estimate={videoReplaceEstimate(state)} submitting={submitting} enabled={videoReplaceEnabled(state)} onClick={() => void submit(videoReplaceSubmission(state, props.getPlaceholderFrame))} />
        </>
      }
    >
      <ReplaceInputs
        video={{ value: video, onChange: setVideo }}
        accessToken={session.accessToken}
        product={product}
        name={{ label: t('productWorkspace.auto.k82'), placeholder: t('productWorkspace.shared.replacedProductPlaceholder'), value: replacedProduct, onChange: setReplacedProduct }}
        supplement={{ placeholder: t('productWorkspace.shared.replaceSupplementPlaceholder'), value: supplementPrompt, onChange: setSupplementPrompt }}
        extraImages={{ title: t('productWorkspace.auto.k73'), overLimitText: translate('productWorkspace.shared.extraImagesMax', { max: EXTRA_IMAGE_LIMIT }), paths: extraImages, onChange: setExtraImages }}
        disabled={submitting}
      />
      <div className="grid grid-cols-2 gap-3">
        <ModelSelect {...model} onChange={setModelPick} />
        <LanguageSelect label={t('productWorkspace.shared.generationLanguage')} {...language} onChange={setLanguagePick} />
        <ResolutionSelect {...resolution} onChange={setResolutionPick} />
        <RatioSelect {...ratio} onChange={setRatioPick} />
        <label className="flex flex-col gap-1 text-sm">
          <span className="text-[var(--muted)]">{t('productWorkspace.shared.outputDuration')}</span>
          <input
            type="number"
            min={range.min}
            max={range.max}
            step={range.step}
            value={durationText}
            disabled={submitting}
            aria-label={t('productWorkspace.shared.outputDurationAria', { min: range.min, max: range.max })}
            onChange={(event) => setDurationTyped(event.target.value)}
            className={inputClass}
          />
        </label>
      </div>
    </DialogFrame>
  )
}
