// What the dialogs that make one picture per picked entry (a main image
// type, a selling point), each from its own prompt, share: the model,
// language, platform and ratio they hold until the next opening, the frame
// with "Cancel" and "Start generation" under a column of inputs beside the
// prompts, and the checks a prompt request makes first.
import { useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { fieldOptionsByKey } from '../../../home/form/schema'
import type { LibraryProduct, ProductDefinition } from '../../../shared/commands/types'
import { translate } from '../../../shared/i18n'
import { holds } from '../../tools/orderedChecks'
import { DialogCancelButton, DialogFrame, choiceAmong } from './dialogParts'
import type { WorkspaceProductType } from '../../featureDefinitions'
import type { FeatureDialogProps } from '../../featureDialogs'
import { PLATFORM_LISTS, dialogProductImage, ecommercePlatformOptions } from './featureDialogRules'
import { useHeldChoices, type SelectChoice } from './fieldGroups'
import { StartGenerationButton } from './StartGenerationButton'
import { promptedChecks } from './submission'
import { useDialogReset } from './useDialogOpening'
import type { FeatureSubmission, PlannedTask } from './useFeatureSubmit'

const START = { model: '', language: '', platform: '', ratio: '1:1' }

// The dialog's definition, product image and extra images, and the held
// choices, put back on every opening; the language is read with the chosen
// model, the platform falls back to the e-commerce default.
export function usePromptSetFields(props: FeatureDialogProps, productType: WorkspaceProductType, languageKey: string) {
  const { open, product, session } = props
  const definition = props.definitions[productType]
  const accessToken = session?.accessToken ?? null
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const [extraImages, setExtraImages] = useState<string[]>([])
  const { held, pick, reset } = useHeldChoices(START)
  useDialogReset(open, product.id, () => {
    setExtraImages([])
    reset()
  })

  const modelOptions = fieldOptionsByKey(definition, 'model_key')
  const modelKey = choiceAmong(definition, 'model_key', modelOptions, held.model)
  const languageOptions = fieldOptionsByKey(definition, languageKey, { model_key: modelKey })
  const language = choiceAmong(definition, languageKey, languageOptions, held.language, { model_key: modelKey })
  const platformOptions = ecommercePlatformOptions(definition)
  const platformId = choiceAmong(definition, 'platform_id', platformOptions, held.platform, {}, PLATFORM_LISTS.ecommerce.defaultId)

  const selects: { model: SelectChoice; language: SelectChoice; platform: SelectChoice } = {
    model: { options: modelOptions, value: modelKey, onChange: pick('model') },
    language: { options: languageOptions, value: language, onChange: pick('language') },
    platform: { options: platformOptions, value: platformId, onChange: pick('platform') },
  }
  // What the submission reads besides the dialog's own entries.
  const submitBase = (perTask: number): PromptSetSubmitBase => ({
    accessToken,
    pointsBalance: session?.pointsBalance,
    definition,
    productImage,
    outputDir: product.productDirPath,
    extraImages,
    modelKey,
    language,
    platformId,
    perTask,
  })
  return { definition, accessToken, productImage, extraImages, setExtraImages, modelKey, language, platformId, heldRatio: held.ratio, setRatio: pick('ratio'), selects, submitBase }
}

// What a prompt request checks before it asks: signed in and, for a
// request that sends the product image, that one is there.
export const promptSignedIn = (accessToken: string | null | undefined) => ({
  name: 'token',
  run: holds((accessToken ?? '').trim() !== '', 'productWorkspace.shared.loginRequiredPrompt'),
})
export const promptProductImage = (productImage: string) => ({
  name: 'productImage',
  run: holds(productImage !== '', 'productWorkspace.shared.missingProductImage'),
})

export interface PromptSetFrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  estimate: number
  submitting: boolean
  enabled: boolean
  onSubmit: () => void
  // The column of inputs, and the prompts beside it.
  inputs: ReactNode
  children: ReactNode
}

export function PromptSetFrame({ open, onOpenChange, title, product, productImage, estimate, submitting, enabled, onSubmit, inputs, children }: PromptSetFrameProps) {
  const { t } = useTranslation()
  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      product={product}
      productImage={productImage}
      closeLabel={t('productWorkspace.shared.cancel')}
      footer={
        <>
          <DialogCancelButton />
          <StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={onSubmit} />
        </>
      }
    >
      <div className="grid grid-cols-1 gap-6 md:grid-cols-[18rem_1fr]">
        <div className="flex flex-col gap-4">{inputs}</div>
        <div className="flex flex-col gap-3">{children}</div>
      </div>
    </DialogFrame>
  )
}

// What both submissions read besides their picked entries and prompts.
export interface PromptSetSubmitBase {
  accessToken: string | null | undefined
  pointsBalance: number | null | undefined
  definition: ProductDefinition | null | undefined
  productImage: string
  outputDir: string
  extraImages: readonly string[]
  modelKey: string
  language: string
  platformId: string
  perTask: number
}

// Every picked entry has a written prompt.
export const allPromptsWritten = (keys: readonly (string | number)[], prompts: Readonly<Record<string | number, string>>) =>
  keys.length > 0 && keys.every((key) => (prompts[key] ?? '').trim() !== '')

export interface PromptSetTexts {
  signedInKey: string
  definitionKey: string
  writtenKey: string
  pickedKey: string
  cannotVerifyKey: string
  notReadyKey: string
  // Said with the count of tasks made.
  createdKey: string
}

// The dialog's conditions in their order, and the group of one task per
// picked entry it creates.
export function promptSetSubmission(
  productType: string,
  state: PromptSetSubmitBase & { count: number; written: boolean },
  texts: PromptSetTexts,
  tasks: () => PlannedTask[],
): FeatureSubmission {
  const { count } = state
  return {
    productType,
    accessToken: state.accessToken,
    checks: promptedChecks({
      ...state,
      productType,
      signedInKey: texts.signedInKey,
      definitionKey: texts.definitionKey,
      written: { name: 'prompts', holds: state.written, textKey: texts.writtenKey },
      picked: { holds: count > 0, textKey: texts.pickedKey },
      cannotVerifyKey: texts.cannotVerifyKey,
      notReadyKey: texts.notReadyKey,
      credits: { perTask: state.perTask, count, balance: state.pointsBalance, textKey: 'productWorkspace.shared.mainSetPointsInsufficient' },
    }),
    creates: 'group',
    tasks,
    notice: (made) => translate(texts.createdKey, { count: made }),
    failureKey: 'productWorkspace.shared.taskCreateFailed',
  }
}
