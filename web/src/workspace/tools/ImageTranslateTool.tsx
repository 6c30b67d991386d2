import { ArrowRight } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { focusRing } from '../../home/form/styles'
import { CloudToolRow } from './CloudToolRow'
import { type CloudToolProps, OptionSelect, useCloudTool, useFieldChoice } from './cloudToolTask'
import { holds } from './orderedChecks'

export const IMAGE_TRANSLATE_PRODUCT_TYPE = 'cloud.image_translate'

const IMAGE_TRANSLATE = {
  productType: IMAGE_TRANSLATE_PRODUCT_TYPE,
  order: 'imageTranslate',
  labelKey: 'productWorkspace.features.imageTranslate',
  fileSuffixKey: 'productWorkspace.shared.imageTranslateFileSuffix',
} as const

export function ImageTranslateTool(props: CloudToolProps) {
  const { t } = useTranslation()
  const tool = useCloudTool(props, IMAGE_TRANSLATE, props.onBack)
  const byModel = { model_key: tool.model.value }
  const sourceLang = useFieldChoice(props.definition, 'source_lang', byModel)
  const targetLang = useFieldChoice(props.definition, 'target_lang', byModel)
  // Packaging text is left as printed unless the person asks otherwise.
  const [skipPackageText, setSkipPackageText] = useState(true)
  const languagesChosen = sourceLang.value.trim() !== '' && targetLang.value.trim() !== ''

  return (
    <CloudToolRow
      tool={tool}
      onBack={props.onBack}
      params={{ source_lang: sourceLang.value, target_lang: targetLang.value, ignore_product: skipPackageText }}
      checks={{ languages: holds(languagesChosen, 'productWorkspace.canvas.selectLanguages') }}
    >
      <OptionSelect
        label={t('productWorkspace.canvas.sourceLanguage')}
        choice={sourceLang}
        disabled={tool.creating}
        emptyText={t('productWorkspace.shared.noLanguageOptions')}
      />
      <ArrowRight size={14} aria-hidden="true" />
      <OptionSelect
        label={t('productWorkspace.canvas.targetLanguage')}
        choice={targetLang}
        disabled={tool.creating}
        emptyText={t('productWorkspace.shared.noLanguageOptions')}
      />
      <button
        type="button"
        role="switch"
        aria-checked={skipPackageText}
        disabled={tool.creating}
        onClick={() => setSkipPackageText((on) => !on)}
        className={`inline-flex items-center gap-1.5 text-sm ${focusRing}`}
      >
        <span
          aria-hidden="true"
          className={`inline-block h-4 w-7 rounded-full ${skipPackageText ? 'bg-[var(--accent)]' : 'bg-[var(--line)]'}`}
        />
        {t('productWorkspace.canvas.skipPackageText')}
      </button>
    </CloudToolRow>
  )
}
