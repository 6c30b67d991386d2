import { ArrowRight } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { focusRing } from '../../home/form/styles'
import {
  BackButton,
  type CloudToolProps,
  ConfirmWithCost,
  ModelSelect,
  OptionSelect,
  outputBaseName,
  sharedToolChecks,
  toolCost,
  useFieldChoice,
  useToolTask,
} from './cloudToolTask'
import { holds, inToolOrder } from './orderedChecks'

export const IMAGE_TRANSLATE_PRODUCT_TYPE = 'cloud.image_translate'

export function ImageTranslateTool({ source, product, session, definition, pointsRules, onTasksCreated, onBack }: CloudToolProps) {
  const { t } = useTranslation()
  const label = t('productWorkspace.features.imageTranslate')
  const model = useFieldChoice(definition, 'model_key', {})
  const byModel = { model_key: model.value }
  const sourceLang = useFieldChoice(definition, 'source_lang', byModel)
  const targetLang = useFieldChoice(definition, 'target_lang', byModel)
  // Packaging text is left as printed unless the person asks otherwise.
  const [skipPackageText, setSkipPackageText] = useState(true)
  const { creating, submit } = useToolTask()
  const params = { source_lang: sourceLang.value, target_lang: targetLang.value, ignore_product: skipPackageText }
  const cost = toolCost(pointsRules, IMAGE_TRANSLATE_PRODUCT_TYPE, model.value, params)
  const folder = product.productDirPath.trim()

  const confirm = () =>
    submit({
      productType: IMAGE_TRANSLATE_PRODUCT_TYPE,
      label,
      accessToken: session.accessToken,
      frame: source?.frame ?? null,
      onTasksCreated,
      onCreated: onBack,
      checks: inToolOrder('imageTranslate', {
        ...sharedToolChecks({ source, session, definition, modelKey: model.value, folder, productType: IMAGE_TRANSLATE_PRODUCT_TYPE, label, cost }),
        languages: holds(
          sourceLang.value.trim() !== '' && targetLang.value.trim() !== '',
          'productWorkspace.canvas.selectLanguages',
        ),
      }),
      input: () => ({
        image: source?.path.trim() ?? '',
        model_key: model.value,
        ...params,
        custom_base_name: outputBaseName(source?.path ?? '', 'productWorkspace.shared.imageTranslateFileSuffix'),
        output_dir: folder,
      }),
    })

  return (
    <div role="group" aria-label={label} className="flex items-center gap-2">
      <BackButton onClick={onBack} disabled={creating} />
      <ModelSelect model={model} disabled={creating} />
      <OptionSelect
        label={t('productWorkspace.canvas.sourceLanguage')}
        options={sourceLang.options}
        value={sourceLang.value}
        onChange={sourceLang.setValue}
        disabled={creating}
        emptyText={t('productWorkspace.shared.noLanguageOptions')}
      />
      <ArrowRight size={14} aria-hidden="true" />
      <OptionSelect
        label={t('productWorkspace.canvas.targetLanguage')}
        options={targetLang.options}
        value={targetLang.value}
        onChange={targetLang.setValue}
        disabled={creating}
        emptyText={t('productWorkspace.shared.noLanguageOptions')}
      />
      <button
        type="button"
        role="switch"
        aria-checked={skipPackageText}
        disabled={creating}
        onClick={() => setSkipPackageText((on) => !on)}
        className={`inline-flex items-center gap-1.5 text-sm ${focusRing}`}
      >
        <span
          aria-hidden="true"
          className={`inline-block h-4 w-7 rounded-full ${skipPackageText ? 'bg-[var(--accent)]' : 'bg-[var(--line)]'}`}
        />
        {t('productWorkspace.canvas.skipPackageText')}
      </button>
      <ConfirmWithCost cost={cost} creating={creating} onClick={() => void confirm()} />
    </div>
  )
}
