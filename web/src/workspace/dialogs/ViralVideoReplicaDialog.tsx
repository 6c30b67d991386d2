// Viral video replica: a reference video remade with the product. The
// dialog gathers the video, the extra product pictures, an optional
// character, both models and the storyboard script the cloud writes from
// the video; once its checks hold it hands the page the flow request, and
// the page runs the storyboard task and then the video task.
import * as Dialog from '@radix-ui/react-dialog'
import { Loader2, Sparkles, X } from 'lucide-react'
import { useContext, useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { SelectField } from '../../home/form/SelectField'
import { fieldOptionsByKey, estimatePointsPerTask, pickOptionValue, type FieldOption } from '../../home/form/schema'
import { buttonClass, focusRing, hintClass, inputClass } from '../../home/form/styles'
import { OVERLAY } from '../../home/libraries/libraryStyles'
import { generateViralVideoReplicaStoryboardPrompt } from '../../shared/commands/analysis'
import { fileAddress, versionedFileAddress } from '../../shared/commands/bridge'
import { isRemote } from '../../shared/commands/composite'
import type { LibraryProduct, ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import { STORYBOARD_TASK, STORYBOARD_VIDEO_TASK, ViralReplicaFlowContext, newFlowUuid, type ViralReplicaRequest } from '../flows/viralReplicaRun'
import { MediaSourceAddMenu } from '../mediaSource/MediaSourceAddMenu'
import { WORKSPACE_IMAGE_EXTENSIONS, WORKSPACE_IMAGE_MAX_BYTES } from '../mediaSource/pickerRules'
import { createSubmitGuard, runOrderedChecks } from '../tools/orderedChecks'
import { dialogProductImage, mergeExtraImages, videoTaskDuration } from './shared/featureDialogRules'
import { LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { featureChecks, type FeatureCheck } from './shared/submission'
import { useDialogOpening } from './shared/useDialogOpening'
import { VideoSourceField } from './shared/VideoSourceField'
import { probeReplaceVideo } from './shared/videoProbe'

const EXTRA_IMAGE_LIMIT = 3
// What a duration that is not a number sends.
const FALLBACK_SECONDS = 5

const CHARACTER_TEXTS = {
  uploadTitleKey: 'productWorkspace.auto.k2',
  invalidFileKey: 'productWorkspace.auto.k105',
  pickFailedKey: 'productWorkspace.auto.k109',
  selectedFallbackKey: 'productWorkspace.shared.characterSelected',
}

const fieldOf = (definition: ProductDefinition | null, key: string): TaskFormField | undefined =>
  definition?.form?.fields?.find((field) => field?.key === key)

interface Choice {
  options: FieldOption[]
  value: string
}

// A definition's field as offered for the values chosen so far: the kept
// value when it is offered, else the field's default, else the first.
function choiceOf(definition: ProductDefinition | null, key: string, current: string, values: Record<string, unknown> = {}): Choice {
  const field = fieldOf(definition, key)
  const options = field ? fieldOptionsByKey(definition, key, values) : []
  return { options, value: field ? pickOptionValue(field, options, current.trim(), values) : '' }
}

// A remote reference video is the cloud's to read; a local one must be a
// length and size the cloud accepts before anything is asked of it.
async function checkLocalVideo(path: string, signal: AbortSignal): Promise<void> {
  const video = path.trim()
  if (video === '' || isRemote(video)) return
  await probeReplaceVideo(video, signal)
}

export function ViralVideoReplicaDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product } = props
  const { t } = useTranslation()
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={OVERLAY} />
        {/* Mounted per opening and per product: each starts from its start values. */}
        {open && (
          <Dialog.Content
            aria-describedby={undefined}
            className="fixed top-1/2 left-1/2 z-[81] flex max-h-[calc(100vh-2rem)] w-[min(60rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-hidden rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl"
          >
            <ViralReplicaContent key={product.id} {...props} />
            <Dialog.Close className={`absolute top-4 right-4 rounded-md p-1 text-[var(--muted)] hover:text-[var(--text)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={18} aria-hidden="true" />
            </Dialog.Close>
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  )
}

function ProductThumbnail({ path, product }: { path: string; product: LibraryProduct }) {
  const { t } = useTranslation()
  if (path === '') return <span className={hintClass}>{t('productWorkspace.shared.noImage')}</span>
  const version = product.updatedAt
  const address = typeof version === 'string' || typeof version === 'number' ? versionedFileAddress(path, version) : fileAddress(path)
  return <img src={address} alt="" className="size-10 rounded-md border border-[var(--line)] object-cover" />
}

function ViralReplicaContent({ product, baseImagePathOverride, initialVideoPath, session, definitions, pointsRules }: FeatureDialogProps) {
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

  const storyboardModel = choiceOf(storyboardDefinition, 'model_key', storyboardModelChoice)
  const videoModel = choiceOf(videoDefinition, 'model_key', videoModelChoice)
  // Each video model offers its own resolutions, ratios and durations.
  const byModel = { model_key: videoModel.value }
  const resolution = choiceOf(videoDefinition, 'resolution', resolutionChoice, byModel)
  const ratio = choiceOf(videoDefinition, 'ratio', ratioChoice, byModel)
  const duration = choiceOf(videoDefinition, 'duration', durationChoice, byModel)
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
          uuidBaseName: newFlowUuid(),
        }
        // The page runs it from here and shows how it ends.
        void flow.start(request)
      } finally {
        if (opening.isCurrent(taken)) setSubmitting(false)
      }
    })

  const addExtraImages = (paths: string[]) => {
    const kept = mergeExtraImages(extraImages, paths, EXTRA_IMAGE_LIMIT)
    if (kept.overLimit) toast.warning(translate('productWorkspace.shared.extraImagesMax', { max: EXTRA_IMAGE_LIMIT }))
    setExtraImages(kept.paths)
  }

  const select = (name: string, label: string, choice: Choice, onChange: (value: string) => void, emptyKey: string) => {
    const labelId = `${ids}-${name}-label`
    return (
      <div className="flex flex-col gap-1.5">
        <span id={labelId} className="text-sm font-medium">
          {label}
        </span>
        <SelectField
          id={`${ids}-${name}`}
          labelId={labelId}
          placeholder={choice.options.length === 0 ? t(emptyKey) : label}
          options={choice.options}
          value={choice.value}
          onChange={onChange}
        />
      </div>
    )
  }

  const scriptId = `${ids}-script`
  return (
    <>
      <div className="flex items-center gap-3 pr-8">
        <ProductThumbnail path={productImage} product={product} />
        <Dialog.Title className="text-lg font-semibold">{t('productWorkspace.shared.viralVideoReplicaGeneration')}</Dialog.Title>
      </div>
      <div className="grid min-h-0 flex-1 grid-cols-1 gap-6 overflow-y-auto md:grid-cols-2">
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
          <section className="flex flex-col gap-1.5" aria-label={t('productWorkspace.shared.extraProductDetails')}>
            <span className="text-sm font-medium">{t('productWorkspace.shared.extraProductDetails')}</span>
            <div className="flex flex-wrap gap-2">
              {extraImages.map((path) => (
                <div key={path} className="relative">
                  <img src={fileAddress(path)} alt="" className="h-20 w-20 rounded-lg border border-[var(--line)] object-cover" />
                  <button
                    type="button"
                    aria-label={t('productWorkspace.shared.deleteExtraImage')}
                    onClick={() => setExtraImages((current) => current.filter((held) => held !== path))}
                    className={`absolute -top-2 -right-2 rounded-full border border-[var(--line)] bg-[var(--panel)] p-0.5 ${focusRing}`}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </div>
              ))}
              {extraImages.length < EXTRA_IMAGE_LIMIT && (
                <MediaSourceAddMenu
                  accessToken={accessToken}
                  productId={product.id}
                  productDirPath={productFolder}
                  allowedExtensions={WORKSPACE_IMAGE_EXTENSIONS}
                  maxFileSizeBytes={WORKSPACE_IMAGE_MAX_BYTES}
                  remainingSlots={EXTRA_IMAGE_LIMIT - extraImages.length}
                  ariaLabel={t('productWorkspace.auto.k115')}
                  keepRemoteMediaUrls
                  onPathsSelected={addExtraImages}
                />
              )}
            </div>
          </section>
          <LibraryPicturePicker
            library="model"
            label={t('productWorkspace.shared.characterOptional')}
            value={character}
            onChange={setCharacter}
            texts={CHARACTER_TEXTS}
          />
          <div className="grid grid-cols-2 gap-3">
            {select('storyboardModel', t('productWorkspace.shared.storyboardModel'), storyboardModel, setStoryboardModel, 'productWorkspace.shared.noModelOptions')}
            {select('videoModel', t('productWorkspace.shared.videoGenModel'), videoModel, setVideoModel, 'productWorkspace.shared.noModelOptions')}
            {select('resolution', t('productWorkspace.shared.resolution'), resolution, setResolution, 'productWorkspace.shared.noDurationOptions')}
            {select('ratio', t('productWorkspace.shared.ratio'), ratio, setRatio, 'productWorkspace.shared.noRatioOptions')}
            {select('duration', t('productWorkspace.shared.outputDuration'), duration, setDuration, 'productWorkspace.shared.noDurationOptions')}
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
      <div className="flex justify-end">
        <span title={t('productWorkspace.shared.pointsEstimate', { cost: estimate })}>
          <StartGenerationButton
            estimate={estimate}
            submitting={submitting || flowBusy}
            busyText={flowBusy ? t('productWorkspace.shared.generatingStoryboard') : undefined}
            enabled={script.trim() !== '' && !flowBusy}
            onClick={() => void submit()}
          />
        </span>
      </div>
    </>
  )
}
