// Looks shared by the workspace page's own controls.
export const FOCUS =
  'focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)] focus-visible:ring-offset-1 focus-visible:ring-offset-[var(--bg)]'

export const TOOL_BUTTON = `inline-flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-sm text-[var(--text)] hover:bg-[var(--accent-soft)] disabled:cursor-not-allowed disabled:opacity-50 aria-pressed:bg-[var(--accent)] aria-pressed:text-white ${FOCUS}`
