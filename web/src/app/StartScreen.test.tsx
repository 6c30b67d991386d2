import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { AppRoot } from './AppRoot'
import { StartScreen } from './StartScreen'
import { RESOURCES, i18n } from '../shared/i18n'
import { LANGUAGES, setActiveLanguage, type Language } from '../shared/i18n/languages'
import { recordingBridge } from '../shared/commands/testBridge'
import { setBridgeForTesting, type CommandArgs } from '../shared/commands/bridge'

// The select's popup measures and scrolls its items, which jsdom cannot.
Element.prototype.scrollIntoView ??= () => undefined
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const common = (code: Language) => RESOURCES[code].translation.common

// A native side that keeps the language it was told, and answers a report of
// the language only when the test releases it.
function nativeSide() {
  let kept = 'en'
  const held: (() => void)[] = []
  const heard: string[] = []
  recordingBridge({
    'plugin:app|version': '1.0.0',
    set_app_locale: ({ locale }: CommandArgs) =>
      new Promise((resolve) => {
        heard.push(`set ${locale}`)
        held.push(() => {
          kept = String(locale)
          heard.push(`told ${locale}`)
          resolve(kept)
        })
      }),
    get_app_locale: () => {
      heard.push(`get ${kept}`)
      return kept
    },
  })
  return { heard, release: () => held.splice(0).forEach((answer) => answer()) }
}

async function nativeLocaleShown(code: Language, language: Language) {
  const text = common(language).locale[code]
  await waitFor(() => expect(screen.getByTestId('native-locale').textContent).toBe(text))
}

// However long a report takes, nothing reads the language back before it is answered.
async function letTimePass() {
  await act(() => vi.advanceTimersByTimeAsync(5_000))
}

afterEach(async () => {
  vi.useRealTimers()
  cleanup()
  setBridgeForTesting(undefined)
  window.localStorage.clear()
  setActiveLanguage('en')
  await i18n.changeLanguage('en')
})

describe('the language the native side keeps', () => {
  it('is read back at start only once the native side was told', async () => {
    setActiveLanguage('ja-JP')
    await i18n.changeLanguage('ja-JP')
    const native = nativeSide()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    render(<AppRoot />, { wrapper: MemoryRouter })
    await letTimePass()
    expect(native.heard).toEqual(['set ja-JP'])

    vi.useRealTimers()
    native.release()
    await nativeLocaleShown('ja-JP', 'ja-JP')
    expect(native.heard).toEqual(['set ja-JP', 'told ja-JP', 'get ja-JP'])
  })

  it('is read back after a switch only once the native side was told', async () => {
    const native = nativeSide()
    render(<AppRoot />, { wrapper: MemoryRouter })
    native.release()
    await nativeLocaleShown('en', 'en')

    fireEvent.click(screen.getByRole('combobox', { name: common('en').language }))
    const japanese = await screen.findByRole('option', { name: '日本語' })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    fireEvent.click(japanese)
    await letTimePass()
    expect(native.heard).toEqual(['set en', 'told en', 'get en', 'set ja-JP'])
    // The texts switch at once; only the native side's answer waits.
    expect(screen.getByRole('combobox', { name: common('ja-JP').language })).toBeTruthy()

    vi.useRealTimers()
    native.release()
    await nativeLocaleShown('ja-JP', 'ja-JP')
    expect(native.heard.slice(3)).toEqual(['set ja-JP', 'told ja-JP', 'get ja-JP'])
  })
})

describe('the theme button', () => {
  it('is named in the interface language and pressed while the theme is dark', async () => {
    recordingBridge({ 'plugin:app|version': '1.0.0' })
    for (const code of LANGUAGES) {
      await i18n.changeLanguage(code)
      const { rerender } = render(<StartScreen theme="dark" onToggleTheme={() => undefined} languageReported={false} />)
      const name = common(code).darkTheme
      expect(screen.getByRole('button', { name, pressed: true }), code).toBeTruthy()
      rerender(<StartScreen theme="light" onToggleTheme={() => undefined} languageReported={false} />)
      expect(screen.getByRole('button', { name, pressed: false }), code).toBeTruthy()
      cleanup()
    }
  })
})
