// Choosing the workspace folder: the first-run screen and the home page's
// folder dialog both come through here.
import { openDialog } from '../shared/commands/shell'
import { setWorkspaceDirectory } from '../shared/commands/settings'
import { translate } from '../shared/i18n'

// The folder the user picked, or null when the dialog was cancelled.
export async function pickWorkspaceDirectory(): Promise<string | null> {
  const picked = await openDialog({ directory: true, multiple: false, title: translate('system.workspace.pickerTitle') })
  if (picked === null || picked === undefined) return null
  const path: unknown = Array.isArray(picked) ? picked[0] : picked
  if (typeof path !== 'string' || path === '') throw new Error(translate('system.workspace.invalidDirectory'))
  return path
}

// Picks and stores a folder; yields the folder the native side stored (which
// may differ from the picked text), or null when the dialog was cancelled.
export async function chooseWorkspaceDirectory(): Promise<string | null> {
  const path = await pickWorkspaceDirectory()
  if (path === null) return null
  return setWorkspaceDirectory(path)
}
