// The main product video: the shots the person ticks, in ticking order, an
// optional first frame and extra pictures, and a script the cloud writes
// from them; one cloud task makes the video, its card standing over the
// picture the dialog was opened from.
import { X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { focusRing, hintClass, inputClass } from '../../home/form/styles'
import { estimatePointsPerTask, type FieldOption } from '../../home/form/schema'
import { generateMainProductVideoScript } from '../../shared/commands/analysis'
import { versionedFileAddress } from '../../shared/commands/bridge'
import { setExtraProductImages, setFirstFrame } from '../../shared/commands/composite'
import { resolveIncrementalFilePath } from '../../shared/commands/files'
import { translate } from '../../shared/i18n'
import { snapshotFileName } from '../../shared/workspaceSnapshot/document'
import type { FeatureDialogProps } from '../featureDialogs'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import {
  MAIN_VIDEO_FALLBACK_SECONDS,
  capExtraImages,
  dialogProductImage,
  mainVideoExtraLimit,
  videoTaskDuration,
} from './shared/featureDialogRules'
import { StartGenerationButton } from './shared/StartGenerationButton'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { usePromptRequest } from './shared/usePromptRequest'
import { useFeatureSubmit } from './shared/useFeatureSubmit'
import { useTypeOptions } from './shared/useTypeOptions'
import { ChoiceField, DialogFrame, ExtraImagesField, TypeOptionList, fieldChoice, productVersionOf } from './shared/dialogParts'
import { GeneratePromptButton, LanguageSelect, ModelSelect, RatioSelect } from './shared/fieldGroups'

export const MAIN_VIDEO_PRODUCT_TYPE = 'cloud.product_image_video'

const SUBTITLE_CHOICES = (): FieldOption[] => [
  { value: 'true', label: translate('productWorkspace.shared.withSubtitles') },
  { value: 'false', label: translate('productWorkspace.shared.withoutSubtitles') },
]

// The script request's switches: on for "true" or "1".
export const switchedOn = (value: string) => ['true', '1'].includes(value.trim().toLowerCase())

// Ticking appends, unticking removes: the order sent is the ticking order.
export function toggleShot(selected: readonly string[], value: string): string[] {
  return selected.includes(value) ? selected.filter((shot) => shot !== value) : [...selected, value]
}

const stemOf = (name: string) => {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

// The wanted output: the product folder, its own separator, the product
// image's name and the feature's suffix.
export function mainVideoDesiredPath(productFolder: string, productImagePath: string): string {
  const folder = productFolder.trim().replace(/[\\/]+$/, '')
  const separator = folder.includes('\\') ? '\\' : '/'
  const stem = stemOf(snapshotFileName(productImagePath.trim())).trim()
  const base = stem !== '' ? stem : translate('productWorkspace.auto.k23')
  return `${folder}${separator}${base}${translate('productWorkspace.shared.mainProductVideoFileSuffix')}.mp4`
}

export interface MainVideoCheckState {
  token: string
  definition: unknown
  productImage: string
  productFolder: string
  shotCount: number
  script: string
  estimate: number
  balance: number | null | undefined
  // The free output name's stem, handed over once the name is assigned.
  onBaseName: (baseName: string) => void
}

// What must hold before the video task is created, in this order.
export function mainVideoChecks(state: MainVideoCheckState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.auto.k93' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k56' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingBaseImage' },
    { kind: 'productFolder', folder: state.productFolder, textKey: 'productWorkspace.auto.k38' },
    { kind: 'input', name: 'shots', holds: state.shotCount > 0, textKey: 'productWorkspace.shared.selectAtLeastOneShot' },
    { kind: 'input', name: 'script', holds: state.script.trim() !== '', textKey: 'productWorkspace.auto.k99' },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
    { kind: 'readiness', productType: MAIN_VIDEO_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.auto.k43', notReadyKey: 'productWorkspace.auto.k6' },
    // The name is asked for last, so no free name is looked up for a
    // submission something else refuses. Whatever goes wrong with it, the
    // person is told that no output name could be assigned.
    {
      kind: 'probe',
      fallbackKey: 'productWorkspace.auto.k42',
      run: async () => {
        let resolved: string
        try {
          resolved = (await resolveIncrementalFilePath(mainVideoDesiredPath(state.productFolder, state.productImage))) ?? ''
        } catch {
          throw new Error(translate('productWorkspace.auto.k42'))
        }
        const baseName = stemOf(snapshotFileName(resolved.trim()))
        if (baseName === '') throw new Error(translate('productWorkspace.auto.k42'))
        state.onBaseName(baseName)
      },
    },
  ]
}

interface Choices {
  model_key?: string
  generation_language?: string
  ratio?: string
  resolution?: string
  duration?: string
  narration_enabled?: string
  subtitles_enabled?: string
}

export function MainProductVideoDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules, onTasksCreated, getPlaceholderFrame } = props
  const { t } = useTranslation()
  const definition = props.definitions[MAIN_VIDEO_PRODUCT_TYPE]
  const token = (session?.accessToken ?? '').trim()
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const productFolder = (product.productDirPath ?? '').trim()

  const [extraImages, setExtraImages] = useState<string[]>([])
  const [firstFrame, setFirstFrameImage] = useState('')
  const [shots, setShots] = useState<string[]>([])
  const [choices, setChoices] = useState<Choices>({})
  const [script, setScript] = useState('')
  const scriptRequest = usePromptRequest(open, product.id)
  const writing = scriptRequest.running
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated })
  const shotList = useTypeOptions({ open, accessToken: token, optionKey: 'main_video_types', defaultTitleKey: 'productWorkspace.shared.videoShots' })

  useDialogReset(open, product.id, () => {
    setExtraImages([])
    setFirstFrameImage('')
    setShots([])
    setChoices({})
    setScript('')
  })
  // A new list forgets ticks of shots it no longer offers.
  useEffect(() => {
    setShots((current) => current.filter((value) => shotList.options.some((option) => option.value === value)))
  }, [shotList.options])

  const model = fieldChoice(definition, 'model_key', choices.model_key)
  const byModel = { model_key: model.value }
  const language = fieldChoice(definition, 'generation_language', choices.generation_language, byModel)
  const ratio = fieldChoice(definition, 'ratio', choices.ratio, byModel)
  const resolution = fieldChoice(definition, 'resolution', choices.resolution, byModel)
  const duration = fieldChoice(definition, 'duration', choices.duration, byModel)
  const narration = fieldChoice(definition, 'narration_enabled', choices.narration_enabled, byModel)
  const subtitles = fieldChoice(definition, 'subtitles_enabled', choices.subtitles_enabled, byModel, SUBTITLE_CHOICES())
  const durationText = duration.options.length > 0 ? duration.value : String(MAIN_VIDEO_FALLBACK_SECONDS)
  const seconds = videoTaskDuration(durationText, model.value, MAIN_VIDEO_FALLBACK_SECONDS)
  const extraLimit = mainVideoExtraLimit(firstFrame !== '')
  const estimate = estimatePointsPerTask(pointsRules, MAIN_VIDEO_PRODUCT_TYPE, model.value, { duration: durationText, resolution: resolution.value })
  const shotLabel = (value: string) => shotList.options.find((option) => option.value === value)?.label ?? value

  const choose = (key: keyof Choices) => (value: string) => setChoices((current) => ({ ...current, [key]: value }))

  const chooseFirstFrame = (paths: string[]) => {
    const [frame] = paths.map((path) => path.trim()).filter((path) => path !== '')
    if (frame === undefined) return
    setFirstFrameImage(frame)
    const kept = capExtraImages(extraImages, mainVideoExtraLimit(true))
    if (kept.overLimit) {
      setExtraImages(kept.paths)
      toast.warning(translate('productWorkspace.auto.k37'))
    }
  }

  const writeScript = () => {
    if (scriptRequest.isRunning()) return
    if (token === '') return void toast.error(translate('productWorkspace.auto.k96'))
    if (productImage === '') return void toast.error(translate('productWorkspace.shared.missingBaseImage'))
    if (shots.length === 0) return void toast.error(translate('productWorkspace.shared.selectAtLeastOneShot'))
    void scriptRequest.run({
      ask: () =>
        generateMainProductVideoScript({
          accessToken: token,
          baseImagePath: productImage,
          firstFrameImagePath: firstFrame.trim() || null,
          extraProductImagePaths: extraImages,
          compositionModules: shots,
          durationSeconds: seconds,
          generationLanguage: language.value,
          narrationEnabled: switchedOn(narration.value),
          subtitlesEnabled: switchedOn(subtitles.value),
          productName: product.name ?? '',
          sellingPoints: product.sellingPoints ?? '',
        }),
      onAnswer: (answer) => {
        const written = (answer?.prompt ?? '').trim()
        if (written === '') {
          toast.error(translate('productWorkspace.auto.k67'))
          return
        }
        setScript(written)
        toast.success(translate('productWorkspace.shared.videoScriptGenerated'))
      },
      failureText: translate('productWorkspace.auto.k75'),
    })
  }

  const start = () => {
    let baseName = ''
    const checks = mainVideoChecks({
      token,
      definition,
      productImage,
      productFolder,
      shotCount: shots.length,
      script,
      estimate,
      balance: session?.pointsBalance,
      onBaseName: (name) => {
        baseName = name
      },
    })
    const input = (): Record<string, unknown> => {
      const built: Record<string, unknown> = {
        image: productImage,
        model_key: model.value,
        generation_language: language.value,
        product_name: product.name ?? '',
        selling_points: product.sellingPoints ?? '',
        prompt: script.trim(),
        resolution: resolution.value,
        ratio: ratio.value,
        duration: seconds,
        narration_enabled: narration.value,
        subtitles_enabled: subtitles.value,
        custom_base_name: baseName,
        output_dir: productFolder,
        composition_modules: JSON.stringify(shots),
      }
      setExtraProductImages(built, extraImages, extraLimit)
      setFirstFrame(built, firstFrame)
      return built
    }
    void submit({
      productType: MAIN_VIDEO_PRODUCT_TYPE,
      accessToken: token,
      checks,
      creates: 'task',
      tasks: () => [{ input: input(), label: translate('productWorkspace.features.mainProductVideo') }],
      notice: () => translate('productWorkspace.auto.k26'),
      failureKey: 'productWorkspace.shared.taskCreateFailed',
      getPlaceholderFrame,
    })
  }

  const enabled = token !== '' && definition !== null && productImage !== '' && productFolder !== '' && model.value !== '' && script.trim() !== '' && shots.length > 0
  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.mainProductVideoGeneration')}
      productImage={productImage}
      product={product}
      footer={<StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={start} />}
    >
      <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
        <div className="flex flex-col gap-4">
          <ExtraImagesField
            title={t('productWorkspace.shared.extraProductImages')}
            paths={extraImages}
            limit={extraLimit}
            addLabel={t('productWorkspace.shared.selectExtraImage')}
            overLimitText={translate(firstFrame !== '' ? 'productWorkspace.auto.k79' : 'productWorkspace.auto.k80')}
            onChange={setExtraImages}
            accessToken={token}
            product={product}
          />
          <div className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">{t('productWorkspace.shared.firstFrame')}</span>
            {firstFrame !== '' ? (
              <div className="relative h-20 w-20">
                <img src={versionedFileAddress(firstFrame, productVersionOf(product))} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
                <button
                  type="button"
                  aria-label={t('productWorkspace.auto.k16')}
                  onClick={() => setFirstFrameImage('')}
                  className={`absolute -top-1.5 -right-1.5 rounded-full bg-[var(--panel)] p-0.5 shadow ${focusRing}`}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </div>
            ) : (
              <MediaSourceAddMenu
                accessToken={token}
                productId={product.id}
                productDirPath={productFolder}
                allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
                maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
                remainingSlots={1}
                ariaLabel={t('productWorkspace.auto.k116')}
                keepRemoteMediaUrls
                onPathsSelected={chooseFirstFrame}
              />
            )}
          </div>
          <TypeOptionList
            title={shotList.title}
            options={shotList.options}
            selected={shots}
            loading={shotList.loading}
            loadingText={t('common.loading')}
            emptyText={t('productWorkspace.shared.noVideoShotOptions')}
            onToggle={(value) => setShots((current) => toggleShot(current, value))}
            showOrder
          />
          <div className="grid grid-cols-2 gap-3">
            <ModelSelect label={t('productWorkspace.shared.videoModel')} options={model.options} value={model.value} native onChange={choose('model_key')} />
            <LanguageSelect label={t('productWorkspace.shared.videoLanguage')} options={language.options} value={language.value} native onChange={choose('generation_language')} />
            <RatioSelect options={ratio.options} value={ratio.value} native onChange={choose('ratio')} />
            <ChoiceField label={t('productWorkspace.shared.videoResolution')} options={resolution.options} value={resolution.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose('resolution')} />
            <ChoiceField
              label={t('productWorkspace.shared.videoDuration')}
              options={duration.options}
              value={duration.options.length > 0 ? duration.value : durationText}
              native
              emptyText={t('productWorkspace.shared.noDurationOptions')}
              onChange={choose('duration')}
            />
            <ChoiceField label={t('productWorkspace.shared.narration')} options={narration.options} value={narration.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose('narration_enabled')} />
            <ChoiceField label={t('productWorkspace.shared.enableSubtitles')} options={subtitles.options} value={subtitles.value} native emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={choose('subtitles_enabled')} />
          </div>
        </div>
        <div className="flex flex-col gap-3">
          <p className="text-sm">{t('productWorkspace.shared.selectedShots', { list: shots.map(shotLabel).join(' → ') })}</p>
          <ol aria-label={t('productWorkspace.auto.k85')} className="flex flex-wrap gap-1.5">
            {shots.map((value, index) => (
              <li key={value} className="rounded-full bg-[var(--accent-soft)] px-2.5 py-0.5 text-xs">
                {index + 1}. {shotLabel(value)}
              </li>
            ))}
          </ol>
          <p className={hintClass}>{t('productWorkspace.shared.mainVideoScriptHint')}</p>
          <label className="flex flex-1 flex-col gap-1 text-sm">
            <span className="font-medium">{t('productWorkspace.shared.mainVideoScript')}</span>
            <textarea
              value={script}
              rows={12}
              placeholder={t('productWorkspace.shared.mainVideoScriptPlaceholder')}
              onChange={(event) => setScript(event.target.value)}
              className={`${inputClass} min-h-[12rem] resize-y`}
            />
          </label>
          <GeneratePromptButton icon="sparklesThenSpinner" alignClassName="self-start" running={writing} disabled={writing} onClick={writeScript} />
        </div>
      </div>
    </DialogFrame>
  )
}
