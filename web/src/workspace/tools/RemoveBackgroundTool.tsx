import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { inputClass } from '../../home/form/styles'
import { CloudToolRow } from './CloudToolRow'
import { type CloudToolProps, useCloudTool } from './cloudToolTask'

export const REMOVE_BACKGROUND_PRODUCT_TYPE = 'cloud.ecom_remove_background'

const REMOVE_BACKGROUND = {
  productType: REMOVE_BACKGROUND_PRODUCT_TYPE,
  order: 'removeBackground',
  labelKey: 'productWorkspace.features.removeBackground',
  fileSuffixKey: 'productWorkspace.shared.removeBackgroundFileSuffix',
} as const

export function RemoveBackgroundTool(props: CloudToolProps) {
  const { t } = useTranslation()
  const tool = useCloudTool(props, REMOVE_BACKGROUND, props.onBack)
  const [keepSubject, setKeepSubject] = useState('')

  return (
    <CloudToolRow tool={tool} onBack={props.onBack} params={{ preserve_subject: keepSubject.trim() }} checks={{}}>
      {/* The hidden copy of the placeholder sets the field's width, so the
          placeholder shows whole in every language. */}
      <div className="inline-grid min-w-44">
        <span aria-hidden="true" className="invisible col-start-1 row-start-1 whitespace-pre border px-3 py-2 text-sm">
          {t('productWorkspace.canvas.keepSubjectOptional')}
        </span>
        <input
          type="text"
          value={keepSubject}
          disabled={tool.creating}
          placeholder={t('productWorkspace.canvas.keepSubjectOptional')}
          aria-label={t('productWorkspace.canvas.keepSubjectOptional')}
          onChange={(event) => setKeepSubject(event.target.value)}
          className={`${inputClass} col-start-1 row-start-1`}
        />
      </div>
    </CloudToolRow>
  )
}
