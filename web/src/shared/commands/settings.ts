import { call } from './bridge'
import { currentLanguage } from '../i18n/languages'
import type { AppReleaseCheck } from './types'

// The configured workspace folder, or null when none is set (a result that is
// not a text, or is blank, means none).
export async function getWorkspaceDirectory(): Promise<string | null> {
  const value = await call<unknown>('get_workspace_directory')
  if (typeof value !== 'string') return null
  const folder = value.trim()
  return folder === '' ? null : folder
}

export const setWorkspaceDirectory = (path: string) => call<string>('set_workspace_directory', { path })

export const setAppLocale = (locale: string = currentLanguage()) => call<string>('set_app_locale', { locale })

export const getAppLocale = () => call<string>('get_app_locale')

export const checkAppRelease = () => call<AppReleaseCheck>('check_app_release')
