// What the dialogs that put the product into one chosen picture (a model,
// a scene) share: the definition, sign-in, product image and folder they
// read, the model and ratio selects, the extra prompt the cloud may write,
// the order of their checks and the one task they create. Each dialog keeps
// its picture, its texts and the task input it sends.
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { estimatePointsPerTask } from '../../../home/form/schema'
import { translate } from '../../../shared/i18n'
import type { WorkspaceProductType } from '../../featureDefinitions'
import type { FeatureDialogProps } from '../../featureDialogs'
import { DialogFrame, textareaClass, useModelAndRatio } from './dialogParts'
import { ModelSelect, PromptBox, RatioSelect } from './fieldGroups'
import { StartGenerationButton } from './StartGenerationButton'
import { dialogProductImage } from './featureDialogRules'
import type { FeatureCheck } from './submission'
import { useDialogReset } from './useDialogOpening'
import { useFeatureSubmit } from './useFeatureSubmit'
import { usePictureExtraPrompt } from './usePromptRequest'

export const present = (text: string | null | undefined) => (text ?? '').trim() !== ''

// What the checks read besides the chosen picture.
export interface PictureCheckBase {
  token: string
  definition: unknown
  productImage: string
  folder: string
  estimate: number
  balance: number | null | undefined
}

export interface PictureCheckTexts {
  productType: WorkspaceProductType
  signedInKey: string
  definitionKey: string
  folderKey: string
  // The chosen picture's check: its name and what is said without it.
  pictureName: string
  pictureKey: string
  cannotVerifyKey: string
  notReadyKey: string
}

// The conditions in the order they are checked; the readiness query comes
// last, after the credits.
export function pictureTaskChecks(texts: PictureCheckTexts, state: PictureCheckBase & { picturePath: string }): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: texts.signedInKey },
    { kind: 'definition', definitions: [state.definition], textKey: texts.definitionKey },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingBaseImage' },
    { kind: 'productFolder', folder: state.folder, textKey: texts.folderKey },
    { kind: 'input', name: texts.pictureName, holds: state.picturePath.trim() !== '', textKey: texts.pictureKey },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
    { kind: 'readiness', productType: texts.productType, cannotVerifyKey: texts.cannotVerifyKey, notReadyKey: texts.notReadyKey },
  ]
}

export interface PictureTask {
  checks: FeatureCheck[]
  input: () => Record<string, unknown>
  labelKey: string
  noticeKey: string
  failureKey: string
}

// The state of a picture dialog; `resetOwn` puts the dialog's own inputs
// back with the shared ones on every opening.
export function usePictureDialog(props: FeatureDialogProps, productType: WorkspaceProductType, resetOwn: () => void) {
  const { open, product, session, pointsRules } = props
  const definition = props.definitions[productType]
  const token = session.accessToken?.trim() ?? ''
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const folder = (product.productDirPath ?? '').trim()
  const fields = useModelAndRatio(definition)
  const extra = usePictureExtraPrompt(open, product.id)
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  useDialogReset(open, product.id, () => {
    fields.reset()
    resetOwn()
  })

  const estimate = estimatePointsPerTask(pointsRules, productType, fields.model, {})
  const checkBase: PictureCheckBase = { token, definition, productImage, folder, estimate, balance: session.pointsBalance }

  const start = (task: PictureTask) =>
    submit({
      productType,
      accessToken: token,
      checks: task.checks,
      creates: 'task',
      tasks: () => [{ input: task.input(), label: translate(task.labelKey) }],
      notice: () => translate(task.noticeKey),
      failureKey: task.failureKey,
    })

  // What every picture dialog needs before it can be started; each adds
  // the inputs it requires of its own.
  const basicsThere = token !== '' && definition !== null && productImage !== '' && folder !== ''

  return { definition, token, productImage, folder, fields, extra, submitting, estimate, checkBase, start, basicsThere }
}

export type PictureDialog = ReturnType<typeof usePictureDialog>

export interface PictureDialogFrameProps {
  props: FeatureDialogProps
  dialog: PictureDialog
  title: string
  enabled: boolean
  onStart: () => void
  // The dialog's own inputs above the model and ratio selects.
  children: ReactNode
  // The extra prompt's id prefix and placeholder, and when its button is off.
  promptId: string
  promptPlaceholder: string
  promptDisabled: boolean
  onGeneratePrompt: () => void
}

// The narrow frame with the dialog's own inputs, the model and ratio
// selects, the extra prompt and "Start generation".
export function PictureDialogFrame({ props, dialog, title, enabled, onStart, children, promptId, promptPlaceholder, promptDisabled, onGeneratePrompt }: PictureDialogFrameProps) {
  const { t } = useTranslation()
  const { fields, extra } = dialog
  return (
    <DialogFrame
      width="narrow"
      open={props.open}
      onOpenChange={props.onOpenChange}
      title={title}
      product={props.product}
      productImage={dialog.productImage}
      footer={<StartGenerationButton estimate={dialog.estimate} submitting={dialog.submitting} enabled={enabled} onClick={onStart} />}
    >
      {children}
      <div className="grid grid-cols-2 gap-3">
        <ModelSelect options={fields.modelOptions} value={fields.model} onChange={fields.setModel} />
        <RatioSelect options={fields.ratioOptions} value={fields.ratio} onChange={fields.setRatio} />
      </div>
      <PromptBox
        ownColumn
        id={`${promptId}-${props.product.id}`}
        label={t('productWorkspace.shared.extraPrompt')}
        labelClassName="font-medium"
        rows={5}
        textareaClassName={textareaClass}
        placeholder={promptPlaceholder}
        value={extra.extraPrompt}
        onChange={extra.setExtraPrompt}
        generate={{ icon: 'sparklesThenSpinner', running: extra.prompting, disabled: extra.prompting || promptDisabled, onClick: onGeneratePrompt }}
      />
    </DialogFrame>
  )
}
