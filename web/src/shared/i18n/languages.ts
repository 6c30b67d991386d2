import { STORAGE_KEYS, readStored } from '../storageKeys'

// The interface languages, in the order of the language select.
export const LANGUAGES = ['en', 'zh-CN', 'zh-TW', 'es', 'pt', 'ja-JP', 'fr'] as const
export type Language = (typeof LANGUAGES)[number]

export const DEFAULT_LANGUAGE: Language = 'en'

export const LANGUAGE_NAMES: Record<Language, string> = {
  en: 'English',
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  es: 'Español',
  pt: 'Português',
  'ja-JP': '日本語',
  fr: 'Français',
}

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value)
}

// The stored language when it is one of ours, else English; the system's
// language is not consulted.
export function startLanguage(): Language {
  const stored = readStored(STORAGE_KEYS.appLocale)
  return isLanguage(stored) ? stored : DEFAULT_LANGUAGE
}

let active: string = DEFAULT_LANGUAGE

export function setActiveLanguage(code: string): void {
  active = code
}

export function currentLanguage(): Language {
  return isLanguage(active) ? active : DEFAULT_LANGUAGE
}

// The name sent to the cloud analyses as the generation or prompt language.
export function languageDisplayName(code: string = currentLanguage()): string {
  if (code === 'zh-CN' || !isLanguage(code)) return '简体中文'
  return LANGUAGE_NAMES[code]
}
