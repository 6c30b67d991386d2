// The spoken commerce video: a presenter, described by gender, skin tone,
// age and ethnicity, talks about the product; the cloud can write the extra
// prompt from the product and the presenter. One cloud task makes the
// video, its card standing over the picture the dialog was opened from.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { inputClass } from '../../home/form/styles'
import { estimatePointsPerTask, fieldDefaultValue, type FieldOption } from '../../home/form/schema'
import { generateSpokenCommerceVideoPrompt } from '../../shared/commands/analysis'
import { setExtraProductImages } from '../../shared/commands/composite'
import type { ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import {
  SPOKEN_VIDEO_FALLBACK_SECONDS,
  dialogProductImage,
  durationFieldDefault,
  videoTaskDuration,
} from './shared/featureDialogRules'
import { StartGenerationButton } from './shared/StartGenerationButton'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { usePromptRequest } from './shared/usePromptRequest'
import { useFeatureSubmit } from './shared/useFeatureSubmit'
import { ChoiceField, DialogFrame, ExtraImagesField, type FieldChoice, fieldChoice, optionLabel } from './shared/dialogParts'
import { GeneratePromptButton, LanguageSelect, ModelSelect, RatioSelect } from './shared/fieldGroups'

export const SPOKEN_VIDEO_PRODUCT_TYPE = 'cloud.spoken_commerce_video'
export const SPOKEN_EXTRA_IMAGE_LIMIT = 3

export const PRESENTER_FIELDS = [
  { key: 'model_gender', labelKey: 'productWorkspace.shared.hostGender' },
  { key: 'model_skin_tone', labelKey: 'productWorkspace.shared.hostSkinTone' },
  { key: 'model_age_stage', labelKey: 'productWorkspace.shared.hostAgeStage' },
  { key: 'model_race', labelKey: 'productWorkspace.shared.hostRace' },
] as const

type PresenterKey = (typeof PRESENTER_FIELDS)[number]['key']

// How the prompt request names a presenter value: its option's label, else
// the value itself, else "(unspecified)".
export function presenterLabel(options: readonly FieldOption[], value: string): string {
  const label = optionLabel(options, value.trim()).trim()
  return label !== '' ? label : translate('productWorkspace.shared.unspecified')
}

// A presenter field that offers no options still holds its default, so a
// description the catalog sets without a list is not lost.
function presenterChoice(definition: ProductDefinition | null | undefined, key: PresenterKey, chosen: string | undefined, values: Record<string, unknown>): FieldChoice {
  const choice = fieldChoice(definition, key, chosen, values)
  if (choice.options.length > 0 || choice.field === undefined) return choice
  return { ...choice, value: (fieldDefaultValue(choice.field, values) ?? '').trim() }
}

export interface SpokenCheckState {
  token: string
  definition: unknown
  productImage: string
  productFolder: string
  estimate: number
  balance: number | null | undefined
}

// What must hold before the video task is created, in this order.
export function spokenCommerceChecks(state: SpokenCheckState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.shared.loginRequiredSubmit' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k60' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingMainImage' },
    { kind: 'productFolder', folder: state.productFolder, textKey: 'productWorkspace.shared.invalidProductDir' },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
    { kind: 'readiness', productType: SPOKEN_VIDEO_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.shared.cannotVerifyEnv', notReadyKey: 'productWorkspace.auto.k18' },
  ]
}

type Choices = Partial<Record<'model_key' | 'duration' | 'generation_language' | 'resolution' | 'ratio' | PresenterKey, string>>

export function SpokenCommerceVideoDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules, onTasksCreated, getPlaceholderFrame } = props
  const { t } = useTranslation()
  const definition = props.definitions[SPOKEN_VIDEO_PRODUCT_TYPE]
  const token = (session?.accessToken ?? '').trim()
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const productFolder = (product.productDirPath ?? '').trim()

  const [extraImages, setExtraImages] = useState<string[]>([])
  const [choices, setChoices] = useState<Choices>({})
  const [extraPrompt, setExtraPrompt] = useState('')
  const scriptRequest = usePromptRequest(open, product.id)
  const writing = scriptRequest.running
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated })

  useDialogReset(open, product.id, () => {
    setExtraImages([])
    setChoices({})
    setExtraPrompt('')
  })

  const model = fieldChoice(definition, 'model_key', choices.model_key)
  const byModel = { model_key: model.value }
  const duration = fieldChoice(definition, 'duration', choices.duration, byModel)
  const language = fieldChoice(definition, 'generation_language', choices.generation_language, byModel)
  const resolution = fieldChoice(definition, 'resolution', choices.resolution, byModel)
  const ratio = fieldChoice(definition, 'ratio', choices.ratio, byModel)
  const presenters = PRESENTER_FIELDS.map((entry) => ({ ...entry, choice: presenterChoice(definition, entry.key, choices[entry.key], byModel) }))
  const presenterValue = (key: PresenterKey) => presenters.find((entry) => entry.key === key)?.choice.value ?? ''
  const seconds = videoTaskDuration(duration.value, model.value, durationFieldDefault(definition, SPOKEN_VIDEO_FALLBACK_SECONDS))
  const estimate = estimatePointsPerTask(pointsRules, SPOKEN_VIDEO_PRODUCT_TYPE, model.value, { duration: duration.value, resolution: resolution.value })

  const choose = (key: keyof Choices) => (value: string) => setChoices((current) => ({ ...current, [key]: value }))

  const writePrompt = () => {
    if (scriptRequest.isRunning()) return
    if (token === '') return void toast.error(translate('productWorkspace.shared.loginRequiredPrompt'))
    if (productImage === '') return void toast.error(translate('productWorkspace.shared.missingMainImage'))
    if (definition === null) return void toast.error(translate('productWorkspace.auto.k60'))
    const label = (key: PresenterKey) => {
      const entry = presenters.find((presenter) => presenter.key === key)
      return presenterLabel(entry?.choice.options ?? [], entry?.choice.value ?? '')
    }
    void scriptRequest.run({
      ask: () =>
        generateSpokenCommerceVideoPrompt({
          accessToken: token,
          baseImagePath: productImage,
          extraProductImagePaths: extraImages,
          productName: product.name ?? '',
          sellingPoints: product.sellingPoints ?? '',
          generationLanguage: language.value,
          durationSeconds: seconds,
          resolution: resolution.value,
          ratio: ratio.value,
          hostGenderLabel: label('model_gender'),
          hostSkinLabel: label('model_skin_tone'),
          hostAgeLabel: label('model_age_stage'),
          hostRaceLabel: label('model_race'),
        }),
      onAnswer: (answer) => {
        const written = (answer?.prompt ?? '').trim()
        if (written === '') {
          toast.error(translate('productWorkspace.shared.invalidPrompt'))
          return
        }
        setExtraPrompt(written)
        toast.success(translate('productWorkspace.shared.spokenPromptGenerated'))
      },
      failureText: translate('productWorkspace.shared.promptGenFailed'),
    })
  }

  const start = () => {
    const input = (): Record<string, unknown> => {
      const built: Record<string, unknown> = {
        image: productImage,
        model_key: model.value,
        model_gender: presenterValue('model_gender'),
        model_skin_tone: presenterValue('model_skin_tone'),
        model_age_stage: presenterValue('model_age_stage'),
        model_race: presenterValue('model_race'),
        product_name: product.name ?? '',
        selling_points: product.sellingPoints ?? '',
        generation_language: language.value,
        resolution: resolution.value,
        ratio: ratio.value,
        duration: seconds,
        output_dir: productFolder,
        custom_base_name: translate('productWorkspace.features.spokenCommerceVideo'),
      }
      setExtraProductImages(built, extraImages, SPOKEN_EXTRA_IMAGE_LIMIT)
      if (extraPrompt.trim() !== '') built.extra_prompt = extraPrompt.trim()
      return built
    }
    void submit({
      productType: SPOKEN_VIDEO_PRODUCT_TYPE,
      accessToken: token,
      checks: spokenCommerceChecks({ token, definition, productImage, productFolder, estimate, balance: session?.pointsBalance }),
      creates: 'task',
      tasks: () => [{ input: input(), label: translate('productWorkspace.features.spokenCommerceVideo') }],
      notice: () => translate('productWorkspace.auto.k28'),
      failureKey: 'productWorkspace.shared.taskCreateFailed',
      getPlaceholderFrame,
    })
  }

  const enabled =
    token !== '' &&
    definition !== null &&
    productImage !== '' &&
    model.value !== '' &&
    presenters.every((entry) => entry.choice.value.trim() !== '') &&
    productFolder !== ''

  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.spokenCommerceGeneration')}
      productImage={productImage}
      product={product}
      footer={<StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={start} />}
    >
      <div className="flex flex-col gap-4">
        <ExtraImagesField
          title={t('productWorkspace.shared.extraProductImages')}
          paths={extraImages}
          limit={SPOKEN_EXTRA_IMAGE_LIMIT}
          addLabel={t('productWorkspace.shared.addDetailImage')}
          overLimitText={translate('productWorkspace.shared.extraImagesMax', { max: SPOKEN_EXTRA_IMAGE_LIMIT })}
          onChange={setExtraImages}
          accessToken={token}
          product={product}
          hint={t('productWorkspace.shared.extraImagesMax', { max: SPOKEN_EXTRA_IMAGE_LIMIT })}
        />
        <div className="grid grid-cols-2 gap-3 md:grid-cols-3">
          <ModelSelect label={t('productWorkspace.shared.videoModel')} options={model.options} value={model.value} native onChange={choose('model_key')} />
          <ChoiceField label={t('productWorkspace.shared.videoDuration')} options={duration.options} value={duration.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose('duration')} />
          {presenters.map((entry) => (
            <ChoiceField key={entry.key} label={t(entry.labelKey)} options={entry.choice.options} value={entry.choice.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose(entry.key)} />
          ))}
          <LanguageSelect label={t('productWorkspace.shared.videoLanguage')} options={language.options} value={language.value} native onChange={choose('generation_language')} />
          <ChoiceField label={t('productWorkspace.shared.videoResolution')} options={resolution.options} value={resolution.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose('resolution')} />
          <RatioSelect options={ratio.options} value={ratio.value} native onChange={choose('ratio')} />
        </div>
        <div className="flex flex-col gap-2">
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{t('productWorkspace.shared.extraPrompt')}</span>
            <textarea
              value={extraPrompt}
              rows={6}
              placeholder={t('productWorkspace.shared.spokenPromptPlaceholder')}
              onChange={(event) => setExtraPrompt(event.target.value)}
              className={`${inputClass} resize-y`}
            />
          </label>
          <GeneratePromptButton
            icon="sparklesThenSpinner"
            alignClassName="self-start"
            ariaLabel={t('productWorkspace.shared.spokenPromptAria')}
            running={writing}
            disabled={writing}
            onClick={writePrompt}
          />
        </div>
      </div>
    </DialogFrame>
  )
}
