import { useEffect, useState } from 'react'
import { Route, Routes } from 'react-router'
import { setAppLocale } from '../shared/commands/settings'
import { useThemeState } from '../shared/theme'
import { StartScreen } from './StartScreen'

export function AppRoot() {
  const { theme, toggleTheme } = useThemeState('dark')

  const [languageReported, setLanguageReported] = useState(false)

  // The native side names library folders by the page's language. A failed
  // report still counts as done: the native side then keeps what it had.
  useEffect(() => {
    setAppLocale()
      .catch(() => undefined)
      .then(() => setLanguageReported(true))
  }, [])

  return (
    <Routes>
      <Route
        path="*"
        element={<StartScreen theme={theme} onToggleTheme={toggleTheme} languageReported={languageReported} />}
      />
    </Routes>
  )
}
