// Selling point conversion: one picture per selling point of the product,
// each from its own prompt, created as one task group.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { generateSellingPointConversionPrompt } from '../../shared/commands/analysis'
import { setExtraProductImages } from '../../shared/commands/composite'
import { translate } from '../../shared/i18n'
import { sellingRatioOptionsOf } from '../../home/automation/workflowConfig'
import { estimatePointsPerTask } from '../../home/form/schema'
import type { FeatureDialogProps } from '../featureDialogs'
import { ExtraImagesField, Hint, quoted } from './shared/dialogParts'
import { GeneratePromptButton, ImageSelects, TypePromptCard } from './shared/fieldGroups'
import { sellingPointBaseName, sellingPointRows, sellingPointShortLabel } from './shared/featureDialogRules'
import { useFeatureSubmit, type FeatureSubmission } from './shared/useFeatureSubmit'
import { holds } from '../tools/orderedChecks'
import { useDialogReset } from './shared/useDialogOpening'
import { PromptSetFrame, allPromptsWritten, promptProductImage, promptSetSubmission, promptSignedIn, usePromptSetFields, type PromptSetSubmitBase, type PromptSetTexts } from './shared/promptSetDialog'
import { usePromptFanOut } from './shared/usePromptFanOut'

export const SELLING_POINT_PRODUCT_TYPE = 'cloud.selling_point_conversion_image'

export interface SellingPointRow {
  // From 0, in the product's order.
  index: number
  point: string
  label: string
}

// The product's points as the dialog lists them.
export function sellingPointList(sellingPoints: string | null | undefined): SellingPointRow[] {
  return sellingPointRows(sellingPoints).map((point, index) => ({ index, point, label: sellingPointShortLabel(point, index) }))
}

// The aspect ratio sent: the chosen one while offered, else the first option.
export function sellingPointRatio(options: readonly { value: string }[], chosen: string): string {
  if (options.some((option) => option.value === chosen)) return chosen
  return options[0]?.value ?? '1:1'
}

export interface SellingPointSubmitState extends PromptSetSubmitBase {
  // The ticked points in ascending order.
  points: readonly SellingPointRow[]
  prompts: Readonly<Record<number, string>>
  aspectRatio: string
}

export const sellingPointPromptsFilled = (state: Pick<SellingPointSubmitState, 'points' | 'prompts'>) =>
  allPromptsWritten(state.points.map((row) => row.index), state.prompts)

const SELLING_POINT_TEXTS: PromptSetTexts = {
  signedInKey: 'productWorkspace.shared.loginRequiredSubmit',
  definitionKey: 'productWorkspace.auto.k59',
  writtenKey: 'productWorkspace.auto.k88',
  pickedKey: 'productWorkspace.shared.selectAtLeastOneSellingPoint',
  cannotVerifyKey: 'productWorkspace.auto.k45',
  notReadyKey: 'productWorkspace.auto.k17',
  createdKey: 'productWorkspace.shared.sellingPointTasksCreated',
}

// The dialog's conditions in their order, and the group it creates.
export const sellingPointSubmission = (state: SellingPointSubmitState): FeatureSubmission =>
  promptSetSubmission(SELLING_POINT_PRODUCT_TYPE, { ...state, count: state.points.length, written: sellingPointPromptsFilled(state) }, SELLING_POINT_TEXTS, () =>
    state.points.map((row) => {
      const input: Record<string, unknown> = {
        image: state.productImage.trim(),
        selling_points: row.point.trim(),
        generation_prompt: (state.prompts[row.index] ?? '').trim(),
        generation_language: state.language,
        platform_id: state.platformId,
        model_key: state.modelKey,
        aspect_ratio: state.aspectRatio,
        output_dir: state.outputDir,
        custom_base_name: sellingPointBaseName(row.point),
      }
      setExtraProductImages(input, [...state.extraImages])
      return { input, label: row.label }
    }),
  )

export function SellingPointDialog(props: FeatureDialogProps) {
  const { open, product, pointsRules } = props
  const { t } = useTranslation()
  const fields = usePromptSetFields(props, SELLING_POINT_PRODUCT_TYPE, 'generation_language')
  const { accessToken, productImage, extraImages, modelKey, language, platformId } = fields
  const rows = sellingPointList(product.sellingPoints)

  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set())
  const [prompts, setPrompts] = useState<Record<number, string>>({})

  useDialogReset(open, product.id, () => {
    setSelected(new Set())
    setPrompts({})
  })

  const ratioOptions = sellingRatioOptionsOf(fields.definition)
  const aspectRatio = sellingPointRatio(ratioOptions, fields.heldRatio)

  const points = rows.filter((row) => selected.has(row.index))
  const perTask = estimatePointsPerTask(pointsRules, SELLING_POINT_PRODUCT_TYPE, modelKey, {
    platform_id: platformId,
    generation_language: language,
    aspect_ratio: aspectRatio,
  })

  const fanOut = usePromptFanOut<{ key: string; label: string; point: string }>({
    open,
    productKey: product.id,
    request: async (item) => {
      const answer = await generateSellingPointConversionPrompt({
        accessToken: (accessToken ?? '').trim(),
        baseImagePath: productImage,
        extraProductImagePaths: extraImages,
        platformId,
        generationLanguage: language,
        aspectRatio,
        productName: product.name,
        targetSellingPoint: item.point,
      })
      return typeof answer?.prompt === 'string' ? answer.prompt : ''
    },
    onPrompt: (key, prompt) => setPrompts((current) => ({ ...current, [Number(key)]: prompt })),
    texts: {
      all: (count) => (count > 1 ? translate('productWorkspace.shared.sellingPointPromptsGenerated', { count }) : translate('productWorkspace.auto.k33')),
      partial: (labels) => translate('productWorkspace.shared.sellingPointPromptsPartialFailed', { points: labels }),
      one: translate('productWorkspace.auto.k34'),
    },
  })

  const { submitting, submit } = useFeatureSubmit({ open, productKey: product.id, onTasksCreated: props.onTasksCreated })

  const itemOf = (row: SellingPointRow) => ({ key: String(row.index), label: row.label, point: row.point })
  const signedIn = promptSignedIn(accessToken)
  const hasImage = promptProductImage(productImage)

  const generateAll = () => {
    if (fanOut.anyRunning) return
    if (points.length === 0) {
      toast.error(translate('productWorkspace.shared.selectAtLeastOneSellingPoint'))
      return
    }
    void fanOut.runAll(points.map(itemOf), [signedIn, hasImage])
  }

  const generateOne = (row: SellingPointRow) =>
    void fanOut.runOne(itemOf(row), [signedIn, hasImage, { name: 'point', run: holds(row.point.trim() !== '', 'productWorkspace.shared.sellingPointEmpty') }])

  const toggle = (index: number) =>
    setSelected((current) => {
      const next = new Set(current)
      if (next.has(index)) next.delete(index)
      else next.add(index)
      return next
    })

  const onSubmit = () =>
    void submit(
      sellingPointSubmission({
        ...fields.submitBase(perTask),
        points,
        prompts,
        aspectRatio,
      }),
    )

  return (
    <PromptSetFrame
      open={open}
      onOpenChange={props.onOpenChange}
      title={t('productWorkspace.shared.sellingPointConversionGeneration')}
      product={product}
      productImage={productImage}
      estimate={perTask * points.length}
      submitting={submitting}
      enabled={sellingPointPromptsFilled({ points, prompts })}
      onSubmit={onSubmit}
      inputs={
        <>
          <section className="flex flex-col gap-2">
            <h3 className="text-sm font-medium">{t('productWorkspace.shared.sellingPointSelect')}</h3>
            {rows.length === 0 ? (
              <Hint>{t('productWorkspace.shared.noSellingPointsHint')}</Hint>
            ) : (
              <div className="flex flex-col">
                {rows.map((row) => (
                  <label key={row.index} title={row.point} className="flex items-center gap-2 rounded-md px-2 py-1 text-sm hover:bg-[var(--accent-soft)]">
                    <input type="checkbox" checked={selected.has(row.index)} onChange={() => toggle(row.index)} />
                    <span>{row.label}</span>
                  </label>
                ))}
              </div>
            )}
          </section>
          <ImageSelects
            {...fields.selects}
            language={{ ...fields.selects.language, label: t('productWorkspace.shared.generationLanguage') }}
            ratio={{ label: t('productWorkspace.shared.aspectRatio'), options: ratioOptions, value: aspectRatio, onChange: fields.setRatio }}
          />
          <ExtraImagesField accessToken={accessToken} product={product} paths={extraImages} onChange={fields.setExtraImages} offerWholeLimit />
        </>
      }
    >
      {points.length > 0 && (
        <div className="flex justify-end">
          <GeneratePromptButton icon="sparkles" running={fanOut.anyRunning} disabled={fanOut.anyRunning} onClick={generateAll} />
        </div>
      )}
      {points.map((row) => {
        const name = quoted(row.label)
        const key = String(row.index)
        return (
          <TypePromptCard
            key={row.index}
            heading={row.label}
            headingTitle={row.point}
            generateLabel={t('productWorkspace.shared.generatePromptForType', { type: name })}
            running={fanOut.isRunning(key)}
            onGenerate={() => generateOne(row)}
            prompt={prompts[row.index] ?? ''}
            promptLabel={t('workspaceAccess.sellingPointPrompt', { point: name })}
            placeholder={t('productWorkspace.shared.sellingPointPromptPlaceholder')}
            onPromptChange={(prompt) => setPrompts((current) => ({ ...current, [row.index]: prompt }))}
          />
        )
      })}
    </PromptSetFrame>
  )
}
