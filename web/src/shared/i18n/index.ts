import i18next from 'i18next'
import { initReactI18next } from 'react-i18next'
import en from './locales/en.json'
import zhCN from './locales/zh-CN.json'
import zhTW from './locales/zh-TW.json'
import es from './locales/es.json'
import pt from './locales/pt.json'
import jaJP from './locales/ja-JP.json'
import fr from './locales/fr.json'
import { DEFAULT_LANGUAGE, type Language, setActiveLanguage, startLanguage, currentLanguage } from './languages'
import { STORAGE_KEYS, writeStored } from '../storageKeys'
import { setAppLocale } from '../commands/settings'

export const RESOURCES = {
  en: { translation: en },
  'zh-CN': { translation: zhCN },
  'zh-TW': { translation: zhTW },
  es: { translation: es },
  pt: { translation: pt },
  'ja-JP': { translation: jaJP },
  fr: { translation: fr },
} as const

const initial = startLanguage()
setActiveLanguage(initial)
void i18next.use(initReactI18next).init({
  resources: RESOURCES,
  lng: initial,
  fallbackLng: DEFAULT_LANGUAGE,
  ns: ['translation'],
  defaultNS: 'translation',
  interpolation: { escapeValue: false },
  initAsync: false,
})
if (typeof document !== 'undefined') document.documentElement.lang = initial

export const i18n = i18next

// The text of a key in the active language, English when the language lacks
// it, the key itself when no language has it.
export function translate(key: string, values?: Record<string, unknown>): string {
  return i18next.t(key, values ?? {}) as string
}

// Whether the active language or English holds a text for the key.
export function textExists(key: string): boolean {
  return i18next.exists(key)
}

// Switches the interface language: stored, shown at once, set on the
// document and reported to the native side (whose failure is ignored).
export async function switchLanguage(code: Language): Promise<void> {
  if (code === currentLanguage()) return
  writeStored(STORAGE_KEYS.appLocale, code)
  setActiveLanguage(code)
  await i18next.changeLanguage(code)
  document.documentElement.lang = code
  await setAppLocale(code).catch(() => undefined)
}
