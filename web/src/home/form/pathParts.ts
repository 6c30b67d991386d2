// Splitting and joining the paths the page is handed, with the separator
// the path itself uses.
import { fileNameOf } from '../taskDisplay'

export function joinPath(folder: string, name: string): string {
  const trimmed = folder.replace(/[\\/]+$/, '')
  return folder.includes('\\') && !folder.includes('/') ? `${trimmed}\\${name}` : `${trimmed}/${name}`
}

// The folder part of a path: everything before the last separator.
export function folderOf(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '')
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'))
  return cut < 0 ? '' : trimmed.slice(0, cut)
}

export function stemOf(path: string): string {
  const name = fileNameOf(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

// Lower-cased extension without its dot; empty when there is none.
export function extensionOf(path: string): string {
  const name = fileNameOf(path)
  const dot = name.lastIndexOf('.')
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : ''
}

// A name the page puts into a path stays one file-name component, the way
// the native naming keeps it: separators become "_", and "." or ".." (which
// would name a folder) becomes "output".
export function safeNameComponent(name: string): string {
  const flat = name.replace(/[\\/]/g, '_')
  return flat === '.' || flat === '..' ? 'output' : flat
}
