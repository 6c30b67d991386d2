import { useTranslation } from 'react-i18next'
import { LocalizedImage } from '../shared/ui/LocalizedImage'
import { SCREEN } from './styles'

interface Props {
  // What the app is waiting for; without it the general "preparing" line.
  status?: string
}

export function SplashScreen({ status }: Props) {
  const { t } = useTranslation()
  return (
    <main className={SCREEN} aria-busy="true">
      <div className="flex flex-col items-center gap-6">
        <LocalizedImage name="logo.svg" alt={t('common.appName')} width={72} height={69} />
        <span
          aria-hidden
          className="h-8 w-8 animate-spin rounded-full border-2 border-[var(--line)] border-t-[var(--accent)]"
        />
        <p role="status" className="text-sm text-[var(--muted)]">
          {status ?? t('auth.splashDefault')}
        </p>
      </div>
    </main>
  )
}
