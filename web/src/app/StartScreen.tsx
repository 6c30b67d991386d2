import { useCallback, useEffect, useState } from 'react'
import { Moon, Server, Sun } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { appVersion } from '../shared/commands/shell'
import { getAppLocale } from '../shared/commands/settings'
import { translate } from '../shared/i18n'
import { LocalizedImage } from '../shared/ui/LocalizedImage'
import { LanguageSwitcher } from '../shared/ui/LanguageSwitcher'
import { mapNativeError } from '../shared/messages'
import type { Theme } from '../shared/theme'

interface Props {
  theme: Theme
  onToggleTheme: () => void
  // Whether the native side has been told the language the page started in.
  languageReported: boolean
}

function showFailure(failure: unknown) {
  toast.error(mapNativeError(failure, translate('toolsPage.loadPageFailed')))
}

// The first screen: the application's name and version, the language the
// native side keeps, and the language and theme controls.
export function StartScreen({ theme, onToggleTheme, languageReported }: Props) {
  const { t } = useTranslation()
  const [version, setVersion] = useState<string | null>(null)
  const [nativeLocale, setNativeLocale] = useState<string | null>(null)

  useEffect(() => {
    appVersion().then(setVersion, showFailure)
  }, [])

  // Read back what the native side keeps only once it has been told: at start
  // after the application root reported the language, then after each switch.
  const readNativeLocale = useCallback(() => {
    getAppLocale().then(setNativeLocale, showFailure)
  }, [])

  useEffect(() => {
    if (languageReported) readNativeLocale()
  }, [languageReported, readNativeLocale])

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-10 bg-[var(--bg)] px-6 text-[var(--text)]">
      <section className="flex flex-col items-center gap-5 rounded-2xl border border-[var(--line)] bg-[var(--panel)] px-14 py-12 shadow-2xl">
        <LocalizedImage name="logo.svg" alt="" width={72} height={69} />
        <h1 className="text-4xl font-semibold tracking-[0.2em]">{t('common.appName')}</h1>
        <p
          data-testid="app-version"
          aria-label={version ? t('common.versionAria', { version }) : undefined}
          className="rounded-full bg-[var(--accent-soft)] px-4 py-1 text-sm text-[var(--muted)]"
        >
          {version ? t('common.version', { version }) : t('common.loading')}
        </p>
        <div className="mt-4 flex items-center gap-3">
          <LanguageSwitcher onSwitched={readNativeLocale} />
          <button
            type="button"
            data-testid="theme-toggle"
            aria-pressed={theme === 'dark'}
            aria-label={t('common.darkTheme')}
            onClick={onToggleTheme}
            className="inline-flex h-9 w-9 items-center justify-center rounded-lg border border-[var(--line)] bg-[var(--panel)] hover:border-[var(--accent)] focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
          >
            {theme === 'dark' ? <Sun size={16} aria-hidden /> : <Moon size={16} aria-hidden />}
          </button>
        </div>
        <p data-testid="native-locale" className="flex items-center gap-2 text-xs text-[var(--muted)]">
          <Server size={12} aria-hidden />
          {nativeLocale ? t(`common.locale.${nativeLocale}`, { defaultValue: nativeLocale }) : t('common.loading')}
        </p>
      </section>
    </main>
  )
}
