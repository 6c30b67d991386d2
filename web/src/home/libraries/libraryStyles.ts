// Looks the library dialogs share.
import { focusRing } from '../form/styles'

export const OVERLAY = 'fixed inset-0 z-[80] bg-black/50'
export const DIALOG =
  'fixed top-1/2 left-1/2 z-[81] w-[min(30rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-6 text-[var(--text)] shadow-2xl'
export const DANGER_BUTTON = `inline-flex items-center justify-center rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:brightness-110 disabled:cursor-not-allowed disabled:opacity-60 ${focusRing}`
