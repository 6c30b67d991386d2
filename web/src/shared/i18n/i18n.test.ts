import { afterEach, describe, expect, it } from 'vitest'
import { languageTexts, switchLanguage, translate, i18n } from '.'
import { LANGUAGES, currentLanguage, languageDisplayName, setActiveLanguage, startLanguage } from './languages'
import { recordingBridge } from '../commands/testBridge'
import { setBridgeForTesting } from '../commands/bridge'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'string') out[path] = value
    else Object.assign(out, flatten(value, path))
  }
  return out
}

const texts = Object.fromEntries(
  await Promise.all(LANGUAGES.map(async (code) => [code, flatten((await languageTexts(code)) as unknown as Tree)])),
) as Record<string, Record<string, string>>

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}|<(\d)>/g)].map((m) => m[0]).sort()

// Texts that read the same in every language: names, symbols and numbers.
const SAME_IN_EVERY_LANGUAGE = /^(?:[\s\d\p{P}\p{S}_]|\{\{\w+\}\}|VANTRO|Amazon A\+)*$/u

// Words these languages share with English, checked one by one; anything
// else equal to the English text is a text that was never translated.
const SAME_ON_PURPOSE: Record<string, string[]> = {
  es: ['Local', 'Error', 'Ext.', 'Prompt', '+ Marketing', 'Color'],
  pt: ['Local', 'Status', 'Download: {{downloaded}} / {{total}}', 'Ext.', 'Prompt', '+ Marketing'],
  fr: [
    'Inspiration', 'Images', 'Cloud', 'Local', 'Page', 'Pages', 'Ext.', 'Actions', 'Version {{version}}',
    '{{name}} — image {{index}}', '{{count}} images', 'Prompt', 'Modules', '+ Images', '+ Marketing', 'image',
    'Segment{index}_{start}-{end}s_{stem}.{ext}', 'Angle',
  ],
}

afterEach(async () => {
  setBridgeForTesting(undefined)
  window.localStorage.clear()
  setActiveLanguage('en')
  await i18n.changeLanguage('en')
})

describe('the seven languages', () => {
  // 1450 texts of the interface plus the help line for Linux, whose log
  // folder is neither the Windows nor the macOS one, and the task dialog's
  // refusal to run a cloud product whose credits cannot be estimated, and
  // the accessible name of the product workspace's canvas region, and the
  // merge dialog's reorder list: its name, its items' handles, the keyboard
  // instructions, the pick-up, move, drop and cancel announcements and the
  // custom width input, the name of the canvas's bar of image tools, and
  // the names of the crop frame and its four corner handles.
  it('hold exactly the same 1477 keys', () => {
    const english = Object.keys(texts.en).sort()
    expect(english).toHaveLength(1477)
    expect(english.filter((key) => key.startsWith('productWorkspace.'))).toHaveLength(618)
    for (const code of LANGUAGES) expect(Object.keys(texts[code]).sort(), code).toEqual(english)
  })

  it('keep every placeholder and markup of the English text', () => {
    for (const code of LANGUAGES) {
      for (const [key, english] of Object.entries(texts.en)) {
        expect(placeholders(texts[code][key]), `${code} ${key}`).toEqual(placeholders(english))
      }
    }
  })

  it('leave no text in English by accident', () => {
    for (const code of LANGUAGES.filter((c) => c !== 'en')) {
      const untranslated = Object.entries(texts.en)
        .filter(([key, english]) => texts[code][key] === english && !SAME_IN_EVERY_LANGUAGE.test(english))
        .filter(([, english]) => !(SAME_ON_PURPOSE[code] ?? []).includes(english))
        .map(([key]) => key)
      expect(untranslated, code).toEqual([])
    }
  })

  it('name the product the same everywhere and the languages by their own names', () => {
    for (const code of LANGUAGES) expect(texts[code]['common.appName']).toBe('VANTRO')
    expect(texts.en['common.locale.ja-JP']).toBe('Japanese')
  })
})

describe('choosing the language', () => {
  it('starts from a stored language of ours, else English', () => {
    for (const [stored, expected] of [[null, 'en'], ['de', 'en'], ['ja-JP', 'ja-JP'], ['zh-TW', 'zh-TW']] as const) {
      if (stored === null) window.localStorage.removeItem('quorvel-app-locale')
      else window.localStorage.setItem('quorvel-app-locale', stored)
      expect(startLanguage()).toBe(expected)
    }
  })

  it('names the language for the cloud, Simplified Chinese for anything unknown', () => {
    expect(languageDisplayName('zh-CN')).toBe('简体中文')
    expect(languageDisplayName('xx')).toBe('简体中文')
    expect(languageDisplayName('pt')).toBe('Português')
    setActiveLanguage('de')
    expect(currentLanguage()).toBe('en')
  })

  it('switches texts, the document language and the stored value, and tells the native side', async () => {
    const calls = recordingBridge({ set_app_locale: 'ja-JP' })
    await switchLanguage('ja-JP')
    expect(translate('common.language')).toBe(texts['ja-JP']['common.language'])
    expect(document.documentElement.lang).toBe('ja-JP')
    expect(window.localStorage.getItem('quorvel-app-locale')).toBe('ja-JP')
    expect(calls).toEqual([{ command: 'set_app_locale', args: { locale: 'ja-JP' } }])
    await switchLanguage('ja-JP')
    expect(calls).toHaveLength(1)
  })

  it('starts with English alone and loads another language when it is chosen', async () => {
    expect(i18n.hasResourceBundle('en', 'translation')).toBe(true)
    expect(i18n.hasResourceBundle('pt', 'translation')).toBe(false)
    recordingBridge({ set_app_locale: 'pt' })
    await switchLanguage('pt')
    expect(i18n.hasResourceBundle('pt', 'translation')).toBe(true)
    expect(translate('common.language')).toBe(texts.pt['common.language'])
  })

  it('falls back to English, then to the key itself', async () => {
    i18n.addResource('en', 'translation', 'only.english', 'Only English')
    await i18n.changeLanguage('fr')
    expect(translate('only.english')).toBe('Only English')
    expect(translate('no.such.key')).toBe('no.such.key')
  })
})
