import { useTranslation } from 'react-i18next'
import { LocalizedImage } from '../shared/ui/LocalizedImage'
import { LanguageSwitcher } from '../shared/ui/LanguageSwitcher'
import { PRIMARY_BUTTON } from './styles'

interface Props {
  starting: boolean
  waiting: boolean
  error: string | null
  onSignIn: () => void
}

export function LoginScreen({ starting, waiting, error, onSignIn }: Props) {
  const { t } = useTranslation()
  const label = starting ? t('auth.openingBrowser') : waiting ? t('auth.loginWaitingBrowser') : t('auth.login')
  return (
    <main className="grid min-h-screen bg-[var(--bg)] text-[var(--text)] md:grid-cols-2">
      <LocalizedImage
        name="login-bg.svg"
        alt={t('common.appName')}
        className="hidden h-full max-h-screen w-full object-cover md:block"
      />
      <section className="relative flex flex-col items-center justify-center gap-6 px-8 py-12">
        <div className="absolute right-6 top-6">
          <LanguageSwitcher />
        </div>
        <LocalizedImage name="logo.svg" alt="" width={64} height={61} />
        <h1 className="text-3xl font-semibold tracking-[0.2em]">{t('common.appName')}</h1>
        <button type="button" className={`${PRIMARY_BUTTON} min-w-64`} disabled={starting || waiting} onClick={onSignIn}>
          {label}
        </button>
        {waiting && <p className="max-w-sm text-center text-sm text-[var(--muted)]">{t('auth.loginHint')}</p>}
        {error && (
          <p role="alert" className="max-w-sm whitespace-pre-line text-center text-sm text-red-500">
            {error}
          </p>
        )}
      </section>
    </main>
  )
}
