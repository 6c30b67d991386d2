import { currentLanguage } from '../i18n/languages'
import { cloudAddresses } from './cloudRequest'

// A page of the maker's website in the interface language; English pages
// have no language segment.
export function websiteUrl(path: string): string {
  const language = currentLanguage()
  const prefix = language === 'en' ? '' : `/${language}`
  return `${cloudAddresses().websiteBaseUrl}${prefix}${path.startsWith('/') ? path : `/${path}`}`
}
