import type { AuthSession } from '../shared/cloud/session'
import type { Theme } from '../shared/theme'

// Merges fields into the in-memory session only; the stored record keeps
// what the sign-in or the restore wrote.
export type PatchSession = (fields: Partial<AuthSession>) => void

// What the application root hands to the home page (route "*").
export interface HomePageProps {
  session: AuthSession
  theme: Theme
  onSignOut: () => void
  onPatchSession: PatchSession
  onToggleTheme: () => void
}

// What the application root hands to a product's workspace page.
export interface WorkspacePageProps {
  session: AuthSession
  onPatchSession: PatchSession
}
