import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { LocalizedImage } from '../shared/ui/LocalizedImage'
import { CARD, SCREEN } from './styles'

interface Props {
  title: string
  description: string
  children: ReactNode
}

// The frame of the first-run screens: logo and picture, title, description.
export function SetupCard({ title, description, children }: Props) {
  const { t } = useTranslation()
  return (
    <main className={SCREEN}>
      <section className={CARD}>
        <div className="flex items-end gap-4">
          <LocalizedImage name="logo.svg" alt={t('common.appName')} width={56} height={54} />
          <LocalizedImage name="cat.svg" alt="" width={80} height={70} />
        </div>
        <h1 className="text-2xl font-semibold">{title}</h1>
        <p className="text-sm text-[var(--muted)]">{description}</p>
        {children}
      </section>
    </main>
  )
}
