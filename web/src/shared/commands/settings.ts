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

// The cloud's addresses as this installation is configured, so the page and
// the native side always speak to the same service.
export interface PageCloudAddresses {
  cloudBaseUrl: string
  websiteBaseUrl: string
}
export const getPageCloudAddresses = () => call<PageCloudAddresses>('get_page_cloud_addresses')

// Tokens the page keeps are stored only sealed ("v1:…"); a value that cannot
// be opened answers null and counts as no token.
export const protectPageSecret = (text: string) => call<string>('protect_page_secret', { payload: { text } })
export const unprotectPageSecret = (text: string) =>
  call<string | null>('unprotect_page_secret', { payload: { text } })
