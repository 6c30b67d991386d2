// Looks shared by the full-window screens of the start flow.
export const FOCUS_RING =
  'focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)] focus-visible:ring-offset-2 focus-visible:ring-offset-[var(--bg)]'

export const PRIMARY_BUTTON = `inline-flex items-center justify-center gap-2 rounded-lg bg-[var(--accent)] px-5 py-2.5 text-sm font-medium text-white shadow hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS_RING}`

export const SECONDARY_BUTTON = `inline-flex items-center justify-center gap-2 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-5 py-2.5 text-sm text-[var(--text)] hover:border-[var(--accent)] disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS_RING}`

export const SCREEN = 'flex min-h-screen flex-col items-center justify-center bg-[var(--bg)] px-6 text-[var(--text)]'

export const CARD =
  'flex w-full max-w-lg flex-col items-center gap-5 rounded-2xl border border-[var(--line)] bg-[var(--panel)] px-10 py-10 text-center shadow-2xl'
