// Files dropped on the canvas arrive by two roads: the window shell's own
// drag-and-drop events (physical pixels, paths given), and the web view's
// drag events, whose transfer names files by path or by address lines.

import { listen, type DragDropPayload } from '../../shared/commands/shell'

// One line of a uri-list or plain-text transfer as a local path, or ''.
export function pathFromDropLine(line: string): string {
  let text = line.trim()
  if (text === '' || text.startsWith('#')) return ''
  if (text.length >= 2 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith("'") && text.endsWith("'")))) {
    text = text.slice(1, -1).trim()
  }
  if (/^file:\/\//i.test(text)) {
    try {
      const url = new URL(text)
      let path = decodeURIComponent(url.pathname)
      // file:///C:/dir/a.png names a drive path.
      if (/^\/[A-Za-z]:\//.test(path)) path = path.slice(1)
      // file://server/share/a.png names a network path.
      if (url.host !== '') path = `//${url.host}${path}`
      text = path
    } catch {
      return ''
    }
  }
  if (/^[A-Za-z]:[\\/]/.test(text)) text = text.replace(/\\/g, '/')
  return text
}

// Repeats and blanks left out, first occurrence kept.
export function uniqueDropPaths(paths: readonly string[]): string[] {
  const seen = new Set<string>()
  const kept: string[] = []
  for (const raw of paths) {
    const path = raw.trim()
    if (path === '' || seen.has(path)) continue
    seen.add(path)
    kept.push(path)
  }
  return kept
}

type FileWithPath = File & { path?: unknown }

const pathOfFile = (file: File | null) => {
  const path = (file as FileWithPath | null)?.path
  return typeof path === 'string' ? path : ''
}

// Every path a web-view drop names.
export function pathsFromTransfer(transfer: DataTransfer | null): string[] {
  if (!transfer) return []
  const paths: string[] = []
  for (const file of Array.from(transfer.files ?? [])) paths.push(pathOfFile(file))
  for (const item of Array.from(transfer.items ?? [])) {
    if (item.kind === 'file') paths.push(pathOfFile(item.getAsFile()))
  }
  const read = (type: string) => {
    try {
      return transfer.getData(type)
    } catch {
      return ''
    }
  }
  for (const type of ['text/uri-list', 'text/plain', 'text']) {
    for (const line of read(type).split(/\r?\n/)) paths.push(pathFromDropLine(line))
  }
  return uniqueDropPaths(paths)
}

export interface DropTarget {
  // Whether a point in CSS pixels of the window lies over the canvas.
  contains: (x: number, y: number) => boolean
  setHighlight: (on: boolean) => void
  importPaths: (paths: string[]) => void
}

// Listens on both roads until the returned function is called.
export function watchDrops(target: DropTarget): () => void {
  const inside = (payload: DragDropPayload) => {
    const ratio = window.devicePixelRatio || 1
    return !!payload.position && target.contains(payload.position.x / ratio, payload.position.y / ratio)
  }
  let stopped = false
  const unlisteners: Array<() => Promise<void>> = []
  const subscribe = (event: 'drag-enter' | 'drag-over' | 'drag-drop' | 'drag-leave', handler: (payload: DragDropPayload) => void) => {
    listen(event, handler).then(
      (unlisten) => {
        if (stopped) void unlisten().catch(() => undefined)
        else unlisteners.push(unlisten)
      },
      // Outside the window shell there are no shell drag events.
      () => undefined,
    )
  }
  subscribe('drag-enter', (payload) => target.setHighlight(inside(payload)))
  subscribe('drag-over', (payload) => target.setHighlight(inside(payload)))
  subscribe('drag-leave', () => target.setHighlight(false))
  subscribe('drag-drop', (payload) => {
    target.setHighlight(false)
    if (inside(payload)) target.importPaths(uniqueDropPaths(payload.paths ?? []))
  })

  const over = (event: DragEvent) => {
    const on = target.contains(event.clientX, event.clientY)
    if (on) {
      event.preventDefault()
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy'
    }
    target.setHighlight(on)
  }
  const leave = (event: DragEvent) => {
    if (!target.contains(event.clientX, event.clientY)) target.setHighlight(false)
  }
  const drop = (event: DragEvent) => {
    target.setHighlight(false)
    if (!target.contains(event.clientX, event.clientY)) return
    event.preventDefault()
    target.importPaths(pathsFromTransfer(event.dataTransfer))
  }
  window.addEventListener('dragover', over)
  window.addEventListener('dragleave', leave)
  window.addEventListener('drop', drop)
  return () => {
    stopped = true
    window.removeEventListener('dragover', over)
    window.removeEventListener('dragleave', leave)
    window.removeEventListener('drop', drop)
    for (const unlisten of unlisteners.splice(0)) void unlisten().catch(() => undefined)
  }
}
