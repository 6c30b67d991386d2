// Class lists the task form's controls share, so every control shows the
// same keyboard focus ring.
export const focusRing =
  'outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)] focus-visible:ring-offset-2 focus-visible:ring-offset-[var(--panel)]'

export const inputClass = `w-full rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 py-2 text-sm text-[var(--text)] ${focusRing}`

export const buttonClass = `inline-flex items-center justify-center gap-1.5 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 py-1.5 text-sm text-[var(--text)] hover:bg-[var(--accent-soft)] disabled:cursor-not-allowed disabled:opacity-50 ${focusRing}`

export const primaryButtonClass = `inline-flex items-center justify-center gap-1.5 rounded-lg bg-[var(--accent)] px-4 py-2 text-sm font-medium text-white hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-50 ${focusRing}`

export const hintClass = 'text-xs text-[var(--muted)]'
