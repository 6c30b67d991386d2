import i18next, { type BackendModule } from 'i18next'
import { initReactI18next } from 'react-i18next'
// English is the fallback of every language, so it is always at hand; each
// other language is a chunk of its own, loaded when it is first used.
import en from './locales/en.json'
import { DEFAULT_LANGUAGE, type Language, isLanguage, setActiveLanguage, startLanguage, currentLanguage } from './languages'
import { STORAGE_KEYS, writeStored } from '../storageKeys'
import { setAppLocale } from '../commands/settings'

type Texts = typeof en

const LOADERS: Record<Exclude<Language, 'en'>, () => Promise<{ default: Texts }>> = {
  'zh-CN': () => import('./locales/zh-CN.json'),
  'zh-TW': () => import('./locales/zh-TW.json'),
  es: () => import('./locales/es.json'),
  pt: () => import('./locales/pt.json'),
  'ja-JP': () => import('./locales/ja-JP.json'),
  fr: () => import('./locales/fr.json'),
}

export async function languageTexts(code: Language): Promise<Texts> {
  if (code === 'en') return en
  return (await LOADERS[code]()).default
}

// i18next asks for a language's texts when it first needs them: at start
// for the start language, later on a switch.
const chunkBackend: BackendModule = {
  type: 'backend',
  init: () => undefined,
  read(language, _namespace, callback) {
    if (!isLanguage(language)) {
      callback(null, {})
      return
    }
    languageTexts(language).then(
      (texts) => callback(null, texts),
      (failure: Error) => callback(failure, null),
    )
  },
}

const initial = startLanguage()
setActiveLanguage(initial)
// Settles once the start language's texts are in; the first screen waits
// for it. A chunk that fails to load leaves English showing.
export const i18nReady: Promise<void> = i18next
  .use(chunkBackend)
  .use(initReactI18next)
  .init({
    resources: { en: { translation: en } },
    partialBundledLanguages: true,
    load: 'currentOnly',
    lng: initial,
    fallbackLng: DEFAULT_LANGUAGE,
    ns: ['translation'],
    defaultNS: 'translation',
    interpolation: { escapeValue: false },
    initAsync: false,
  })
  .then(
    () => undefined,
    () => undefined,
  )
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
