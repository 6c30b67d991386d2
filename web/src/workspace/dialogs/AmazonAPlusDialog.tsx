// The Amazon A+ dialog: the merchant orders A+ modules, the cloud writes
// one prompt that covers them all, and one task draws the A+ picture.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { aPlusRatioOptionsOf } from '../../home/automation/workflowConfig'
import { estimatePointsPerTask, fieldOptionsByKey, type FieldOption } from '../../home/form/schema'
import { hintClass, inputClass } from '../../home/form/styles'
import { generateProductSetPrompts, planAmazonAPlusModules } from '../../shared/commands/analysis'
import { setExtraProductImages, setReferenceMedia } from '../../shared/commands/composite'
import { translate } from '../../shared/i18n'
import type { FeatureDialogProps } from '../featureDialogs'
import { fileNameOf } from '../mediaSource/pickerRules'
import { CreditSubmitButton, EXTRA_IMAGE_LIMIT, ExtraImagesField, ReferenceSlot, choiceAmong } from './shared/dialogParts'
import { ImageSelects, PromptBox, useHeldChoices } from './shared/fieldGroups'
import { dialogProductImage, typePlanRequest } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { TypePickList, mayAskForPrompt, useTypePicks } from './shared/typePicks'
import { TypeSetFrame, withReference, type TypeSetSubmitBase } from './shared/typeSetDialog'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit, type FeatureSubmission } from './shared/useFeatureSubmit'
import { usePromptRequest } from './shared/usePromptRequest'

export const AMAZON_A_PLUS_PRODUCT_TYPE = 'cloud.amazon_a_plus_image'
// A+ is Amazon's: the plan and the prompt are always asked for that platform.
const A_PLUS_PLATFORM = 'amazon'
const DEFAULT_RATIO = '1:1'

// The chosen ratio while offered, else the first offered, else square.
export function aPlusRatio(chosen: string, options: readonly FieldOption[]): string {
  if (options.some((option) => option.value === chosen)) return chosen
  return options[0]?.value ?? DEFAULT_RATIO
}

// The product image's file name without its extension.
function imageStem(path: string): string {
  const name = fileNameOf(path)
  const dot = name.lastIndexOf('.')
  return (dot > 0 ? name.slice(0, dot) : name).trim()
}

export interface APlusSubmitState extends TypeSetSubmitBase {
  prompt: string
  aspectRatio: string
}

export function aPlusChecks(state: APlusSubmitState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.accessToken, textKey: 'productWorkspace.auto.k94' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k58' },
    { kind: 'input', name: 'prompt', holds: state.prompt.trim() !== '', textKey: 'productWorkspace.auto.k90' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingProductImage' },
    { kind: 'readiness', productType: AMAZON_A_PLUS_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.auto.k44', notReadyKey: 'productWorkspace.auto.k8' },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
  ]
}

export function aPlusTaskInput(state: APlusSubmitState): Record<string, unknown> {
  const stem = imageStem(state.productImage)
  const input: Record<string, unknown> = {
    image: state.productImage.trim(),
    image_text_language: state.language,
    aspect_ratio: state.aspectRatio,
    image_kind: 'detail',
    model_key: state.modelKey,
    prompt: state.prompt.trim(),
    custom_base_name: `${stem !== '' ? stem : translate('productWorkspace.auto.k24')}${translate('productWorkspace.shared.amazonAPlusFileSuffix')}`,
    output_dir: state.outputDir.trim(),
  }
  setExtraProductImages(input, [...state.extraImages], EXTRA_IMAGE_LIMIT)
  setReferenceMedia(input, 'image', state.referencePath)
  return input
}

export function aPlusSubmission(state: APlusSubmitState): FeatureSubmission {
  return {
    productType: AMAZON_A_PLUS_PRODUCT_TYPE,
    accessToken: state.accessToken,
    checks: aPlusChecks(state),
    creates: 'task',
    tasks: () => [{ input: aPlusTaskInput(state), label: translate('productWorkspace.features.amazonAPlus') }],
    notice: () => translate('productWorkspace.auto.k27'),
    failureKey: 'productWorkspace.shared.taskCreateFailed',
  }
}

interface Inputs {
  prompt: string
  referencePath: string
  extraImages: string[]
}

const START: Inputs = { prompt: '', referencePath: '', extraImages: [] }

export function AmazonAPlusDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules, onTasksCreated } = props
  const { t } = useTranslation()
  const definition = props.definitions[AMAZON_A_PLUS_PRODUCT_TYPE]
  const accessToken = session?.accessToken ?? null
  const token = (accessToken ?? '').trim()
  const productImage = dialogProductImage(props.baseImagePathOverride, product)

  const [inputs, setInputs] = useState<Inputs>(START)
  const patch = (change: Partial<Inputs>) => setInputs((current) => ({ ...current, ...change }))
  const { held, pick } = useHeldChoices({ model: '', language: '', ratio: DEFAULT_RATIO })
  useDialogReset(open, product.id, () => setInputs(START))
  const promptRequest = usePromptRequest(open, product.id)

  const picks = useTypePicks({
    open,
    productKey: product.id,
    accessToken,
    optionKey: 'amazon_a_plus_modules',
    defaultTitleKey: 'productWorkspace.shared.aplusModule',
    planTexts: { emptyKey: 'productWorkspace.shared.aplusPlanEmpty', appliedKey: 'productWorkspace.shared.aplusPlanApplied' },
  })
  const { options, order } = picks

  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const languageOptions = fieldOptionsByKey(definition, 'image_text_language')
  const ratioOptions = aPlusRatioOptionsOf(definition)
  const modelKey = choiceAmong(definition, 'model_key', modelOptions, held.model)
  const language = choiceAmong(definition, 'image_text_language', languageOptions, held.language)
  const aspectRatio = aPlusRatio(held.ratio, ratioOptions)
  const estimate = estimatePointsPerTask([...pointsRules], AMAZON_A_PLUS_PRODUCT_TYPE, modelKey, {
    image_text_language: language,
    aspect_ratio: aspectRatio,
  })

  const submitter = useFeatureSubmit({ open, productKey: product.id, onTasksCreated })

  const generate = () => {
    if (promptRequest.isRunning()) return
    if (!mayAskForPrompt(order, token, 'productWorkspace.shared.selectAtLeastOneModule')) return
    void promptRequest.run({
      ask: () =>
        generateProductSetPrompts({
          accessToken: token,
          platform: A_PLUS_PLATFORM,
          productName: product.name ?? '',
          sellingPoints: product.sellingPoints ?? '',
          productImagePath: productImage,
          extraProductImagePaths: [...inputs.extraImages],
          referenceImagePaths: inputs.referencePath !== '' ? [inputs.referencePath] : [],
          mainImageTypes: [],
          detailImageTypes: [...order],
          amazonAPlusModuleRules: true,
        }),
      onAnswer: (answer) => {
        const prompt = typeof answer?.detailPrompt === 'string' ? answer.detailPrompt.trim() : ''
        // An empty answer is no prompt: what was typed stays.
        if (prompt === '') return void toast.error(translate('productWorkspace.shared.promptGenFailed'))
        patch({ prompt })
        toast.success(translate('productWorkspace.auto.k32'))
      },
      failureText: translate('productWorkspace.shared.promptGenFailed'),
    })
  }

  const submitState: APlusSubmitState = {
    accessToken,
    balance: session?.pointsBalance,
    definition,
    productImage,
    outputDir: product.productDirPath ?? '',
    prompt: inputs.prompt,
    modelKey,
    language,
    aspectRatio,
    referencePath: inputs.referencePath,
    extraImages: inputs.extraImages,
    estimate,
  }
  const enabled = token !== '' && inputs.prompt.trim() !== '' && definition != null

  return (
    <TypeSetFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.amazonAPlusGeneration')}
      product={product}
      productImage={productImage}
      promptsClassName="flex flex-col gap-3"
      inputs={
        <>
          <TypePickList
            picks={picks}
            emptyText={t('productWorkspace.shared.aplusModuleEmpty')}
            planLabel={t('productWorkspace.shared.aiPlanAplus')}
            onPlan={() => void picks.runPlan(() => planAmazonAPlusModules(typePlanRequest(token, A_PLUS_PLATFORM, product, productImage, options)))}
          />
          <div className="grid grid-cols-2 gap-3">
            <ImageSelects
              model={{ options: modelOptions, value: modelKey, onChange: pick('model') }}
              language={{ options: languageOptions, value: language, onChange: pick('language') }}
              ratio={{ label: t('productWorkspace.shared.aspectRatio'), options: ratioOptions, value: aspectRatio, onChange: pick('ratio') }}
            />
          </div>
          <ReferenceSlot
            path={inputs.referencePath}
            addLabel={t('productWorkspace.shared.aplusRefForType')}
            title={t('productWorkspace.auto.k19')}
            accessToken={accessToken}
            product={product}
            onChange={(referencePath) => setInputs(withReference('prompt', referencePath))}
          />
          <ExtraImagesField paths={inputs.extraImages} onChange={(extraImages) => patch({ extraImages })} accessToken={accessToken} product={product} />
        </>
      }
    >
      <p className="text-sm font-medium">{t('productWorkspace.shared.selectedModules', { list: order.map(picks.labelOf).join(' → ') })}</p>
      <p className={hintClass}>{t('productWorkspace.shared.aplusHint')}</p>
      <PromptBox
        id="aplus-prompt"
        label={t('productWorkspace.shared.prompt')}
        labelClassName="text-sm font-medium"
        rows={10}
        textareaClassName={inputClass}
        placeholder={t('productWorkspace.shared.aplusPromptPlaceholder')}
        value={inputs.prompt}
        onChange={(prompt) => patch({ prompt })}
        generate={{ icon: 'spinner', running: promptRequest.running, disabled: promptRequest.running, onClick: generate }}
      />
      <div className="flex justify-end">
        <CreditSubmitButton
          label={t('productWorkspace.shared.startGenerate')}
          estimate={estimate}
          enabled={enabled}
          submitting={submitter.submitting}
          busy={submitter.submitting}
          onClick={() => void submitter.submit(aPlusSubmission(submitState))}
        />
      </div>
    </TypeSetFrame>
  )
}
