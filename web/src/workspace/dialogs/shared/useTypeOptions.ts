// A dialog's list of types (main image types, detail screens, A+ modules,
// video shots, asset types) as the cloud serves it for the interface
// language. Without a token, or when the cloud fails, the list is empty and
// the dialog's own title stands; an answer for an earlier opening, token or
// language is dropped.
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { fetchProductOption } from '../../../shared/commands/products'
import { currentLanguage } from '../../../shared/i18n/languages'
import { normalizeTypeOptions, type TypeOption } from './featureDialogRules'

export interface TypeOptionsRequest {
  open: boolean
  accessToken: string | null | undefined
  optionKey: string
  defaultTitleKey: string
}

interface Loaded {
  options: TypeOption[]
  // The cloud's name for the list, when it gave one.
  name: string
}

const NONE: Loaded = { options: [], name: '' }

export function useTypeOptions({ open, accessToken, optionKey, defaultTitleKey }: TypeOptionsRequest) {
  const { t, i18n } = useTranslation()
  const [loaded, setLoaded] = useState<Loaded>(NONE)
  const [loading, setLoading] = useState(false)
  const requests = useRef(0)
  const token = accessToken?.trim() ?? ''
  const language = i18n.language

  useEffect(() => {
    const request = ++requests.current
    setLoaded(NONE)
    setLoading(false)
    if (!open || token === '') return
    setLoading(true)
    fetchProductOption(token, optionKey, currentLanguage())
      .then(
        (answer) => ({ options: normalizeTypeOptions(answer?.options), name: (answer?.name ?? '').trim() }),
        () => NONE,
      )
      .then((next) => {
        if (request !== requests.current) return
        setLoaded(next)
        setLoading(false)
      })
    return () => {
      requests.current += 1
    }
  }, [open, token, optionKey, language])

  return {
    options: loaded.options,
    title: loaded.name !== '' ? loaded.name : t(defaultTitleKey),
    loading,
  }
}
