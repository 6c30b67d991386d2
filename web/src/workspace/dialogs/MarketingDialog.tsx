// Content platform and ad platform assets: one marketing picture per chosen
// asset type, each with a prompt the cloud writes for the chosen platform.
// Both variants share one body; the platform only steers the prompts and
// never enters a task.
import { Loader2, Sparkles } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { FieldOption } from '../../home/form/schema'
import { estimatePointsPerTask, fieldOptionsByKey } from '../../home/form/schema'
import { buttonClass } from '../../home/form/styles'
import { generateProductSetPrompts } from '../../shared/commands/analysis'
import type { ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import { holds } from '../tools/orderedChecks'
import { ChoiceField, DialogFrame, ExtraImagesField, ReferenceSlot, TypeOptionList, choiceAmong, textareaClass } from './shared/dialogParts'
import { StartGenerationButton } from './shared/StartGenerationButton'
import {
  PLATFORM_LISTS,
  buildMarketingTaskInput,
  dialogProductImage,
  platformOrDefault,
  selectionOrder,
  type PlatformList,
  type TypeOption,
} from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit } from './shared/useFeatureSubmit'
import { usePromptFanOut } from './shared/usePromptFanOut'
import { useTypeOptions } from './shared/useTypeOptions'

export const MARKETING_PRODUCT_TYPE = 'cloud.marketing_ad_image_generate'

export type MarketingVariant = 'content' | 'ad'

interface VariantTexts {
  titleKey: string
  optionKey: string
  defaultTitleKey: string
  platforms: PlatformList
  platformLabelKey: string
  promptFlag: 'marketingContentTypeRules' | 'marketingAdPlatformTypeRules'
  filePrefixKey: string
  successKey: string
}

export const MARKETING_VARIANTS: Record<MarketingVariant, VariantTexts> = {
  content: {
    titleKey: 'productWorkspace.shared.marketingContentGeneration',
    optionKey: 'marketing_content_types',
    defaultTitleKey: 'productWorkspace.shared.materialTypeSelect',
    platforms: PLATFORM_LISTS.content,
    platformLabelKey: 'productWorkspace.shared.usagePlatform',
    promptFlag: 'marketingContentTypeRules',
    filePrefixKey: 'productWorkspace.shared.marketingContentFilePrefix',
    successKey: 'productWorkspace.shared.contentTasksCreated',
  },
  ad: {
    titleKey: 'productWorkspace.shared.marketingAdGeneration',
    optionKey: 'ad_content_types',
    defaultTitleKey: 'productWorkspace.shared.adMaterialTypeSelect',
    platforms: PLATFORM_LISTS.ad,
    platformLabelKey: 'productWorkspace.shared.adPlatform',
    promptFlag: 'marketingAdPlatformTypeRules',
    filePrefixKey: 'productWorkspace.shared.marketingAdPlatformFilePrefix',
    successKey: 'productWorkspace.shared.adTasksCreated',
  },
}

export const MARKETING_RATIOS = ['1:1', '3:4', '4:5', '9:16', '16:9']
const START_RATIO = '3:4'

// A platform held from the other variant (or no longer listed) is the
// variant's default.
export const marketingPlatform = (variant: MarketingVariant, platformId: string | null | undefined) =>
  platformOrDefault(MARKETING_VARIANTS[variant].platforms, platformId)

// An asset's output name: the variant's prefix and the type's label.
export function marketingBaseName(variant: MarketingVariant, label: string): string {
  const name = label.trim() === '' ? translate('productWorkspace.shared.marketingMaterialFileFallback') : label.trim()
  return `${translate(MARKETING_VARIANTS[variant].filePrefixKey)}${name}`
}

// The type's own prompt, else the first one the answer holds.
export function promptOfAnswer(mainPrompts: unknown, type: string): string {
  if (typeof mainPrompts !== 'object' || mainPrompts === null) return ''
  const prompts = mainPrompts as Record<string, unknown>
  const own = typeof prompts[type] === 'string' ? (prompts[type] as string).trim() : ''
  if (own !== '') return own
  for (const value of Object.values(prompts)) {
    if (typeof value === 'string' && value.trim() !== '') return value.trim()
  }
  return ''
}

const ratioOptionsOf = (definition: ProductDefinition | null | undefined, modelKey: string): FieldOption[] => {
  const offered = fieldOptionsByKey(definition, 'aspect_ratio', { model_key: modelKey })
  return offered.length > 0 ? offered : MARKETING_RATIOS.map((value) => ({ value, label: value }))
}

export interface MarketingCheckState {
  token: string
  definition: unknown
  selected: number
  promptsFilled: boolean
  productImage: string
  perTask: number
  balance: number | null | undefined
}

export function marketingChecks(state: MarketingCheckState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.auto.k92' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k63' },
    { kind: 'input', name: 'prompts', holds: state.promptsFilled, textKey: 'productWorkspace.auto.k89' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingProductImage' },
    { kind: 'input', name: 'selection', holds: state.selected > 0, textKey: 'productWorkspace.auto.k103' },
    { kind: 'readiness', productType: MARKETING_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.auto.k49', notReadyKey: 'productWorkspace.auto.k78' },
    { kind: 'credits', perTask: state.perTask, count: state.selected, balance: state.balance, textKey: 'productWorkspace.shared.mainSetPointsInsufficient' },
  ]
}

type ByType = Readonly<Record<string, string>>

export function MarketingContentDialog(props: FeatureDialogProps) {
  return <MarketingDialogBody variant="content" {...props} />
}

export function MarketingAdDialog(props: FeatureDialogProps) {
  return <MarketingDialogBody variant="ad" {...props} />
}

function MarketingDialogBody({ variant, ...props }: FeatureDialogProps & { variant: MarketingVariant }) {
  const { open, onOpenChange, product, session, pointsRules } = props
  const texts = MARKETING_VARIANTS[variant]
  const { t } = useTranslation()
  const definition = props.definitions[MARKETING_PRODUCT_TYPE]
  const token = session.accessToken?.trim() ?? ''
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const folder = (product.productDirPath ?? '').trim()

  const types = useTypeOptions({ open, accessToken: token, optionKey: texts.optionKey, defaultTitleKey: texts.defaultTitleKey })
  const [picked, setPicked] = useState<string[]>([])
  const [prompts, setPrompts] = useState<ByType>({})
  const [references, setReferences] = useState<ByType>({})
  const [extraImages, setExtraImages] = useState<string[]>([])
  const [heldPlatform, setPlatform] = useState<string>(texts.platforms.defaultId)
  const [heldModel, setModel] = useState('')
  const [heldLanguage, setLanguage] = useState('')
  const [heldRatio, setRatio] = useState(START_RATIO)

  useDialogReset(open, product.id, () => {
    setPicked([])
    setPrompts({})
    setReferences({})
    setExtraImages([])
    setPlatform(texts.platforms.defaultId)
    setModel('')
    setLanguage('')
    setRatio(START_RATIO)
  })

  const platform = marketingPlatform(variant, heldPlatform)
  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const model = choiceAmong(definition, 'model_key', modelOptions, heldModel)
  const values = { model_key: model }
  const languageOptions = fieldOptionsByKey(definition, 'generation_language', values)
  const language = choiceAmong(definition, 'generation_language', languageOptions, heldLanguage, values)
  const ratioOptions = ratioOptionsOf(definition, model)
  const ratio = ratioOptions.some((option) => option.value === heldRatio)
    ? heldRatio
    : choiceAmong(definition, 'aspect_ratio', ratioOptions, heldRatio, values) || (ratioOptions[0]?.value ?? START_RATIO)

  const offered: readonly TypeOption[] = types.options
  const ordered = selectionOrder(picked, null, offered)
    .map((value) => offered.find((option) => option.value === value))
    .filter((option): option is TypeOption => option !== undefined)
  const promptOf = (value: string) => (prompts[value] ?? '').trim()
  const promptsFilled = ordered.every((option) => promptOf(option.value) !== '')

  const fanOut = usePromptFanOut<{ key: string; label: string }>({
    open,
    productKey: product.id,
    retryOnce: true,
    request: async (item) => {
      const reference = (references[item.key] ?? '').trim()
      const answer = await generateProductSetPrompts({
        accessToken: token,
        platform,
        productName: product.name ?? '',
        sellingPoints: product.sellingPoints ?? '',
        productImagePath: productImage,
        extraProductImagePaths: extraImages,
        referenceImagePaths: reference === '' ? [] : [reference],
        mainImageTypes: [item.key],
        detailImageTypes: [],
        [texts.promptFlag]: true,
        generationLanguage: language,
      })
      const prompt = promptOfAnswer(answer?.mainPrompts, item.key)
      if (prompt === '') throw new Error(translate('productWorkspace.shared.promptGenFailed'))
      return prompt
    },
    onPrompt: (key, prompt) => setPrompts((current) => ({ ...current, [key]: prompt })),
    texts: {
      all: (count) => translate('productWorkspace.shared.materialPromptsGenerated', { count }),
      partial: (labels) => translate('productWorkspace.shared.materialPromptsPartialFailed', { types: labels }),
      one: translate('productWorkspace.auto.k36'),
    },
  })

  const promptChecks = [
    { name: 'signedIn', run: holds(token !== '', 'productWorkspace.shared.loginRequiredPrompt') },
    { name: 'productImage', run: holds(productImage !== '', 'productWorkspace.shared.missingProductImage') },
  ]
  const items = ordered.map((option) => ({ key: option.value, label: option.label }))
  const generateAll = () => fanOut.runAll(items, [{ name: 'selection', run: holds(items.length > 0, 'productWorkspace.auto.k104') }, ...promptChecks])

  const perTask = estimatePointsPerTask(pointsRules, MARKETING_PRODUCT_TYPE, model, { generation_language: language, aspect_ratio: ratio })
  const estimate = perTask * ordered.length
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  const start = () =>
    submit({
      productType: MARKETING_PRODUCT_TYPE,
      accessToken: token,
      checks: marketingChecks({ token, definition, selected: ordered.length, promptsFilled, productImage, perTask, balance: session.pointsBalance }),
      creates: 'group',
      tasks: () =>
        ordered.map((option, index) => ({
          input: buildMarketingTaskInput({
            productImagePath: productImage,
            outputDir: folder,
            modelKey: model,
            generationLanguage: language,
            aspectRatio: ratio,
            prompt: promptOf(option.value),
            customBaseName: marketingBaseName(variant, option.label),
            referencePath: references[option.value] ?? '',
            extraProductImagePaths: extraImages,
          }),
          label: option.label.trim() || translate('productWorkspace.shared.materialFallback', { index: index + 1 }),
        })),
      notice: (count) => translate(texts.successKey, { count }),
      failureKey: 'productWorkspace.shared.taskCreateFailed',
    })

  const toggle = (value: string) =>
    setPicked((current) => (current.includes(value) ? current.filter((held) => held !== value) : [...current, value]))
  const enabled = token !== '' && definition !== null && productImage !== '' && ordered.length > 0 && promptsFilled && model !== ''

  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t(texts.titleKey)}
      product={product}
      productImage={productImage}
      width="wide"
      footer={<StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={() => void start()} />}
    >
      <div className="grid grid-cols-[minmax(0,2fr)_minmax(0,3fr)] gap-6">
        <div className="flex flex-col gap-4">
          <ExtraImagesField accessToken={token} product={product} paths={extraImages} onChange={setExtraImages} />
          <TypeOptionList
            title={types.title}
            options={offered}
            selected={picked}
            loading={types.loading}
            emptyText={t('productWorkspace.shared.noMaterialTypeOptions')}
            loadingText={t('productWorkspace.shared.loadingScenes')}
            onToggle={toggle}
          />
          <ChoiceField
            label={t(texts.platformLabelKey)}
            options={texts.platforms.options}
            value={platform}
            emptyText={t('productWorkspace.shared.noPlatformOptions')}
            onChange={setPlatform}
          />
          <ChoiceField label={t('productWorkspace.shared.model')} options={modelOptions} value={model} emptyText={t('productWorkspace.shared.noModelOptions')} onChange={setModel} />
          <ChoiceField
            label={t('productWorkspace.shared.generationLanguage')}
            options={languageOptions}
            value={language}
            emptyText={t('productWorkspace.shared.noLanguageOptions')}
            onChange={setLanguage}
          />
          <ChoiceField label={t('productWorkspace.shared.aspectRatio')} options={ratioOptions} value={ratio} emptyText={t('productWorkspace.shared.noRatioOptions')} onChange={setRatio} />
        </div>
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-2">
            <span className="font-medium">{t('productWorkspace.shared.materialType')}</span>
            <button type="button" className={buttonClass} disabled={fanOut.anyRunning || ordered.length === 0} onClick={() => void generateAll()}>
              {fanOut.anyRunning ? <Loader2 className="animate-spin" size={14} aria-hidden="true" /> : <Sparkles size={14} aria-hidden="true" />}
              {fanOut.anyRunning ? t('productWorkspace.shared.generating') : t('productWorkspace.shared.generatePrompt')}
            </button>
          </div>
          {ordered.length === 0 ? (
            <p className="text-xs text-[var(--muted)]">{t('productWorkspace.shared.selectMaterialTypeLeft')}</p>
          ) : (
            ordered.map((option) => (
              <div key={option.value} className="flex flex-col gap-2 rounded-lg border border-[var(--line)] p-3">
                <div className="flex items-center justify-between gap-2">
                  <span className="font-medium">{option.label}</span>
                  <button
                    type="button"
                    className={buttonClass}
                    disabled={fanOut.isRunning(option.value)}
                    onClick={() => void fanOut.runOne({ key: option.value, label: option.label }, promptChecks)}
                  >
                    <Sparkles size={14} aria-hidden="true" />
                    {t('productWorkspace.shared.generatePromptForType', { type: `“${option.label}”` })}
                  </button>
                </div>
                <ReferenceSlot
                  compact
                  accessToken={token}
                  product={product}
                  path={references[option.value] ?? ''}
                  title={t('productWorkspace.auto.k21')}
                  onChange={(path) => setReferences((current) => ({ ...current, [option.value]: path }))}
                />
                <textarea
                  rows={4}
                  className={textareaClass}
                  aria-label={option.label}
                  placeholder={t('productWorkspace.shared.materialPromptPlaceholder')}
                  value={prompts[option.value] ?? ''}
                  onChange={(event) => setPrompts((current) => ({ ...current, [option.value]: event.target.value }))}
                />
              </div>
            ))
          )}
        </div>
      </div>
    </DialogFrame>
  )
}
