import { useEffect } from 'react'
import { Route, Routes } from 'react-router'
import { setAppLocale } from '../shared/commands/settings'
import { useThemeState } from '../shared/theme'
import { StartScreen } from './StartScreen'

export function AppRoot() {
  const { theme, toggleTheme } = useThemeState('dark')

  // The native side names library folders by the page's language.
  useEffect(() => {
    setAppLocale().catch(() => undefined)
  }, [])

  return (
    <Routes>
      <Route path="*" element={<StartScreen theme={theme} onToggleTheme={toggleTheme} />} />
    </Routes>
  )
}
