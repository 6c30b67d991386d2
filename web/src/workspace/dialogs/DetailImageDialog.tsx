// The detail page dialog: the merchant orders the page's screens, the cloud
// writes one unified design and a prompt per screen, and the page is made
// either as one task per screen or as one task drawing every screen into a
// single long picture.
import { useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { classifyDetailAnswer } from '../../home/automation/workflowConfig'
import { estimatePointsPerTask, fieldOptionsByKey, type FieldOption } from '../../home/form/schema'
import { hintClass, inputClass } from '../../home/form/styles'
import { generateDetailScreenPrompt, generateProductSetPrompts, planDetailImageScreens } from '../../shared/commands/analysis'
import { buildImageTaskInput } from '../../shared/commands/composite'
import type { ProductPointsRuleRow } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { ChoiceSelect } from '../../home/sameStyle/ChoiceSelect'
import type { FeatureDialogProps } from '../featureDialogs'
import type { Check } from '../tools/orderedChecks'
import { CreditSubmitButton, ExtraImagesField, ReferenceSlot, choiceAmong } from './shared/dialogParts'
import { GeneratePromptButton, ImageSelects, PromptBox, useHeldChoices } from './shared/fieldGroups'
import {
  acceptedScreenPrompt,
  detailNames,
  fullPageBaseName,
  fullPagePrompt,
  screenBaseName,
  singleScreenPrompt,
  wantsVerticalStitch,
} from './shared/detailPrompts'
import { dialogProductImage, ecommercePlatformOptions, typePlanRequest } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { TypePickList, mayAskForPrompt, useTypePicks } from './shared/typePicks'
import { TypeSetFrame, withReference, type TypeSetSubmitBase } from './shared/typeSetDialog'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit, type FeatureSubmission, type PlannedTask } from './shared/useFeatureSubmit'
import { usePromptFanOut } from './shared/usePromptFanOut'
import { usePromptRequest } from './shared/usePromptRequest'

export const DETAIL_IMAGE_PRODUCT_TYPE = 'cloud.product_detail_image'
const DEFAULT_MODEL = 'doubao-seedream-5.0-lite'
const DEFAULT_PLATFORM = 'taobao'
const DEFAULT_RATIO = '1:1'
const SCREEN_RATIO = '3:4'

export type DetailMode = 'multi' | 'single'

// One selected screen as it is sent.
export interface DetailScreen {
  value: string
  label: string
  prompt: string
  ratio: string
}

// A screen's ratio: its own while offered, else 3:4 when offered, else the
// first offered; the page's ratio when the definition offers none.
export function screenRatioOf(held: string | undefined, options: readonly FieldOption[], globalRatio: string): string {
  if (options.length === 0) return globalRatio
  const offered = (value: string | undefined) => value !== undefined && options.some((option) => option.value === value)
  if (offered(held)) return held as string
  return offered(SCREEN_RATIO) ? SCREEN_RATIO : options[0].value
}

const hasParam = (rules: readonly ProductPointsRuleRow[], modelKey: string, key: string) => {
  const ofProduct = rules.filter((rule) => typeof rule?.productType === 'string' && rule.productType.trim() === DETAIL_IMAGE_PRODUCT_TYPE)
  const modelOf = (rule: ProductPointsRuleRow) => (typeof rule.modelKey === 'string' ? rule.modelKey : '')
  const rule = ofProduct.find((candidate) => modelOf(candidate) === modelKey.trim()) ?? ofProduct.find((candidate) => modelOf(candidate) === '')
  const params = rule?.pointsCostParams
  return typeof params === 'object' && params !== null && !Array.isArray(params) && Object.prototype.hasOwnProperty.call(params, key)
}

// The credits of the selected screens, each at its own ratio; the rule is
// told it is one screen at a time when it prices by screen count.
export function detailImageEstimate(
  rules: readonly ProductPointsRuleRow[],
  modelKey: string,
  fields: { platformId: string; language: string },
  screenRatios: readonly string[],
): number {
  const perScreen = hasParam(rules, modelKey, 'detail_screen_count')
  let sum = 0
  for (const ratio of screenRatios) {
    const values: Record<string, unknown> = { platform_id: fields.platformId, image_text_language: fields.language, image_ratio: ratio }
    if (perScreen) values.detail_screen_count = 1
    sum += estimatePointsPerTask([...rules], DETAIL_IMAGE_PRODUCT_TYPE, modelKey, values)
  }
  return Math.round(sum)
}

export interface DetailSubmitState extends TypeSetSubmitBase {
  screens: readonly DetailScreen[]
  unifiedDesign: string
  platformId: string
  globalRatio: string
}

// Every screen, the unified design and each screen's prompt are there.
export const detailReady = (state: Pick<DetailSubmitState, 'screens' | 'unifiedDesign'>) =>
  state.screens.length > 0 && state.unifiedDesign.trim() !== '' && state.screens.every((screen) => screen.prompt.trim() !== '')

export function detailImageChecks(state: DetailSubmitState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.accessToken, textKey: 'productWorkspace.shared.loginRequiredDetail' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k57' },
    { kind: 'input', name: 'ready', holds: detailReady(state), textKey: 'productWorkspace.auto.k100' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingProductImage' },
    { kind: 'input', name: 'selection', holds: state.screens.length > 0, textKey: 'productWorkspace.shared.selectAtLeastOneScreen' },
    {
      kind: 'readiness',
      productType: DETAIL_IMAGE_PRODUCT_TYPE,
      cannotVerifyKey: 'productWorkspace.auto.k50',
      notReadyKey: 'productWorkspace.shared.detailNotReady',
    },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
  ]
}

const commonInput = (state: DetailSubmitState) => ({
  productImagePath: state.productImage.trim(),
  outputDir: state.outputDir.trim(),
  platformId: state.platformId,
  modelKey: state.modelKey,
  language: state.language,
  imageKind: 'detail',
  referencePath: state.referencePath,
  extraProductImagePaths: [...state.extraImages],
})

// One task per screen, each drawn alone under the unified design.
export function multiScreenTasks(state: DetailSubmitState): PlannedTask[] {
  const names = detailNames()
  return state.screens.map((screen, position) => ({
    input: buildImageTaskInput({
      ...commonInput(state),
      imageRatio: screen.ratio,
      prompt: singleScreenPrompt(state.platformId, state.unifiedDesign, position, screen.label, screen.prompt),
      customBaseName: screenBaseName(names, position, screen.label),
      detailScreenCount: 1,
      detailMultiScreen: true,
    }),
    label: screen.label.trim() !== '' ? screen.label.trim() : translate('productWorkspace.shared.screenFallback', { index: position + 1 }),
  }))
}

// One task drawing every screen, top to bottom, into one long picture.
export function singleOutputTask(state: DetailSubmitState): PlannedTask {
  const names = detailNames()
  const count = state.screens.length
  const labels = state.screens.map((screen) => screen.label)
  const only = (labels[0] ?? '').trim()
  return {
    input: buildImageTaskInput({
      ...commonInput(state),
      imageRatio: state.globalRatio,
      prompt: fullPagePrompt(
        state.platformId,
        state.unifiedDesign,
        state.screens.map((screen) => screen.prompt),
      ),
      customBaseName: fullPageBaseName(names, labels),
      detailScreenCount: count,
      detailVerticalStitch: wantsVerticalStitch(count, state.modelKey),
    }),
    label: count > 1 ? translate('productWorkspace.shared.detailFullPage', { count }) : only !== '' ? only : names.short,
  }
}

export function detailImageSubmission(state: DetailSubmitState, mode: DetailMode): FeatureSubmission {
  return {
    productType: DETAIL_IMAGE_PRODUCT_TYPE,
    accessToken: state.accessToken,
    checks: detailImageChecks(state),
    creates: mode === 'multi' ? 'group' : 'task',
    tasks: () => (mode === 'multi' ? multiScreenTasks(state) : [singleOutputTask(state)]),
    notice: (count) =>
      mode === 'multi' && count > 1
        ? translate('productWorkspace.shared.detailTasksCreatedMulti', { count })
        : translate('productWorkspace.shared.detailTasksCreatedSingle'),
    failureKey: 'productWorkspace.auto.k14',
  }
}

// What one screen's own prompt button checks, in this order; `order` is
// the screens as they stand at the press.
export function screenPromptChecks(request: {
  unifiedDesign: string
  order: readonly string[]
  screen: string
  position: number
  accessToken: string | null | undefined
}): Check[] {
  const refuse = (holds: boolean, key: string) => () => (holds ? null : translate(key))
  return [
    { name: 'unifiedDesign', run: refuse(request.unifiedDesign.trim() !== '', 'productWorkspace.shared.fillUnifiedDesignFirst') },
    { name: 'order', run: refuse(request.order[request.position] === request.screen, 'productWorkspace.shared.screenOrderChanged') },
    { name: 'selection', run: refuse(request.order.length > 0, 'productWorkspace.shared.selectAtLeastOneScreen') },
    { name: 'signedIn', run: refuse((request.accessToken ?? '').trim() !== '', 'productWorkspace.shared.loginRequiredPrompt') },
  ]
}

interface Inputs {
  unifiedDesign: string
  prompts: Record<string, string>
  ratios: Record<string, string>
  referencePath: string
  extraImages: string[]
}

const START: Inputs = { unifiedDesign: '', prompts: {}, ratios: {}, referencePath: '', extraImages: [] }

export function DetailImageDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules, onTasksCreated } = props
  const { t } = useTranslation()
  const definition = props.definitions[DETAIL_IMAGE_PRODUCT_TYPE]
  const accessToken = session?.accessToken ?? null
  const token = (accessToken ?? '').trim()
  const productImage = dialogProductImage(props.baseImagePathOverride, product)

  const [inputs, setInputs] = useState<Inputs>(START)
  const patch = (change: Partial<Inputs>) => setInputs((current) => ({ ...current, ...change }))
  const { held, pick } = useHeldChoices({ model: '', language: '', platform: DEFAULT_PLATFORM, ratio: '' })
  const [mode, setMode] = useState<DetailMode>('multi')
  useDialogReset(open, product.id, () => setInputs(START))
  const promptRequest = usePromptRequest(open, product.id)
  const generating = promptRequest.running

  const picks = useTypePicks({
    open,
    productKey: product.id,
    accessToken,
    optionKey: 'detail_image_types',
    defaultTitleKey: 'productWorkspace.shared.detailScreenSelect',
    planTexts: { emptyKey: 'productWorkspace.auto.k68', appliedKey: 'productWorkspace.shared.detailImagePlanApplied' },
  })
  const { options, order, labelOf } = picks

  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const languageOptions = fieldOptionsByKey(definition, 'image_text_language')
  const platformOptions = ecommercePlatformOptions(definition)
  const ratioOptions = fieldOptionsByKey(definition, 'image_ratio')
  const modelKey = choiceAmong(definition, 'model_key', modelOptions, held.model) || DEFAULT_MODEL
  const language = choiceAmong(definition, 'image_text_language', languageOptions, held.language)
  const platformId = choiceAmong(definition, 'platform_id', platformOptions, held.platform) || DEFAULT_PLATFORM
  const globalRatio = choiceAmong(definition, 'image_ratio', ratioOptions, held.ratio) || DEFAULT_RATIO

  const screens: DetailScreen[] = order.map((value) => ({
    value,
    label: labelOf(value),
    prompt: inputs.prompts[value] ?? '',
    ratio: screenRatioOf(inputs.ratios[value], ratioOptions, globalRatio),
  }))
  const estimate = detailImageEstimate(
    pointsRules,
    modelKey,
    { platformId, language },
    screens.map((screen) => screen.ratio),
  )

  // What the answers in flight compare against when they arrive.
  const latest = useRef({ order, inputs })
  latest.current = { order, inputs }

  const context = () => ({
    accessToken: token,
    platform: platformId,
    productName: product.name ?? '',
    sellingPoints: product.sellingPoints ?? '',
    productImagePath: productImage,
    extraProductImagePaths: [...inputs.extraImages],
    referenceImagePaths: inputs.referencePath !== '' ? [inputs.referencePath] : [],
    generationLanguage: language,
  })

  const screenPrompts = usePromptFanOut<{ key: string; label: string; position: number }>({
    open,
    productKey: product.id,
    request: async (item) => {
      const now = latest.current
      const answer = await generateDetailScreenPrompt({
        ...context(),
        unifiedDesignSnapshot: now.inputs.unifiedDesign.trim(),
        targetScreenIndex: item.position,
        screenOrder: [...now.order],
        screenPrompts: now.order.map((value) => now.inputs.prompts[value] ?? ''),
      })
      const accepted = acceptedScreenPrompt(answer, item.position, item.key, latest.current.order)
      if (accepted === null) throw new Error(translate('productWorkspace.auto.k69'))
      return accepted
    },
    onPrompt: (key, prompt) => setInputs((current) => ({ ...current, prompts: { ...current.prompts, [key]: prompt } })),
    texts: { all: () => '', partial: () => '', one: t('productWorkspace.shared.screenPromptRegenerated') },
  })

  const submitter = useFeatureSubmit({ open, productKey: product.id, onTasksCreated })

  const generateAll = () => {
    if (promptRequest.isRunning() || screenPrompts.anyRunning) return
    if (!mayAskForPrompt(order, token, 'productWorkspace.shared.selectAtLeastOneScreen')) return
    const asked = [...order]
    void promptRequest.run({
      ask: () => generateProductSetPrompts({ ...context(), mainImageTypes: [], detailImageTypes: asked, detailStructuredLayout: true }),
      onAnswer: (answer) => {
        const read = classifyDetailAnswer(answer, asked.length)
        if (read.kind === 'structured') {
          setInputs((current) => {
            const prompts = { ...current.prompts }
            asked.forEach((value, position) => {
              prompts[value] = read.screenPrompts[position]
            })
            return { ...current, unifiedDesign: read.unifiedDesign, prompts }
          })
          toast.success(translate('productWorkspace.shared.detailPromptsGenerated'))
        } else if (read.kind === 'flat') {
          patch({ unifiedDesign: read.prompt })
          toast.warning(translate('productWorkspace.auto.k7'))
        } else {
          toast.error(translate('productWorkspace.auto.k70'))
        }
      },
      failureText: translate('productWorkspace.shared.promptGenFailed'),
    })
  }
  const regenerate = (screen: DetailScreen, position: number) =>
    void screenPrompts.runOne(
      { key: screen.value, label: screen.label, position },
      screenPromptChecks({ unifiedDesign: latest.current.inputs.unifiedDesign, order: latest.current.order, screen: screen.value, position, accessToken }),
    )

  const submitState: DetailSubmitState = {
    accessToken,
    balance: session?.pointsBalance,
    definition,
    productImage,
    outputDir: product.productDirPath ?? '',
    screens,
    unifiedDesign: inputs.unifiedDesign,
    modelKey,
    language,
    platformId,
    globalRatio,
    referencePath: inputs.referencePath,
    extraImages: inputs.extraImages,
    estimate,
  }
  const enabled = detailReady(submitState) && token !== '' && definition != null
  const submit = (chosen: DetailMode) => {
    setMode(chosen)
    void submitter.submit(detailImageSubmission(submitState, chosen))
  }

  const promptBusy = generating || screenPrompts.anyRunning
  return (
    <TypeSetFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.detailImageGeneration')}
      product={product}
      productImage={productImage}
      promptsClassName="flex flex-col gap-4"
      inputs={
        <>
          <div className="grid grid-cols-2 gap-3">
            <ImageSelects
              model={{ options: modelOptions, value: modelKey, onChange: pick('model') }}
              language={{ options: languageOptions, value: language, onChange: pick('language') }}
              platform={{ options: platformOptions, value: platformId, onChange: pick('platform') }}
              ratio={{ label: t('productWorkspace.shared.generateRatio'), options: ratioOptions, value: globalRatio, onChange: pick('ratio') }}
            />
          </div>
          <TypePickList
            picks={picks}
            emptyText={t('productWorkspace.auto.k53')}
            planLabel={t('productWorkspace.shared.aiPlanDetailScreens')}
            onPlan={() => void picks.runPlan(() => planDetailImageScreens(typePlanRequest(token, platformId, product, productImage, options)))}
          />
          <ExtraImagesField paths={inputs.extraImages} onChange={(extraImages) => patch({ extraImages })} accessToken={accessToken} product={product} />
        </>
      }
    >
      <h3 className="text-sm font-semibold">{t('productWorkspace.shared.detailPageGeneration')}</h3>
      <p className={hintClass}>
        {screens.length > 0
          ? t('productWorkspace.shared.selectedScreens', { list: screens.map((screen) => screen.label).join(' → ') })
          : t('productWorkspace.shared.detailScreenHint')}
      </p>
      <ReferenceSlot
        path={inputs.referencePath}
        addLabel={t('productWorkspace.auto.k22')}
        title={t('productWorkspace.auto.k22')}
        accessToken={accessToken}
        product={product}
        onChange={(referencePath) => setInputs(withReference('unifiedDesign', referencePath))}
      />
      <PromptBox
        id="detail-unified-design"
        label={t('productWorkspace.shared.unifiedDesign')}
        labelClassName="text-sm font-medium"
        rows={6}
        textareaClassName={inputClass}
        placeholder={t('productWorkspace.shared.unifiedDesignPlaceholder')}
        value={inputs.unifiedDesign}
        onChange={(unifiedDesign) => patch({ unifiedDesign })}
        generate={{ icon: 'spinner', running: generating, disabled: promptBusy, onClick: generateAll }}
      />
      {screens.map((screen, position) => {
        const index = position + 1
        const running = screenPrompts.isRunning(screen.value)
        return (
          <div key={screen.value} className="flex flex-col gap-2 rounded-lg border border-[var(--line)] p-3">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <span className="text-sm font-medium">{t('productWorkspace.shared.screenLabel', { index, name: screen.label })}</span>
              <div className="flex items-center gap-2">
                {ratioOptions.length > 0 && (
                  <ChoiceSelect
                    label={t('productWorkspace.shared.screenRatioAria', { index })}
                    options={ratioOptions}
                    value={screen.ratio}
                    widthClass="w-28"
                    onChange={(ratio) => setInputs((current) => ({ ...current, ratios: { ...current.ratios, [screen.value]: ratio } }))}
                  />
                )}
                <GeneratePromptButton
                  icon="spinner"
                  ariaLabel={t('workspaceAccess.generateScreenPrompt', { index })}
                  running={running}
                  disabled={running || generating}
                  onClick={() => regenerate(screen, position)}
                />
              </div>
            </div>
            <textarea
              rows={3}
              className={inputClass}
              aria-label={t('productWorkspace.shared.screenPromptPlaceholder', { index })}
              placeholder={t('productWorkspace.shared.screenPromptPlaceholder', { index })}
              value={screen.prompt}
              onChange={(event) => {
                const prompt = event.target.value
                setInputs((current) => ({ ...current, prompts: { ...current.prompts, [screen.value]: prompt } }))
              }}
            />
          </div>
        )
      })}
      <div className="flex justify-end gap-3">
        <CreditSubmitButton
          label={t('productWorkspace.shared.singleScreen')}
          estimate={estimate}
          enabled={enabled}
          submitting={submitter.submitting && mode === 'single'}
          busy={submitter.submitting}
          primary={false}
          onClick={() => submit('single')}
        />
        <CreditSubmitButton
          label={t('productWorkspace.shared.multiScreen')}
          estimate={estimate}
          enabled={enabled}
          submitting={submitter.submitting && mode === 'multi'}
          busy={submitter.submitting}
          onClick={() => submit('multi')}
        />
      </div>
    </TypeSetFrame>
  )
}
