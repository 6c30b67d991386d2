// The window shell's own commands as the page uses them: the open dialog,
// the version query and the window's drag-and-drop events.
import { call } from './bridge'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
}

// null when the user cancels, one path, or a list of paths.
export const openDialog = (options: OpenDialogOptions) =>
  call<string | string[] | null>('plugin:dialog|open', { options: Object.freeze({ ...options }) })

export const appVersion = () => call<string>('plugin:app|version')

export type ShellEventName = 'drag-enter' | 'drag-over' | 'drag-drop' | 'drag-leave'

export interface DragDropPayload {
  paths?: string[]
  position?: { x: number; y: number }
}

interface ShellEventDetail {
  event: string
  id: number
  payload: unknown
}

const handlers = new Map<number, (payload: unknown) => void>()
let dispatching = false

function ensureDispatch(): void {
  if (dispatching) return
  dispatching = true
  window.addEventListener('vantro-shell-event', (event) => {
    const detail = (event as CustomEvent<ShellEventDetail>).detail
    handlers.get(detail.id)?.(detail.payload)
  })
}

// Subscribes to one of the shell's events; resolves to the function that
// ends the subscription.
export async function listen<T = DragDropPayload>(event: ShellEventName, handler: (payload: T) => void) {
  ensureDispatch()
  const id = await call<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 })
  handlers.set(id, handler as (payload: unknown) => void)
  return async () => {
    handlers.delete(id)
    await call('plugin:event|unlisten', { event, eventId: id })
  }
}
