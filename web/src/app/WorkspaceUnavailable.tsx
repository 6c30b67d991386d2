import { useLocation, useNavigate, type Location } from 'react-router'
import { useTranslation } from 'react-i18next'
import { PRIMARY_BUTTON, SCREEN } from './styles'

type ReturnTo = Pick<Location, 'pathname' | 'search' | 'hash' | 'state'>

function returnToOf(state: unknown): ReturnTo | null {
  if (!state || typeof state !== 'object') return null
  const returnTo = (state as { returnTo?: unknown }).returnTo
  if (!returnTo || typeof returnTo !== 'object') return null
  const { pathname, search, hash, state: inner } = returnTo as Partial<ReturnTo>
  return { pathname: typeof pathname === 'string' ? pathname : '/', search: search ?? '', hash: hash ?? '', state: inner }
}

// Stands in for a product's workspace until this build has one: it says so
// and leads back to where the user came from.
export function WorkspaceUnavailable() {
  const { t } = useTranslation()
  const location = useLocation()
  const navigate = useNavigate()
  const back = () => {
    const returnTo = returnToOf(location.state)
    if (!returnTo) {
      navigate('/')
      return
    }
    navigate({ pathname: returnTo.pathname, search: returnTo.search, hash: returnTo.hash }, { state: returnTo.state })
  }
  return (
    <main className={`${SCREEN} gap-6`}>
      <p role="status" className="text-lg">
        {t('toolsPage.pageNotFound')}
      </p>
      <button type="button" className={PRIMARY_BUTTON} onClick={back}>
        {t('productWorkspace.backHome')}
      </button>
    </main>
  )
}
