// Shows the product with a model from the model library (or an uploaded
// picture), before an optional background: one cloud task, named after the
// product image.
import { ImagePlus, X } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { stemOf } from '../../home/form/pathParts'
import { estimatePointsPerTask } from '../../home/form/schema'
import { chosenPaths } from '../../home/form/fileRules'
import { focusRing } from '../../home/form/styles'
import { fileAddress } from '../../shared/commands/bridge'
import { openDialog } from '../../shared/commands/shell'
import { validateTaskFiles } from '../../shared/commands/tasks'
import { generateEcomModelDisplayPrompt } from '../../shared/commands/analysis'
import { translate } from '../../shared/i18n'
import { mapNativeError } from '../../shared/messages'
import type { FeatureDialogProps } from '../featureDialogs'
import { DialogFrame, textareaClass, useModelAndRatio } from './shared/dialogParts'
import { ModelSelect, PromptBox, RatioSelect } from './shared/fieldGroups'
import { LIBRARY_PICTURE_EXTENSIONS, LIBRARY_PICTURE_MAX_BYTES, LibraryPicturePicker, type LibraryPicture } from './shared/LibraryPicturePicker'
import { StartGenerationButton } from './shared/StartGenerationButton'
import { dialogProductImage } from './shared/featureDialogRules'
import type { FeatureCheck } from './shared/submission'
import { useDialogReset } from './shared/useDialogOpening'
import { useFeatureSubmit } from './shared/useFeatureSubmit'
import { usePictureExtraPrompt } from './shared/usePromptRequest'

export const MODEL_DISPLAY_PRODUCT_TYPE = 'cloud.ecom_model_display_image'

const present = (text: string | null | undefined) => (text ?? '').trim() !== ''

export interface ModelDisplayCheckState {
  token: string
  definition: unknown
  productImage: string
  folder: string
  modelPath: string
  estimate: number
  balance: number | null | undefined
}

// The conditions in the order they are checked; the readiness query comes
// last, after the credits.
export function modelDisplayChecks(state: ModelDisplayCheckState): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: state.token, textKey: 'productWorkspace.auto.k95' },
    { kind: 'definition', definitions: [state.definition], textKey: 'productWorkspace.auto.k62' },
    { kind: 'productImage', path: state.productImage, textKey: 'productWorkspace.shared.missingBaseImage' },
    { kind: 'productFolder', folder: state.folder, textKey: 'productWorkspace.auto.k40' },
    { kind: 'input', name: 'model picture', holds: state.modelPath.trim() !== '', textKey: 'productWorkspace.shared.selectModelRef' },
    { kind: 'credits', perTask: state.estimate, balance: state.balance, textKey: 'productWorkspace.shared.insufficientPoints' },
    { kind: 'readiness', productType: MODEL_DISPLAY_PRODUCT_TYPE, cannotVerifyKey: 'productWorkspace.auto.k48', notReadyKey: 'productWorkspace.auto.k71' },
  ]
}

export interface ModelDisplayInputRequest {
  productImage: string
  modelPath: string
  modelKey: string
  ratio: string
  extraPrompt: string
  folder: string
  background: string
}

// The background goes as one text, not a list, and only when one was chosen.
export function modelDisplayInput(request: ModelDisplayInputRequest): Record<string, unknown> {
  const input: Record<string, unknown> = {
    image: request.productImage,
    reference_image: request.modelPath,
    model_key: request.modelKey,
    image_ratio: request.ratio,
    extra_prompt: request.extraPrompt.trim(),
    custom_base_name: `${stemOf(request.productImage)}${translate('productWorkspace.shared.modelDisplayFileSuffix')}`,
    output_dir: request.folder,
  }
  const background = request.background.trim()
  if (background !== '') input.extra_product_images = background
  return input
}

// The optional background: an upload only, held to the picture formats and
// 10 MiB; a refused file leaves the earlier one.
function BackgroundField({ path, onChange }: { path: string; onChange: (path: string) => void }) {
  const { t } = useTranslation()
  const pick = async () => {
    let chosen: string[]
    try {
      chosen = chosenPaths(
        await openDialog({
          multiple: false,
          title: translate('productWorkspace.auto.k111'),
          filters: [{ name: translate('task.imageSelect.imagesFilter'), extensions: [...LIBRARY_PICTURE_EXTENSIONS] }],
        }),
      )
    } catch (failure) {
      toast.error(mapNativeError(failure, translate('productWorkspace.auto.k112')))
      return
    }
    if (chosen.length === 0) return
    let accepted: string
    try {
      const entries = await validateTaskFiles(chosen.slice(0, 1), [...LIBRARY_PICTURE_EXTENSIONS], LIBRARY_PICTURE_MAX_BYTES)
      accepted = Array.isArray(entries) ? (entries[0]?.path ?? '').trim() : ''
    } catch {
      accepted = ''
    }
    if (accepted === '') return void toast.warning(translate('productWorkspace.shared.sceneBgLimit'))
    onChange(accepted)
  }
  return (
    <div className="flex flex-col gap-1.5">
      <span className="font-medium">{t('productWorkspace.shared.displayBackground')}</span>
      {path !== '' ? (
        <div className="relative size-20 overflow-hidden rounded-lg border border-[var(--line)]">
          <img src={fileAddress(path)} alt={t('productWorkspace.shared.backgroundAlt')} title={path} className="size-full object-cover" />
          <button
            type="button"
            className={`absolute top-1 right-1 rounded-full bg-black/60 p-1 text-white ${focusRing}`}
            aria-label={t('productWorkspace.auto.k77')}
            onClick={() => onChange('')}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      ) : (
        <button
          type="button"
          aria-label={t('productWorkspace.auto.k111')}
          className={`flex size-20 items-center justify-center rounded-lg border border-dashed border-[var(--line)] text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`}
          onClick={() => void pick()}
        >
          <ImagePlus size={20} aria-hidden="true" />
        </button>
      )}
    </div>
  )
}

export function ModelDisplayDialog(props: FeatureDialogProps) {
  const { open, onOpenChange, product, session, pointsRules } = props
  const { t } = useTranslation()
  const definition = props.definitions[MODEL_DISPLAY_PRODUCT_TYPE]
  const token = session.accessToken?.trim() ?? ''
  const productImage = dialogProductImage(props.baseImagePathOverride, product)
  const folder = (product.productDirPath ?? '').trim()
  const fields = useModelAndRatio(definition)
  const [model, setModel] = useState<LibraryPicture | null>(null)
  const [background, setBackground] = useState('')
  const { extraPrompt, setExtraPrompt, prompting, generate } = usePictureExtraPrompt(open, product.id)
  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  useDialogReset(open, product.id, () => {
    fields.reset()
    setModel(null)
    setBackground('')
  })

  const modelPath = model?.path.trim() ?? ''
  const estimate = estimatePointsPerTask(pointsRules, MODEL_DISPLAY_PRODUCT_TYPE, fields.model, {})

  const generatePrompt = () =>
    generate({
      token,
      productImage,
      picturePath: modelPath,
      missingPictureKey: 'productWorkspace.shared.selectModelRef',
      successKey: 'productWorkspace.shared.modelPromptGenerated',
      ask: () =>
        generateEcomModelDisplayPrompt({
          accessToken: token,
          baseImagePath: productImage,
          referenceImagePath: modelPath,
          sceneImagePath: background === '' ? null : background,
          productName: product.name ?? '',
          sellingPoints: product.sellingPoints ?? '',
        }),
    })

  const checks = modelDisplayChecks({ token, definition, productImage, folder, modelPath, estimate, balance: session.pointsBalance })

  const start = () =>
    submit({
      productType: MODEL_DISPLAY_PRODUCT_TYPE,
      accessToken: token,
      checks,
      creates: 'task',
      tasks: () => [
        {
          input: modelDisplayInput({
            productImage,
            modelPath,
            modelKey: fields.model,
            ratio: fields.ratio,
            extraPrompt,
            folder,
            background,
          }),
          label: translate('productWorkspace.features.modelDisplayShort'),
        },
      ],
      notice: () => translate('productWorkspace.auto.k29'),
      failureKey: 'productWorkspace.auto.k12',
    })

  const enabled = token !== '' && definition !== null && productImage !== '' && folder !== '' && modelPath !== '' && present(fields.model)

  return (
    <DialogFrame
      width="narrow"
      open={open}
      onOpenChange={onOpenChange}
      title={t('productWorkspace.shared.modelDisplayGeneration')}
      product={product}
      productImage={productImage}
      footer={<StartGenerationButton estimate={estimate} submitting={submitting} enabled={enabled} onClick={() => void start()} />}
    >
      <LibraryPicturePicker library="model" label={t('productWorkspace.shared.modelSelect')} required value={model} onChange={setModel} />
      <p className="text-xs text-amber-600">{t('productWorkspace.shared.noPublicFigures')}</p>
      <BackgroundField path={background} onChange={setBackground} />
      <div className="grid grid-cols-2 gap-3">
        <ModelSelect options={fields.modelOptions} value={fields.model} onChange={fields.setModel} />
        <RatioSelect options={fields.ratioOptions} value={fields.ratio} onChange={fields.setRatio} />
      </div>
      <PromptBox
        ownColumn
        id={`model-extra-prompt-${product.id}`}
        label={t('productWorkspace.shared.extraPrompt')}
        labelClassName="font-medium"
        rows={5}
        textareaClassName={textareaClass}
        placeholder={t('productWorkspace.shared.modelPromptPlaceholder')}
        value={extraPrompt}
        onChange={setExtraPrompt}
        generate={{ icon: 'sparklesThenSpinner', running: prompting, disabled: prompting, onClick: generatePrompt }}
      />
    </DialogFrame>
  )
}
