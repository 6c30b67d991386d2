// Precise video product replace: the dialog checks the video and the
// inputs, then hands the page a pipeline request. The page turns the video
// into a frame strip and a storyboard script, runs the pre-analysis task
// and creates the precise task from its result, also after the dialog is
// closed.
import { useContext, useEffect, useRef, useState } from 'react'
import { newSubmissionUuid } from '../flows/submissionUuid'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { PRECISE_ANALYSIS_TASK, PRE_ANALYSIS_TASK } from '../../app/videoPrecisePipeline/pipelineKeys'
import { estimatePointsPerTask } from '../../home/form/schema'
import type { ProductDefinition, ProductPointsRuleRow } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import {
  PrecisePipelineContext,
  type PrecisePipelinePort,
  type PrecisePipelineRequest,
} from '../flows/precisePipelineRun'
import { createSubmitGuard, runOrderedChecks } from '../tools/orderedChecks'
import { useVideoSource } from './shared/VideoSourceField'
import { dialogProductImage } from './shared/featureDialogRules'
import { featureChecks, type FeatureCheck } from './shared/submission'
import { useDialogOpening, useDialogReset } from './shared/useDialogOpening'
import { VIDEO_PROBE_LIMIT_MS, probeAddressOf, probeReplaceVideo, probeVideo, roundedVideoDuration } from './shared/videoProbe'
import { DialogCancelButton, DialogFrame, EXTRA_IMAGE_LIMIT, REPLACE_NAME_MAX_LENGTH, characterCount, fieldChoice } from './shared/dialogParts'
import { ModelSelect, RatioSelect, ReplaceInputs, ResolutionSelect } from './shared/fieldGroups'
import { StartGenerationButton } from './shared/StartGenerationButton'

export interface PreciseReplaceState {
  accessToken: string | null | undefined
  pointsBalance: number | null | undefined
  preDefinition: ProductDefinition | null | undefined
  preciseDefinition: ProductDefinition | null | undefined
  pointsRules: ProductPointsRuleRow[]
  productImage: string
  productFolder: string
  video: string
  subjectName: string
  supplementPrompt: string
  extraImages: string[]
  preModelKey: string
  preciseModelKey: string
  resolution: string
  ratio: string
  // The probed length, rounded and kept within 2..15; null while unknown.
  durationRounded: number | null
}

// Both steps' credits; nothing while the video's length is unknown, since
// the precise step is priced by it.
export function preciseReplaceEstimate(state: PreciseReplaceState): number | null {
  if (state.durationRounded === null) return null
  const pre = estimatePointsPerTask(state.pointsRules, PRE_ANALYSIS_TASK, state.preModelKey, {})
  const precise = estimatePointsPerTask(state.pointsRules, PRECISE_ANALYSIS_TASK, state.preciseModelKey, {
    duration: state.durationRounded,
    resolution: state.resolution,
  })
  return pre + precise
}

export function preciseReplaceEnabled(state: PreciseReplaceState, pipelineBusy: boolean): boolean {
  const texts = [state.accessToken ?? '', state.productImage, state.productFolder, state.preModelKey, state.preciseModelKey, state.video, state.subjectName]
  return (
    !pipelineBusy &&
    Boolean(state.preDefinition) &&
    Boolean(state.preciseDefinition) &&
    texts.every((text) => text.trim() !== '') &&
    preciseReplaceEstimate(state) !== null
  )
}

// `probe` reads the chosen video again and applies the length and size
// rules; it runs only once every check before it held.
export function preciseReplaceChecks(state: PreciseReplaceState, probe: () => Promise<unknown>): FeatureCheck[] {
  const name = state.subjectName.trim()
  return [
    { kind: 'signedIn', accessToken: state.accessToken, textKey: 'productWorkspace.shared.loginRequiredSubmit' },
    { kind: 'definition', definitions: [state.preDefinition, state.preciseDefinition], textKey: 'productWorkspace.auto.k65' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingMainImage' },
    { kind: 'input', name: 'video', holds: state.video.trim() !== '', textKey: 'productWorkspace.auto.k106' },
    { kind: 'input', name: 'name', holds: name !== '', textKey: 'productWorkspace.auto.k101' },
    { kind: 'input', name: 'nameLength', holds: characterCount(name) <= REPLACE_NAME_MAX_LENGTH, textKey: 'productWorkspace.auto.k81' },
    { kind: 'productFolder', folder: state.productFolder, textKey: 'productWorkspace.shared.invalidProductDir' },
    { kind: 'probe', run: probe, fallbackKey: 'productWorkspace.auto.k84' },
    { kind: 'input', name: 'duration', holds: state.durationRounded !== null, textKey: 'productWorkspace.shared.videoDurationUnknown' },
    {
      kind: 'credits',
      perTask: preciseReplaceEstimate(state) ?? 0,
      balance: state.pointsBalance,
      textKey: 'productWorkspace.shared.insufficientPoints',
    },
  ]
}

export function preciseReplaceRequest(state: PreciseReplaceState, uuid = newSubmissionUuid()): PrecisePipelineRequest {
  return {
    effectiveBaseImagePath: state.productImage.trim(),
    detailPaths: state.extraImages.slice(0, EXTRA_IMAGE_LIMIT),
    videoPath: state.video.trim(),
    replaceSubjectName: state.subjectName.trim(),
    preModelKey: state.preModelKey,
    preciseModelKey: state.preciseModelKey,
    preciseResolution: state.resolution,
    preciseRatio: state.ratio,
    videoDurationRounded: state.durationRounded,
    supplementPrompt: state.supplementPrompt.trim(),
    preCustomBaseNameUuid: uuid,
  }
}

export interface PreciseSubmitOptions {
  open: boolean
  productKey: string | null | undefined
  pipeline: PrecisePipelinePort | null
  // Closes the dialog once the page's run has made the precise task.
  onDone: () => void
}

// The checks, then the page's run. One press at a time: the guard is taken
// before anything is awaited.
export function usePreciseSubmit({ open, productKey, pipeline, onDone }: PreciseSubmitOptions) {
  const guard = useRef(createSubmitGuard())
  const opening = useDialogOpening(open, productKey)
  const [checking, setChecking] = useState(false)
  const latest = useRef({ pipeline, onDone })
  latest.current = { pipeline, onDone }

  const submit = (state: PreciseReplaceState) =>
    guard.current.run(async () => {
      const taken = opening.take()
      const stopProbe = new AbortController()
      let request: PrecisePipelineRequest
      setChecking(true)
      try {
        const refusal = await runOrderedChecks(featureChecks(preciseReplaceChecks(state, () => probeReplaceVideo(state.video, stopProbe.signal))))
        if (!opening.isCurrent(taken)) return
        if (refusal) {
          if (refusal.tone === 'info') toast.info(refusal.text)
          else toast.error(refusal.text)
          return
        }
        request = preciseReplaceRequest(state)
      } finally {
        stopProbe.abort()
        setChecking(false)
      }
      const port = latest.current.pipeline
      if (!port) {
        toast.error(translate('productWorkspace.auto.k72'))
        return
      }
      try {
        await port.run(request)
      } catch (failure) {
        // Shown even when the dialog was closed meanwhile: the run was the
        // page's, and the person is still waiting for it.
        toast.error(mapNativeError(failure, translate('productWorkspace.auto.k72')))
        return
      }
      if (opening.isCurrent(taken)) latest.current.onDone()
    })

  return { checking, submit }
}

// Reads the length of the chosen video whenever it changes; an answer for
// a video no longer chosen, or a closed dialog, is dropped and its element
// let go.
function useProbedDuration(open: boolean, video: string): number | null {
  const [probed, setProbed] = useState<{ video: string; duration: number | null } | null>(null)
  const chosen = video.trim()
  useEffect(() => {
    if (!open || chosen === '') return
    const stop = new AbortController()
    probeVideo(probeAddressOf(chosen), VIDEO_PROBE_LIMIT_MS, stop.signal).then(
      (probe) => {
        if (!stop.signal.aborted) setProbed({ video: chosen, duration: roundedVideoDuration(probe.durationSec) })
      },
      () => {
        if (!stop.signal.aborted) setProbed({ video: chosen, duration: null })
      },
    )
    return () => stop.abort()
  }, [open, chosen])
  return open && probed !== null && probed.video === chosen ? probed.duration : null
}

export function PreciseVideoReplaceDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, definitions, pointsRules } = props
  const { t } = useTranslation()
  const pipeline = useContext(PrecisePipelineContext)
  const pipelineBusy = pipeline?.busy ?? false
  const preDefinition = definitions[PRE_ANALYSIS_TASK]
  const preciseDefinition = definitions[PRECISE_ANALYSIS_TASK]
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const productFolder = (product.productDirPath ?? '').trim()

  const [video, setVideo] = useVideoSource(open, product.id, props.initialVideoPath)
  const [subjectName, setSubjectName] = useState('')
  const [supplementPrompt, setSupplementPrompt] = useState('')
  const [extraImages, setExtraImages] = useState<string[]>([])
  const [preModelPick, setPreModelPick] = useState('')
  const [preciseModelPick, setPreciseModelPick] = useState('')
  const [resolutionPick, setResolutionPick] = useState('')
  const [ratioPick, setRatioPick] = useState('')

  useDialogReset(open, product.id, () => {
    setSubjectName('')
    setSupplementPrompt('')
    setExtraImages([])
    setPreModelPick('')
    setPreciseModelPick('')
    setResolutionPick('')
    setRatioPick('')
  })

  const durationRounded = useProbedDuration(open, video)
  const preModel = fieldChoice(preDefinition, 'model_key', preModelPick)
  const preciseModel = fieldChoice(preciseDefinition, 'model_key', preciseModelPick)
  const byModel = { model_key: preciseModel.value }
  const resolution = fieldChoice(preciseDefinition, 'resolution', resolutionPick, byModel)
  const ratio = fieldChoice(preciseDefinition, 'ratio', ratioPick, byModel)

  // Each output model offers its own resolutions: a new model starts at the
  // first of them.
  const chooseOutputModel = (modelKey: string) => {
    setPreciseModelPick(modelKey)
    setResolutionPick(fieldChoice(preciseDefinition, 'resolution', '', { model_key: modelKey }).options[0]?.value ?? '')
  }

  const state: PreciseReplaceState = {
    accessToken: session.accessToken,
    pointsBalance: session.pointsBalance,
    preDefinition,
    preciseDefinition,
    pointsRules,
    productImage,
    productFolder,
    video,
    subjectName,
    supplementPrompt,
    extraImages,
    preModelKey: preModel.value,
    preciseModelKey: preciseModel.value,
    resolution: resolution.value,
    ratio: ratio.value,
    durationRounded,
  }

  const { checking, submit } = usePreciseSubmit({ open, productKey: product.id, pipeline, onDone: () => onOpenChange(false) })
  const locked = checking || pipelineBusy

  return (
    <DialogFrame
      width="compact"
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.videoProductPreciseReplaceGeneration')}
      product={product}
      productImage={productImage}
      coverText={pipelineBusy ? t('productWorkspace.shared.analyzingVideoShort') : null}
      closeLabel={t('productWorkspace.shared.cancel')}
      footer={
        <>
          <DialogCancelButton />
          <StartGenerationButton estimate={preciseReplaceEstimate(state)} submitting={locked} enabled={preciseReplaceEnabled(state, pipelineBusy)} onClick={() => void submit(state)} busyText={pipelineBusy ? t('productWorkspace.shared.analyzingVideo') : undefined} />
        </>
      }
    >
      <div className="rounded-lg border border-[var(--line)] px-3 py-2 text-xs text-[var(--muted)]">
        <p>{t('productWorkspace.shared.flowHintTwoStep')}</p>
        <ol className="mt-1 list-decimal pl-4">
          <li>{t('productWorkspace.shared.videoReplacePreAnalysis')}</li>
          <li>{t('productWorkspace.shared.videoProductPreciseReplaceGeneration')}</li>
        </ol>
      </div>
      <ReplaceInputs
        video={{ value: video, onChange: setVideo }}
        accessToken={session.accessToken}
        product={product}
        name={{ label: t('productWorkspace.shared.replacedSubjectName'), placeholder: t('productWorkspace.shared.replacedSubjectPlaceholder'), value: subjectName, onChange: setSubjectName }}
        supplement={{ placeholder: t('productWorkspace.shared.preciseSupplementPlaceholder'), value: supplementPrompt, onChange: setSupplementPrompt }}
        extraImages={{ title: t('productWorkspace.shared.extraProductDetails'), overLimitText: translate('productWorkspace.shared.extraImagesMax3'), paths: extraImages, onChange: setExtraImages }}
        disabled={locked}
      />
      <div className="grid grid-cols-2 gap-3">
        <ModelSelect label={t('productWorkspace.shared.preAnalysisModel')} {...preModel} onChange={setPreModelPick} />
        <ModelSelect label={t('productWorkspace.shared.outputModel')} {...preciseModel} onChange={chooseOutputModel} />
        <ResolutionSelect {...resolution} onChange={setResolutionPick} />
        <RatioSelect {...ratio} onChange={setRatioPick} />
      </div>
    </DialogFrame>
  )
}
