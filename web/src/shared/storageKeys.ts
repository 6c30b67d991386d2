// Every key the page keeps in the web view's persistent storage, named once.
export const STORAGE_KEYS = {
  authSession: 'quorvel-auth-session',
  deviceId: 'quorvel-desktop-device-id',
  appLocale: 'quorvel-app-locale',
  theme: 'quorvel-theme',
  diagnostics: 'qvrl.runtime_diag.v1',
  recordsPageSize: 'quorvel.records.pageSize',
  productLibraryPageSize: 'quorvel.productLibrary.pageSize',
  assetLibraryPageSize: 'quorvel.assetLibrary.pageSize',
  workflowAutomationPageSize: 'quorvel.workflowAutomation.pageSize',
} as const

// Keys the page keeps in the tab's session storage: gone with the tab.
export const SESSION_STORAGE_KEYS = {
  // The serve mode's token, so that a reload without it in the address
  // still reaches the bridge.
  serveToken: 'vantro-serve-token',
} as const

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // A full or refused storage only loses the remembered value.
  }
}
