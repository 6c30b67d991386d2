import { useCallback, useEffect, useState } from 'react'
import { STORAGE_KEYS, readStored, writeStored } from './storageKeys'

export type Theme = 'light' | 'dark'

export function storedTheme(fallback: Theme = 'dark'): Theme {
  const value = readStored(STORAGE_KEYS.theme)
  return value === 'light' || value === 'dark' ? value : fallback
}

export function applyTheme(theme: Theme): void {
  document.documentElement.classList.toggle('dark', theme === 'dark')
}

export function applyStoredTheme(fallback: Theme = 'dark'): Theme {
  const theme = storedTheme(fallback)
  applyTheme(theme)
  return theme
}

// The theme that the application root owns and hands down.
export function useThemeState(fallback: Theme = 'dark') {
  const [theme, setTheme] = useState<Theme>(() => storedTheme(fallback))
  useEffect(() => {
    applyTheme(theme)
    writeStored(STORAGE_KEYS.theme, theme)
  }, [theme])
  const toggleTheme = useCallback(() => setTheme((current) => (current === 'light' ? 'dark' : 'light')), [])
  return { theme, setTheme, toggleTheme }
}
