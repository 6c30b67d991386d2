// Viral video replica: a reference video remade with the product. The
// dialog gathers the video, the extra product pictures, an optional
// character, both models and the storyboard script the cloud writes from
// the video; once its checks hold it hands the page the flow request, and
// the page runs the storyboard task and then the video task.
import { Loader2, Sparkles } from 'lucide-react'
import { useContext, useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { estimatePointsPerTask } from '../../home/form/schema'
import { buttonClass, hintClass, inputClass } from '../../home/form/styles'
import { generateViralVideoReplicaStoryboardPrompt } from '../../shared/commands/analysis'
import { isRemote } from '../../shared/commands/composite'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import { STORYBOARD_TASK, STORYBOARD_VIDEO_TASK, ViralReplicaFlowContext, type ViralReplicaRequest } from '../flows/viralReplicaRun'
import { newSubmissionUuid } from '../flows/submissionUuid'
import { createSubmitGuard, runOrderedChecks } from '../tools/orderedChecks'
import { ChoiceField, DialogFrame, EXTRA_IMAGE_LIMIT, ExtraImagesField, fieldChoice } from './shared/dialogParts'
import { dialogProductImage, videoTaskDuration } from './shared/featureDialogRules'
import { LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { featureChecks, type FeatureCheck } from './shared/submission'
import { useDialogOpening } from './shared/useDialogOpening'
import { VideoSourceField } from './shared/VideoSourceField'
import { probeReplaceVideo } from './shared/videoProbe'

// What a duration that is not a number sends.
const FALLBACK_SECONDS = 5

const CHARACTER_TEXTS = {
  uploadTitleKey: 'productWorkspace.auto.k2',
  invalidFileKey: 'productWorkspace.auto.k105',
  pickFailedKey: 'productWorkspace.auto.k109',
  selectedFallbackKey: 'productWorkspace.shared.characterSelected',
}

// A remote reference video is the cloud's to read; a local one must be a
// length and size the cloud accepts before anything is asked of it.
async function checkLocalVideo(path: string, signal: AbortSignal): Promise<void> {
  const video = path.trim()
  if (video === '' || isRemote(video)) return
  await probeReplaceVideo(video, signal)
}

export function ViralVideoReplicaDialog(props: FeatureDialogProps) {
  // Mounted per opening and per product: each starts from its start values.
  return props.open ? <ViralReplicaContent key={props.product.id} {...props} /> : null
}

function ViralReplicaContent({ onOpenChange, product, baseImagePathOverride, initialVideoPath, session, definitions, pointsRules }: FeatureDialogProps) {
  const { t } = useTranslation()
  const flow = useContext(ViralReplicaFlowContext)
  const ids = useId()
  const opening = useDialogOpening(true, product.id)
  const guard = useRef(createSubmitGuard())
  const generatingRef = useRef(false)
  // Probes still loading when the dialog closes are given up.
  const probes = useRef(new AbortController())
  useEffect(() => {
    const controller = new AbortController()
    probes.current = controller
    return () => controller.abort()
  }, [])

  const storyboardDefinition = definitions[STORYBOARD_TASK]
  const videoDefinition = definitions[STORYBOARD_VIDEO_TASK]
  const accessToken = session.accessToken
  const productImage = dialogProductImage(baseImagePathOverride, product)
  const productFolder = product.productDirPath.trim()

  const [video, setVideo] = useState(() => (initialVideoPath ?? '').trim())
  const [extraImages, setExtraImages] = useState<string[]>([])
  const [character, setCharacter] = useState<LibraryPicture | null>(null)
  const [storyboardModelChoice, setStoryboardModel] = useState('')
  const [videoModelChoice, setVideoModel] = useState('')
  const [resolutionChoice, setResolution] = useState('')
  const [ratioChoice, setRatio] = useState('')
  const [durationChoice, setDuration] = useState('')
  const [script, setScript] = useState('')
  const [generating, setGenerating] = useState(false)
  const [submitting, setSubmitting] = useState(false)

  const storyboardModel = fieldChoice(storyboardDefinition, 'model_key', storyboardModelChoice.trim())
  const videoModel = fieldChoice(videoDefinition, 'model_key', videoModelChoice.trim())
  // Each video model offers its own resolutions, ratios and durations.
  const byModel = { model_key: videoModel.value }
  const resolution = fieldChoice(videoDefinition, 'resolution', resolutionChoice.trim(), byModel)
  const ratio = fieldChoice(videoDefinition, 'ratio', ratioChoice.trim(), byModel)
  const duration = fieldChoice(videoDefinition, 'duration', durationChoice.trim(), byModel)
  const durationSeconds = videoTaskDuration(duration.value, videoModel.value, FALLBACK_SECONDS)

  const estimate =
    estimatePointsPerTask(pointsRules, STORYBOARD_TASK, storyboardModel.value, {}) +
    estimatePointsPerTask(pointsRules, STORYBOARD_VIDEO_TASK, videoModel.value, { duration: durationSeconds, resolution: resolution.value })

  const flowBusy = flow?.busy ?? false
  const characterPath = (character?.path ?? '').trim()

  const localVideoCheck: FeatureCheck = { kind: 'probe', run: () => checkLocalVideo(video, probes.current.signal), fallbackKey: 'productWorkspace.auto.k84' }

  const generateScript = async () => {
    if (generatingRef.current) return
    generatingRef.current = true
    const taken = opening.take()
    setGenerating(true)
    try {
      const refusal = await runOrderedChecks(
        featureChecks([
          { kind: 'signedIn', accessToken, textKey: 'productWorkspace.shared.loginRequiredPrompt' },
          { kind: 'input', name: 'referenceVideo', holds: video.trim() !== '', textKey: 'productWorkspace.shared.selectReferenceVideo' },
          { kind: 'productImage', path: productImage, textKey: 'productWorkspace.shared.missingSelectedImage' },
          localVideoCheck,
        ]),
      )
      if (!opening.isCurrent(taken)) return
      if (refusal) {
        toast.error(refusal.text)
        return
      }
      let prompt: string
      try {
        const answer = await generateViralVideoReplicaStoryboardPrompt({
          accessToken: (accessToken ?? '').trim(),
          referenceVideoPath: video.trim(),
          baseImagePath: productImage,
          extraProductImagePaths: extraImages,
          characterImagePath: characterPath === '' ? null : characterPath,
          durationSeconds,
          productName: product.name,
          sellingPoints: product.sellingPoints,
        })
        prompt = typeof answer?.prompt === 'string' ? answer.prompt.trim() : ''
      } catch (failure) {
        if (opening.isCurrent(taken)) toast.error(mapNativeError(failure, translate('productWorkspace.shared.promptGenFailed')))
        return
      }
      // An answer for an opening that is gone fills nothing.
      if (!opening.isCurrent(taken)) return
      if (prompt === '') {
        toast.error(translate('productWorkspace.auto.k66'))
        return
      }
      setScript(prompt)
      toast.success(translate('productWorkspace.shared.storyboardScriptGenerated'))
    } finally {
      generatingRef.current = false
      if (opening.isCurrent(taken)) setGenerating(false)
    }
  }

  const submit = () =>
    guard.current.run(async () => {
      const taken = opening.take()
      setSubmitting(true)
      try {
        const refusal = await runOrderedChecks(
          featureChecks([
            { kind: 'signedIn', accessToken, textKey: 'productWorkspace.auto.k91' },
            { kind: 'definition', definitions: [storyboardDefinition, videoDefinition], textKey: 'productWorkspace.auto.k9' },
            { kind: 'productImage', path: productImage, textKey: 'productWorkspace.shared.missingSelectedImage' },
            { kind: 'input', name: 'referenceVideo', holds: video.trim() !== '', textKey: 'productWorkspace.shared.selectReferenceVideo' },
            { kind: 'input', name: 'script', holds: script.trim() !== '', textKey: 'productWorkspace.auto.k98' },
            localVideoCheck,
            { kind: 'credits', perTask: estimate, balance: session.pointsBalance, textKey: 'productWorkspace.shared.insufficientPoints' },
          ]),
        )
        // Closed or moved to another product meanwhile: nothing starts.
        if (!opening.isCurrent(taken)) return
        if (refusal) {
          toast.error(refusal.text)
          return
        }
        if (!flow) {
          toast.error(translate('productWorkspace.auto.k13'))
          return
        }
        const request: ViralReplicaRequest = {
          effectiveBaseImagePath: productImage,
          detailPaths: extraImages,
          videoPath: video.trim(),
          characterReferencePath: characterPath === '' ? null : characterPath,
          storyboardModelKey: storyboardModel.value,
          mergedStoryboardScriptPrompt: script.trim(),
          videoModelKey: videoModel.value,
          resolution: resolution.value,
          ratio: ratio.value,
          durationSeconds,
          uuidBaseName: newSubmissionUuid(),
        }
        // The page runs it from here and shows how it ends.
        void flow.start(request)
      } finally {
        if (opening.isCurrent(taken)) setSubmitting(false)
      }
    })

  const scriptId = `${ids}-script`
  return (
    <DialogFrame
      open
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.viralVideoReplicaGeneration')}
      product={product}
      productImage={productImage}
      footer={
        <span title={t('productWorkspace.shared.pointsEstimate', { cost: estimate })}>
          <StartGenerationButton
            estimate={estimate}
            submitting={submitting || flowBusy}
            busyText={flowBusy ? t('productWorkspace.shared.generatingStoryboard') : undefined}
            enabled={script.trim() !== '' && !flowBusy}
            onClick={() => void submit()}
          />
        </span>
      }
    >
      <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
        <div className="flex flex-col gap-4">
          <section className="flex flex-col gap-1.5" aria-label={t('productWorkspace.auto.k20')}>
            <span className="text-sm font-medium">{t('productWorkspace.auto.k20')}</span>
            <VideoSourceField
              value={video}
              onChange={setVideo}
              accessToken={accessToken}
              productId={product.id}
              productDirPath={productFolder}
            />
          </section>
          <ExtraImagesField
            accessToken={accessToken}
            product={product}
            paths={extraImages}
            addLabel={t('productWorkspace.auto.k115')}
            overLimitText={translate('productWorkspace.shared.extraImagesMax', { max: EXTRA_IMAGE_LIMIT })}
            onChange={setExtraImages}
          />
          <LibraryPicturePicker
            library="model"
            label={t('productWorkspace.shared.characterOptional')}
            value={character}
            onChange={setCharacter}
            texts={CHARACTER_TEXTS}
          />
          <div className="grid grid-cols-2 gap-3">
            <ChoiceField label={t('productWorkspace.shared.storyboardModel')} options={storyboardModel.options} value={storyboardModel.value} emptyText={t('productWorkspace.shared.noModelOptions')} onChange={setStoryboardModel} />
            <ChoiceField label={t('productWorkspace.shared.videoGenModel')} options={videoModel.options} value={videoModel.value} emptyText={t('productWorkspace.shared.noModelOptions')} onChange={setVideoModel} />
            <ChoiceField label={t('productWorkspace.shared.resolution')} options={resolution.options} value={resolution.value} emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={setResolution} />
            <ChoiceField label={t('productWorkspace.shared.ratio')} options={ratio.options} value={ratio.value} emptyText={t('productWorkspace.shared.noRatioOptions')} onChange={setRatio} />
            <ChoiceField label={t('productWorkspace.shared.outputDuration')} options={duration.options} value={duration.value} emptyText={t('productWorkspace.shared.noDurationOptions')} onChange={setDuration} />
          </div>
        </div>
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-2">
            <label htmlFor={scriptId} className="text-sm font-medium">
              {t('productWorkspace.shared.storyboardScriptPrompt')}
            </label>
            <button type="button" className={buttonClass} disabled={generating} onClick={() => void generateScript()}>
              {generating ? <Loader2 className="animate-spin" size={14} aria-hidden="true" /> : <Sparkles size={14} aria-hidden="true" />}
              {generating ? t('productWorkspace.shared.generating') : t('productWorkspace.shared.generatePrompt')}
            </button>
          </div>
          <textarea
            id={scriptId}
            value={script}
            rows={14}
            placeholder={t('productWorkspace.shared.storyboardScriptPlaceholder')}
            onChange={(event) => setScript(event.target.value)}
            className={`${inputClass} min-h-[14rem] resize-y`}
          />
          <div className={`${hintClass} flex flex-col gap-1 rounded-lg border border-[var(--line)] p-3`}>
            <p>{t('productWorkspace.shared.flowHintTwoStep')}</p>
            <ol className="list-decimal pl-5">
              <li>{t('productWorkspace.shared.videoScriptStoryboard')}</li>
              <li>{t('productWorkspace.shared.storyboardToVideo')}</li>
            </ol>
          </div>
        </div>
      </div>
    </DialogFrame>
  )
}
