// Main image set: the merchant picks main image types (by hand or by the
// cloud's plan), gets a prompt per type, and creates one task group with a
// main image per type.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { generateProductSetPrompts, planMainImageTypes } from '../../shared/commands/analysis'
import { buildImageTaskInput } from '../../shared/commands/composite'
import { translate } from '../../shared/i18n'
import { MAIN_IMAGE_RATIOS } from '../../home/automation/workflowConfig'
import { estimatePointsPerTask } from '../../home/form/schema'
import type { FeatureDialogProps } from '../featureDialogs'
import { ExtraImagesField, Hint, ReferenceSlot, quoted } from './shared/dialogParts'
import { GeneratePromptButton, ImageSelects, TypePromptCard } from './shared/fieldGroups'
import { mainImageBaseName, mainImageRatio, type TypeOption } from './shared/featureDialogRules'
import { useFeatureSubmit, type FeatureSubmission } from './shared/useFeatureSubmit'
import { useDialogReset } from './shared/useDialogOpening'
import { PromptSetFrame, allPromptsWritten, promptProductImage, promptSetSubmission, promptSignedIn, usePromptSetFields, type PromptSetSubmitBase, type PromptSetTexts } from './shared/promptSetDialog'
import { usePromptFanOut } from './shared/usePromptFanOut'
import { TypePickList, useTypePicks } from './shared/typePicks'

export const MAIN_IMAGE_PRODUCT_TYPE = 'cloud.product_set_image'

// Everything the submission reads, as the dialog holds it at the press.
export interface MainImageSubmitState extends PromptSetSubmitBase {
  // The picked types in the order they are sent.
  types: readonly TypeOption[]
  prompts: Readonly<Record<string, string>>
  references: Readonly<Record<string, string>>
  ratio: string
}

const filled = (text: string | undefined) => (text ?? '').trim() !== ''

export const mainImagePromptsFilled = (state: Pick<MainImageSubmitState, 'types' | 'prompts'>) =>
  allPromptsWritten(state.types.map((type) => type.value), state.prompts)

const MAIN_IMAGE_TEXTS: PromptSetTexts = {
  signedInKey: 'productWorkspace.shared.loginRequiredMainSet',
  definitionKey: 'productWorkspace.shared.mainSetConfigMissing',
  writtenKey: 'productWorkspace.shared.fillMainImagePrompts',
  pickedKey: 'productWorkspace.shared.selectAtLeastOneMainCategory',
  cannotVerifyKey: 'productWorkspace.auto.k47',
  notReadyKey: 'productWorkspace.shared.mainSetNotReady',
  createdKey: 'productWorkspace.shared.mainSetTasksCreated',
}

// The dialog's conditions in their order, and the group it creates.
export const mainImageSubmission = (state: MainImageSubmitState): FeatureSubmission =>
  promptSetSubmission(MAIN_IMAGE_PRODUCT_TYPE, { ...state, count: state.types.length, written: mainImagePromptsFilled(state) }, MAIN_IMAGE_TEXTS, () =>
    state.types.map((type, index) => ({
      input: buildImageTaskInput({
        productImagePath: state.productImage.trim(),
        outputDir: state.outputDir,
        platformId: state.platformId,
        modelKey: state.modelKey,
        language: state.language,
        imageRatio: mainImageRatio(state.ratio),
        imageKind: 'main',
        prompt: state.prompts[type.value] ?? '',
        customBaseName: mainImageBaseName(type.label),
        referencePath: state.references[type.value] ?? '',
        extraProductImagePaths: [...state.extraImages],
      }),
      label: type.label.trim() !== '' ? type.label.trim() : translate('productWorkspace.shared.mainImageFallback', { index: index + 1 }),
    })),
  )

const RATIO_OPTIONS = [...MAIN_IMAGE_RATIOS]

export function MainImageDialog(props: FeatureDialogProps) {
  const { open, product, pointsRules } = props
  const { t } = useTranslation()
  const fields = usePromptSetFields(props, MAIN_IMAGE_PRODUCT_TYPE, 'image_text_language')
  const { accessToken, productImage, extraImages, modelKey, language, platformId } = fields

  const [prompts, setPrompts] = useState<Record<string, string>>({})
  const [references, setReferences] = useState<Record<string, string>>({})

  useDialogReset(open, product.id, () => {
    setPrompts({})
    setReferences({})
  })

  const picks = useTypePicks({
    open,
    productKey: product.id,
    accessToken,
    optionKey: 'main_image_types',
    defaultTitleKey: 'productWorkspace.shared.mainImageTypeSelect',
    planTexts: {
      emptyKey: 'productWorkspace.shared.mainImagePlanEmpty',
      appliedKey: 'productWorkspace.shared.mainImagePlanApplied',
      failedKey: 'productWorkspace.shared.mainImagePlanFailed',
    },
  })
  const options = picks.options

  const ratioValue = mainImageRatio(fields.heldRatio)

  const types = picks.order.map((value) => options.find((option) => option.value === value) ?? { value, label: value })
  const perTask = estimatePointsPerTask(pointsRules, MAIN_IMAGE_PRODUCT_TYPE, modelKey, {
    platform_id: platformId,
    image_text_language: language,
    image_ratio: ratioValue,
  })

  const fanOut = usePromptFanOut<{ key: string; label: string }>({
    open,
    productKey: product.id,
    request: async (type) => {
      const answer = await generateProductSetPrompts({
        accessToken: (accessToken ?? '').trim(),
        platform: platformId,
        productName: product.name,
        sellingPoints: product.sellingPoints,
        productImagePath: productImage,
        extraProductImagePaths: extraImages,
        referenceImagePaths: filled(references[type.key]) ? [references[type.key].trim()] : [],
        mainImageTypes: [type.key],
        detailImageTypes: [],
        generationLanguage: language,
      })
      const prompt = answer?.mainPrompts?.[type.key]
      return typeof prompt === 'string' ? prompt : ''
    },
    onPrompt: (key, prompt) => setPrompts((current) => ({ ...current, [key]: prompt })),
    texts: {
      all: (count) => (count > 1 ? translate('productWorkspace.shared.mainImagePromptsGenerated', { count }) : translate('productWorkspace.auto.k31')),
      partial: (labels) => translate('productWorkspace.shared.mainImagePromptsPartialFailed', { types: labels }),
      one: translate('productWorkspace.auto.k35'),
    },
  })

  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  const items = types.map((type) => ({ key: type.value, label: type.label }))
  const signedInForPrompts = promptSignedIn(accessToken)

  const generateAll = () => {
    if (fanOut.anyRunning) return
    if (items.length === 0) {
      toast.error(translate('productWorkspace.shared.selectAtLeastOneMainType'))
      return
    }
    void fanOut.runAll(items, [signedInForPrompts])
  }

  const generateOne = (item: { key: string; label: string }) =>
    void fanOut.runOne(item, [signedInForPrompts, promptProductImage(productImage)])

  const runPlan = () =>
    void picks.runPlan(() =>
      planMainImageTypes({
        accessToken: (accessToken ?? '').trim(),
        platform: platformId,
        productName: product.name,
        sellingPoints: product.sellingPoints,
        productImagePath: productImage,
        candidates: options.map((option) => ({ value: option.value, label: option.label })),
      }),
    )

  const onSubmit = () =>
    void submit(
      mainImageSubmission({
        ...fields.submitBase(perTask),
        types,
        prompts,
        references,
        ratio: fields.heldRatio,
      }),
    )

  return (
    <PromptSetFrame
      open={open}
      onOpenChange={props.onOpenChange}
      title={t('productWorkspace.shared.mainImageGeneration')}
      product={product}
      productImage={productImage}
      estimate={perTask * types.length}
      submitting={submitting}
      enabled={mainImagePromptsFilled({ types, prompts })}
      onSubmit={onSubmit}
      inputs={
        <>
          <ExtraImagesField accessToken={accessToken} product={product} paths={extraImages} onChange={fields.setExtraImages} offerWholeLimit />
          <TypePickList picks={picks} emptyText={t('productWorkspace.auto.k52')} planLabel={t('productWorkspace.auto.k10')} onPlan={runPlan} planNamedByText />
          <ImageSelects {...fields.selects} ratio={{ label: t('productWorkspace.shared.generateRatio'), options: RATIO_OPTIONS, value: ratioValue, onChange: fields.setRatio }} />
        </>
      }
    >
      {types.length === 0 ? (
        <Hint>{t('productWorkspace.shared.selectMainImageTypesLeft')}</Hint>
      ) : (
        <>
          <div className="flex items-center justify-between gap-2">
            <Hint>{t('productWorkspace.shared.refImageHint')}</Hint>
            <GeneratePromptButton icon="sparkles" running={fanOut.anyRunning} disabled={fanOut.anyRunning} onClick={generateAll} />
          </div>
          {types.map((type) => {
            const reference = references[type.value] ?? ''
            const name = quoted(type.label)
            return (
              <TypePromptCard
                key={type.value}
                heading={type.label}
                generateLabel={t('productWorkspace.shared.generatePromptForType', { type: name })}
                running={fanOut.isRunning(type.value)}
                onGenerate={() => generateOne({ key: type.value, label: type.label })}
                prompt={prompts[type.value] ?? ''}
                promptLabel={t('workspaceAccess.typePrompt', { type: name })}
                placeholder={t('productWorkspace.shared.mainImagePromptPlaceholder')}
                onPromptChange={(prompt) => setPrompts((current) => ({ ...current, [type.value]: prompt }))}
              >
                <ReferenceSlot
                  compact
                  accessToken={accessToken}
                  product={product}
                  path={reference}
                  title={t('productWorkspace.shared.refImageOptionalTitle')}
                  addLabel={t('productWorkspace.shared.refImageForType', { type: name })}
                  removeLabel={t('workspaceAccess.removeTypeReference', { type: name })}
                  onChange={(path) =>
                    setReferences((current) => {
                      const rest = { ...current }
                      if (path === '') delete rest[type.value]
                      else rest[type.value] = path
                      return rest
                    })
                  }
                />
              </TypePromptCard>
            )
          })}
        </>
      )}
    </PromptSetFrame>
  )
}
