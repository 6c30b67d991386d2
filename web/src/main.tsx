// The shared module first: it sets up the languages before any screen.
import './shared/i18n'
import './index.css'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { MemoryRouter } from 'react-router'
import { Toaster } from 'sonner'
import { AppRoot } from './app/AppRoot'
import { i18nReady } from './shared/i18n'
import { bootDiagnostics } from './shared/diagnostics'
import { applyPlatformClass } from './shared/platform'
import { applyStoredTheme } from './shared/theme'

bootDiagnostics()
applyPlatformClass()
applyStoredTheme('dark')

// The first screen waits for the start language's texts, so it never shows
// English first.
void i18nReady.then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <MemoryRouter>
        <AppRoot />
        <Toaster position="top-center" richColors />
      </MemoryRouter>
    </StrictMode>,
  ),
)
