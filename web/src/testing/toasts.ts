// The toast area as the screen tests see it: every notice a screen raises,
// as [kind, text], in the order raised. A test file mocks `sonner` with
// `toastDouble` and reads `toasts.calls`.
export const toasts = { calls: [] as [string, string][] }

const record = (kind: string) => (text: string) => {
  toasts.calls.push([kind, text])
}

export const toastDouble = {
  toast: Object.assign(record('plain'), {
    error: record('error'),
    warning: record('warning'),
    info: record('info'),
    success: record('success'),
  }),
}
