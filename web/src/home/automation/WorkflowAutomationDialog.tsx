import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import * as Dialog from '@radix-ui/react-dialog'
import * as Switch from '@radix-ui/react-switch'
import { Loader2, X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { announceWorkflowAutomationUpdated, createWorkflowAutomationTasks } from '../../shared/commands/automation'
import { fetchProductOption } from '../../shared/commands/products'
import type { FormValue, TaskFormField, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import type { AuthSession } from '../../shared/cloud/session'
import { translate } from '../../shared/i18n'
import { CheckboxField } from '../form/CheckboxField'
import { listValue, pageErrorMessage } from '../form/fileRules'
import { RadioField } from '../form/RadioField'
import { fieldOptionsByKey, type FieldOption } from '../form/schema'
import { SelectField } from '../form/SelectField'
import { buttonClass, focusRing, hintClass, inputClass, primaryButtonClass } from '../form/styles'
import { TaskFileField } from '../form/TaskFileField'
import {
  EMPTY_WORKFLOW_OPTION_LISTS,
  MAIN_IMAGE_RATIOS,
  WORKFLOW_COUNT_MAX,
  WORKFLOW_COUNT_MIN,
  WORKFLOW_OPTION_KEYS,
  aPlusRatioOptionsOf,
  buildWorkflowConfig,
  canRunWorkflow,
  clampWorkflowCount,
  detailRatioOptionsOf,
  estimateWorkflowPoints,
  initialWorkflowDialogState,
  normalizeWorkflowOptions,
  pickWorkflowSelects,
  platformOptionsOf,
  sellingRatioOptionsOf,
  spokenDurationFallback,
  subtitleOptionsOf,
  videoDurationOptions,
  videoResolutionOptions,
  withVideoModel,
  type WorkflowDefinitions,
  type WorkflowDialogState,
  type WorkflowMode,
  type WorkflowOptionListKey,
  type WorkflowOptionLists,
} from './workflowConfig'
import { initialWorkflowNodes } from './workflowNodes'

export interface WorkflowAutomationDialogProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  session: AuthSession
  definitions: WorkflowDefinitions
  pointsRules: readonly unknown[]
  onCreated: () => void
}

const MIB = 1024 * 1024

// The product photos, picked as a task file list: up to 50 images of 10 MiB.
const IMAGES_FIELD: TaskFormField = {
  key: 'wf_images',
  type: 'taskFile',
  required: true,
  multiple: true,
  fileExt: ['png', 'jpg', 'jpeg', 'webp', 'bmp'],
  maxFileSize: 10 * MIB,
}

const LIST_KEYS = Object.keys(WORKFLOW_OPTION_KEYS) as WorkflowOptionListKey[]

// The four cloud lists, asked for together; one failing empties them all, so
// that "Run" never starts a workflow on a partial picture.
async function loadOptionLists(accessToken: string): Promise<WorkflowOptionLists> {
  const answers = await Promise.all(LIST_KEYS.map((key) => fetchProductOption(accessToken, WORKFLOW_OPTION_KEYS[key])))
  const lists = { ...EMPTY_WORKFLOW_OPTION_LISTS }
  LIST_KEYS.forEach((key, index) => {
    lists[key] = normalizeWorkflowOptions(answers[index])
  })
  return lists
}

function newRecord(file: string, batchId: string, configJson: string, nodesStateJson: string, now: number): WorkflowAutomationTaskRow {
  return {
    id: crypto.randomUUID(),
    batchId,
    sourceImagePath: file,
    productId: '',
    productName: '',
    productBaseImagePath: '',
    status: 'queued',
    configJson,
    nodesStateJson,
    executedNodes: 0,
    failedNodes: 0,
    errorMessage: null,
    createdAt: now,
    updatedAt: now,
  }
}

function Section({ id, title, on, onToggle, locked, children }: {
  id: string
  title: string
  on: boolean
  onToggle?: (on: boolean) => void
  locked?: boolean
  children?: ReactNode
}) {
  const titleId = `${id}-title`
  return (
    <section aria-labelledby={titleId} className="flex flex-col gap-3 rounded-xl border border-[var(--line)] p-4">
      <div className="flex items-center justify-between gap-3">
        <h3 id={titleId} className="text-sm font-semibold">
          {title}
        </h3>
        <Switch.Root
          aria-labelledby={titleId}
          checked={on}
          disabled={locked}
          onCheckedChange={(checked) => onToggle?.(checked)}
          className={`relative h-5 w-9 shrink-0 rounded-full bg-[var(--line)] transition-colors data-[state=checked]:bg-[var(--accent)] disabled:cursor-not-allowed disabled:opacity-70 ${focusRing}`}
        >
          <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
        </Switch.Root>
      </div>
      {on && children ? <div className="flex flex-col gap-3">{children}</div> : null}
    </section>
  )
}

function Choice({ id, label, placeholder, options, value, onChange }: {
  id: string
  label: string
  placeholder: string
  options: readonly FieldOption[]
  value: string
  onChange: (value: string) => void
}) {
  const labelId = `${id}-label`
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <span id={labelId} className="text-xs text-[var(--muted)]">
        {label}
      </span>
      <SelectField id={id} labelId={labelId} placeholder={placeholder} options={[...options]} value={value} onChange={onChange} />
    </div>
  )
}

function CountInput({ id, label, value, onChange }: { id: string; label: string; value: string; onChange: (value: string) => void }) {
  return (
    <label htmlFor={id} className="flex max-w-48 flex-col gap-1">
      <span className="text-xs text-[var(--muted)]">{label}</span>
      <input
        id={id}
        type="number"
        inputMode="numeric"
        min={WORKFLOW_COUNT_MIN}
        max={WORKFLOW_COUNT_MAX}
        step={1}
        className={inputClass}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        // Whatever was typed settles on a count the runner accepts.
        onBlur={() => onChange(String(clampWorkflowCount(value)))}
      />
    </label>
  )
}

function SourceChoice({ id, label, manualLabel, mode, onChange }: {
  id: string
  label: string
  manualLabel: string
  mode: WorkflowMode
  onChange: (mode: WorkflowMode) => void
}) {
  const { t } = useTranslation()
  const labelId = `${id}-label`
  const options = [
    { value: 'manual', label: manualLabel },
    { value: 'smart', label: t('workflowAutomation.smartPlan') },
  ]
  return (
    <div className="flex flex-col gap-1">
      <span id={labelId} className="text-xs text-[var(--muted)]">
        {label}
      </span>
      <RadioField labelId={labelId} options={options} value={mode} onChange={(value) => onChange(value === 'manual' ? 'manual' : 'smart')} />
    </div>
  )
}

function Checks({ id, label, options, value, onChange }: {
  id: string
  label?: string
  options: readonly FieldOption[]
  value: string[]
  onChange: (value: string[]) => void
}) {
  const labelId = `${id}-label`
  return (
    <div className="flex flex-col gap-1">
      <span id={labelId} className={label ? 'text-xs text-[var(--muted)]' : 'sr-only'}>
        {label}
      </span>
      <CheckboxField labelId={labelId} options={[...options]} value={value} onChange={onChange} />
    </div>
  )
}

const grid = 'grid grid-cols-1 gap-3 sm:grid-cols-2'

export function WorkflowAutomationDialog({ open, onOpenChange, session, definitions, pointsRules, onCreated }: WorkflowAutomationDialogProps) {
  const { t } = useTranslation()
  const accessToken = session.accessToken?.trim() ?? ''
  const [form, setForm] = useState<WorkflowDialogState>(initialWorkflowDialogState)
  const [files, setFiles] = useState<string[]>([])
  const [lists, setLists] = useState<WorkflowOptionLists>(EMPTY_WORKFLOW_OPTION_LISTS)
  const [submitting, setSubmitting] = useState(false)
  // Taken before the first await, so a second press lands on it.
  const submittingRef = useRef(false)
  const listsTicket = useRef(0)

  // Each opening picks the selects against the definitions and asks the
  // cloud for the four lists; closing forgets the photos.
  useEffect(() => {
    const ticket = ++listsTicket.current
    if (!open) {
      setFiles([])
      setSubmitting(false)
      submittingRef.current = false
      return
    }
    setForm((state) => pickWorkflowSelects(state, definitions, true))
    setLists(EMPTY_WORKFLOW_OPTION_LISTS)
    if (accessToken === '') return
    loadOptionLists(accessToken).then(
      (loaded) => {
        if (ticket === listsTicket.current) setLists(loaded)
      },
      () => {
        if (ticket === listsTicket.current) setLists(EMPTY_WORKFLOW_OPTION_LISTS)
      },
    )
    // Definitions arriving later are handled below, without asking again.
  }, [open, accessToken])

  const definitionsSeen = useRef(definitions)
  useEffect(() => {
    if (definitionsSeen.current === definitions) return
    definitionsSeen.current = definitions
    if (open) setForm((state) => pickWorkflowSelects(state, definitions, false))
  }, [open, definitions])

  const config = useMemo(() => buildWorkflowConfig(form), [form])
  const perWorkflow = useMemo(() => estimateWorkflowPoints(config, definitions, pointsRules), [config, definitions, pointsRules])
  const total = perWorkflow * files.length
  const balance = typeof session.pointsBalance === 'number' && Number.isFinite(session.pointsBalance) ? session.pointsBalance : 0

  const main = definitions.mainImage
  const detail = definitions.detailImage
  const selling = definitions.sellingPointConversion
  const aPlus = definitions.amazonAPlus
  const video = definitions.mainProductVideo
  const spoken = definitions.spokenCommerceVideo
  const spokenDurations = videoDurationOptions(spoken, form.spokenCommerceVideo.modelKey)

  const runnable = canRunWorkflow(form, {
    accessToken,
    fileCount: files.length,
    totalPoints: total,
    balance,
    optionLists: lists,
    definitions,
    submitting,
    spokenDurationOptionCount: spokenDurations.length,
  })

  const change = <K extends keyof WorkflowDialogState>(section: K, fields: Partial<WorkflowDialogState[K]>) =>
    setForm((state) => ({ ...state, [section]: { ...state[section], ...fields } }))

  const submit = async () => {
    if (submittingRef.current || !runnable) return
    submittingRef.current = true
    setSubmitting(true)
    try {
      const batchId = crypto.randomUUID()
      const now = Date.now()
      const configJson = JSON.stringify(config)
      const nodesStateJson = JSON.stringify(initialWorkflowNodes(config))
      const records = files.map((file) => newRecord(file, batchId, configJson, nodesStateJson, now))
      await createWorkflowAutomationTasks(records)
      announceWorkflowAutomationUpdated()
      toast.success(translate('workflowAutomation.tasksCreated', { count: records.length }))
      onCreated()
      onOpenChange(false)
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('workflowAutomation.createFailed')))
    } finally {
      submittingRef.current = false
      setSubmitting(false)
    }
  }

  const shared = (key: string) => t(`productWorkspace.shared.${key}`)
  const model = (id: string, options: readonly FieldOption[], value: string, onChange: (value: string) => void) => (
    <Choice id={id} label={shared('model')} placeholder={shared('selectModel')} options={options} value={value} onChange={onChange} />
  )
  const language = (id: string, options: readonly FieldOption[], value: string, onChange: (value: string) => void) => (
    <Choice id={id} label={shared('generationLanguage')} placeholder={shared('selectLanguage')} options={options} value={value} onChange={onChange} />
  )
  const platform = (id: string, options: readonly FieldOption[], value: string, onChange: (value: string) => void) => (
    <Choice id={id} label={shared('ecommercePlatform')} placeholder={shared('selectPlatform')} options={options} value={value} onChange={onChange} />
  )
  const ratio = (id: string, label: string, options: readonly FieldOption[], value: string, onChange: (value: string) => void) => (
    <Choice id={id} label={label} placeholder={shared('selectRatio')} options={options} value={value} onChange={onChange} />
  )

  const mainForm = form.mainImage
  const detailForm = form.detailImage
  const sellingForm = form.sellingPointConversion
  const aPlusForm = form.amazonAPlus
  const videoForm = form.mainProductVideo
  const spokenForm = form.spokenCommerceVideo
  const subtitleLabels = { withSubtitles: shared('withSubtitles'), withoutSubtitles: shared('withoutSubtitles') }

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[60] bg-black/45" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[61] flex max-h-[90vh] w-[min(860px,94vw)] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-2xl bg-[var(--panel)] text-[var(--text)] shadow-2xl"
        >
          <header className="flex items-center justify-between gap-4 border-b border-[var(--line)] px-6 py-4">
            <Dialog.Title className="text-lg font-semibold">{t('workflowAutomation.createDialogTitle')}</Dialog.Title>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={18} aria-hidden />
            </Dialog.Close>
          </header>

          <div className="flex flex-col gap-4 overflow-y-auto px-6 py-4">
            <section aria-labelledby="wf-images-title" className="flex flex-col gap-2">
              <h3 id="wf-images-title" className="text-sm font-semibold">
                {t('workflowAutomation.productImages')}
              </h3>
              <TaskFileField field={IMAGES_FIELD} value={files} onChange={(value: FormValue) => setFiles(listValue(value))} />
            </section>

            <Section id="wf-product" title={t('workflowAutomation.enableProductCreation')} on locked />

            <Section id="wf-main" title={t('workflowAutomation.enableMainImage')} on={mainForm.enabled} onToggle={(enabled) => change('mainImage', { enabled })}>
              <div className={grid}>
                {platform('wf-main-platform', platformOptionsOf(main), mainForm.platformId, (platformId) => change('mainImage', { platformId }))}
                {model('wf-main-model', fieldOptionsByKey(main, 'model_key'), mainForm.modelKey, (modelKey) => change('mainImage', { modelKey }))}
                {language('wf-main-language', fieldOptionsByKey(main, 'image_text_language'), mainForm.language, (value) => change('mainImage', { language: value }))}
                {ratio('wf-main-ratio', shared('generateRatio'), MAIN_IMAGE_RATIOS, mainForm.imageRatio, (imageRatio) => change('mainImage', { imageRatio }))}
              </div>
              <SourceChoice id="wf-main-source" label={t('workflowAutomation.typeSource')} manualLabel={t('workflowAutomation.manualType')} mode={mainForm.mode} onChange={(mode) => change('mainImage', { mode })} />
              {mainForm.mode === 'smart' ? (
                <CountInput id="wf-main-count" label={t('workflowAutomation.mainImageCount')} value={mainForm.count} onChange={(count) => change('mainImage', { count })} />
              ) : (
                <Checks id="wf-main-types" label={t('workflowAutomation.manualType')} options={lists.mainImageTypes} value={mainForm.typeValues} onChange={(typeValues) => change('mainImage', { typeValues })} />
              )}
            </Section>

            <Section
              id="wf-selling"
              title={t('workflowAutomation.enableSellingPointConversion')}
              on={sellingForm.enabled}
              onToggle={(enabled) => change('sellingPointConversion', { enabled })}
            >
              <div className={grid}>
                {platform('wf-selling-platform', platformOptionsOf(selling), sellingForm.platformId, (platformId) => change('sellingPointConversion', { platformId }))}
                {model('wf-selling-model', fieldOptionsByKey(selling, 'model_key'), sellingForm.modelKey, (modelKey) => change('sellingPointConversion', { modelKey }))}
                {language('wf-selling-language', fieldOptionsByKey(selling, 'generation_language'), sellingForm.language, (value) => change('sellingPointConversion', { language: value }))}
                {ratio('wf-selling-ratio', shared('ratio'), sellingRatioOptionsOf(selling), sellingForm.ratio, (value) => change('sellingPointConversion', { ratio: value }))}
              </div>
              <CountInput id="wf-selling-count" label={t('workflowAutomation.conversionCount')} value={sellingForm.count} onChange={(count) => change('sellingPointConversion', { count })} />
            </Section>

            <Section id="wf-detail" title={t('workflowAutomation.enableDetailImage')} on={detailForm.enabled} onToggle={(enabled) => change('detailImage', { enabled })}>
              <div className={grid}>
                {platform('wf-detail-platform', platformOptionsOf(detail), detailForm.platformId, (platformId) => change('detailImage', { platformId }))}
                {model('wf-detail-model', fieldOptionsByKey(detail, 'model_key'), detailForm.modelKey, (modelKey) => change('detailImage', { modelKey }))}
                {language('wf-detail-language', fieldOptionsByKey(detail, 'image_text_language'), detailForm.language, (value) => change('detailImage', { language: value }))}
                {ratio('wf-detail-ratio', t('workflowAutomation.screenRatio'), detailRatioOptionsOf(detail), detailForm.ratio, (value) => change('detailImage', { ratio: value }))}
              </div>
              <SourceChoice id="wf-detail-source" label={t('workflowAutomation.screenSource')} manualLabel={t('workflowAutomation.manualScreen')} mode={detailForm.mode} onChange={(mode) => change('detailImage', { mode })} />
              {detailForm.mode === 'smart' ? (
                <CountInput id="wf-detail-count" label={t('workflowAutomation.detailImageCount')} value={detailForm.count} onChange={(count) => change('detailImage', { count })} />
              ) : (
                <Checks id="wf-detail-screens" label={t('workflowAutomation.manualScreen')} options={lists.detailImageTypes} value={detailForm.screenValues} onChange={(screenValues) => change('detailImage', { screenValues })} />
              )}
            </Section>

            <Section id="wf-aplus" title={t('workflowAutomation.enableAmazonAPlus')} on={aPlusForm.enabled} onToggle={(enabled) => change('amazonAPlus', { enabled })}>
              <div className={grid}>
                {model('wf-aplus-model', fieldOptionsByKey(aPlus, 'model_key'), aPlusForm.modelKey, (modelKey) => change('amazonAPlus', { modelKey }))}
                {language('wf-aplus-language', fieldOptionsByKey(aPlus, 'image_text_language'), aPlusForm.language, (value) => change('amazonAPlus', { language: value }))}
                {ratio('wf-aplus-ratio', shared('generateRatio'), aPlusRatioOptionsOf(aPlus), aPlusForm.ratio, (value) => change('amazonAPlus', { ratio: value }))}
              </div>
              <SourceChoice id="wf-aplus-source" label={t('workflowAutomation.moduleSource')} manualLabel={t('workflowAutomation.manualModule')} mode={aPlusForm.mode} onChange={(mode) => change('amazonAPlus', { mode })} />
              {aPlusForm.mode === 'smart' ? (
                <CountInput id="wf-aplus-count" label={t('workflowAutomation.moduleCountMax')} value={aPlusForm.count} onChange={(count) => change('amazonAPlus', { count })} />
              ) : (
                <Checks id="wf-aplus-modules" label={t('workflowAutomation.manualModule')} options={lists.amazonAPlusModules} value={aPlusForm.moduleValues} onChange={(moduleValues) => change('amazonAPlus', { moduleValues })} />
              )}
            </Section>

            <Section id="wf-video" title={t('workflowAutomation.enableMainProductVideo')} on={videoForm.enabled} onToggle={(enabled) => change('mainProductVideo', { enabled })}>
              <div className={grid}>
                {model('wf-video-model', fieldOptionsByKey(video, 'model_key'), videoForm.modelKey, (modelKey) =>
                  setForm((state) => ({ ...state, mainProductVideo: withVideoModel(state.mainProductVideo, video, modelKey) })),
                )}
                {language('wf-video-language', fieldOptionsByKey(video, 'generation_language'), videoForm.language, (value) => change('mainProductVideo', { language: value }))}
                <Choice id="wf-video-resolution" label={shared('resolution')} placeholder={shared('select')} options={videoResolutionOptions(video, videoForm.modelKey)} value={videoForm.resolution} onChange={(resolution) => change('mainProductVideo', { resolution })} />
                {ratio('wf-video-ratio', shared('aspectRatio'), fieldOptionsByKey(video, 'ratio'), videoForm.ratio, (value) => change('mainProductVideo', { ratio: value }))}
                <Choice id="wf-video-duration" label={t('workflowAutomation.durationSeconds')} placeholder={shared('selectDuration')} options={videoDurationOptions(video, videoForm.modelKey)} value={videoForm.duration} onChange={(duration) => change('mainProductVideo', { duration })} />
                <Choice id="wf-video-narration" label={t('workflowAutomation.narrationLabel')} placeholder={shared('select')} options={fieldOptionsByKey(video, 'narration_enabled')} value={videoForm.narration} onChange={(narration) => change('mainProductVideo', { narration })} />
                <Choice id="wf-video-subtitles" label={t('workflowAutomation.subtitlesLabel')} placeholder={shared('select')} options={subtitleOptionsOf(video, subtitleLabels)} value={videoForm.subtitles} onChange={(subtitles) => change('mainProductVideo', { subtitles })} />
              </div>
              <Checks id="wf-video-shots" label={t('workflowAutomation.mainVideoShots')} options={lists.mainVideoTypes} value={videoForm.shots} onChange={(shots) => change('mainProductVideo', { shots })} />
            </Section>

            <Section id="wf-spoken" title={t('workflowAutomation.enableSpokenCommerceVideo')} on={spokenForm.enabled} onToggle={(enabled) => change('spokenCommerceVideo', { enabled })}>
              <div className={grid}>
                {model('wf-spoken-model', fieldOptionsByKey(spoken, 'model_key'), spokenForm.modelKey, (modelKey) =>
                  setForm((state) => ({
                    ...state,
                    spokenCommerceVideo: withVideoModel(state.spokenCommerceVideo, spoken, modelKey, spokenDurationFallback(spoken)),
                  })),
                )}
                <Choice id="wf-spoken-gender" label={shared('hostGender')} placeholder={t('workflowAutomation.genderPlaceholder')} options={fieldOptionsByKey(spoken, 'model_gender')} value={spokenForm.gender} onChange={(gender) => change('spokenCommerceVideo', { gender })} />
                <Choice id="wf-spoken-skin" label={shared('hostSkinTone')} placeholder={t('workflowAutomation.skinPlaceholder')} options={fieldOptionsByKey(spoken, 'model_skin_tone')} value={spokenForm.skinTone} onChange={(skinTone) => change('spokenCommerceVideo', { skinTone })} />
                <Choice id="wf-spoken-age" label={shared('hostAgeStage')} placeholder={t('workflowAutomation.agePlaceholder')} options={fieldOptionsByKey(spoken, 'model_age_stage')} value={spokenForm.ageStage} onChange={(ageStage) => change('spokenCommerceVideo', { ageStage })} />
                <Choice id="wf-spoken-race" label={shared('hostRace')} placeholder={t('workflowAutomation.racePlaceholder')} options={fieldOptionsByKey(spoken, 'model_race')} value={spokenForm.race} onChange={(race) => change('spokenCommerceVideo', { race })} />
                {language('wf-spoken-language', fieldOptionsByKey(spoken, 'generation_language'), spokenForm.language, (value) => change('spokenCommerceVideo', { language: value }))}
                <Choice id="wf-spoken-resolution" label={shared('resolution')} placeholder={shared('select')} options={videoResolutionOptions(spoken, spokenForm.modelKey)} value={spokenForm.resolution} onChange={(resolution) => change('spokenCommerceVideo', { resolution })} />
                {ratio('wf-spoken-ratio', shared('aspectRatio'), fieldOptionsByKey(spoken, 'ratio'), spokenForm.ratio, (value) => change('spokenCommerceVideo', { ratio: value }))}
                <Choice id="wf-spoken-duration" label={t('workflowAutomation.durationSeconds')} placeholder={shared('selectDuration')} options={spokenDurations} value={spokenForm.duration} onChange={(duration) => change('spokenCommerceVideo', { duration })} />
              </div>
            </Section>
          </div>

          <footer className="flex flex-wrap items-center justify-between gap-3 border-t border-[var(--line)] px-6 py-4">
            <p className={hintClass} data-testid="workflow-estimate">
              {t('workflowAutomation.pointsEstimateFooter', { total, perTask: perWorkflow, files: files.length, balance })}
            </p>
            <div className="flex items-center gap-2">
              <Dialog.Close className={buttonClass}>{shared('cancel')}</Dialog.Close>
              <button type="button" className={primaryButtonClass} disabled={!runnable} onClick={() => void submit()}>
                {submitting ? <Loader2 size={14} aria-hidden className="animate-spin" /> : null}
                {t('workflowAutomation.confirmExecute')}
              </button>
            </div>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
