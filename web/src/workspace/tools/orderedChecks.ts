// What must hold before a canvas tool creates a paid task, checked in the
// tool's own order so the person is told about the first thing to fix; the
// checks after a failure never run (a readiness query or a file name is not
// asked for in vain). A guard taken before the first await makes a double
// click create one task, not two.

import { getProductPreparationStatus } from '../../shared/commands/products'
import { resolveIncrementalFilePath } from '../../shared/commands/files'
import { translate } from '../../shared/i18n'
import { joinPath } from '../../home/form/pathParts'
import { mapPreparationMessage } from '../../shared/messages'
import { isPlaceholderPath, snapshotFileName } from '../../shared/workspaceSnapshot/document'

// A failed check's notice: an error, or for "nothing to do" an info.
export interface Refusal {
  check: string
  text: string
  tone: 'error' | 'info'
}

type Answer = Omit<Refusal, 'check'> | string | null | undefined

export interface Check {
  name: string
  // Nothing when it holds, else the text (or the text and its tone).
  run: () => Answer | Promise<Answer>
}

export async function runOrderedChecks(checks: readonly Check[]): Promise<Refusal | null> {
  for (const check of checks) {
    const answer = await check.run()
    if (answer === null || answer === undefined) continue
    return typeof answer === 'string' ? { check: check.name, text: answer, tone: 'error' } : { check: check.name, ...answer }
  }
  return null
}

// The common checks, by the names the tools' orders use.
export const CHECK = {
  source: 'S',
  token: 'T',
  definition: 'D',
  model: 'M',
  folder: 'F',
  ready: 'R',
  credits: 'P',
  outputName: 'N',
} as const

// Each tool's order. The brush tools price the task before they look at the
// model; the others only once the product is known to be ready.
export const TOOL_CHECK_ORDERS = {
  removeBackground: ['S', 'T', 'D', 'M', 'F', 'R', 'P'],
  imageEnhance: ['S', 'T', 'D', 'M', 'F', 'R', 'P'],
  angleAdjust: ['S', 'T', 'D', 'M', 'angle', 'F', 'R', 'P'],
  imageTranslate: ['S', 'T', 'D', 'M', 'languages', 'F', 'R', 'P'],
  freeEdit: ['S', 'prompt', 'T', 'D', 'M', 'F', 'R', 'P', 'N'],
  textEdit: ['S', 'recognising', 'changedText', 'T', 'D', 'M', 'F', 'R', 'P', 'N'],
  contentErase: ['S', 'D', 'T', 'mask', 'P', 'M', 'R', 'N', 'padding'],
  contentReplace: ['S', 'D', 'T', 'replacementImage', 'mask', 'P', 'M', 'R', 'N', 'padding'],
} as const satisfies Record<string, readonly string[]>

export type CanvasTool = keyof typeof TOOL_CHECK_ORDERS
export type ToolCheckName<Tool extends CanvasTool> = (typeof TOOL_CHECK_ORDERS)[Tool][number]

// A tool's checks in its order; the types demand one for every name.
export function inToolOrder<Tool extends CanvasTool>(
  tool: Tool,
  checks: Record<ToolCheckName<Tool>, Check['run']>,
): Check[] {
  return (TOOL_CHECK_ORDERS[tool] as readonly ToolCheckName<Tool>[]).map((name) => ({ name, run: checks[name] }))
}

const blank = (text: string | null | undefined) => (text ?? '').trim() === ''

// Checks that need only what the tool holds.
export function holds(condition: boolean, key: string, values?: Record<string, unknown>): Check['run'] {
  return () => (condition ? null : translate(key, values))
}

export const sourceSelected = (path: string | null | undefined) =>
  holds(!blank(path) && !isPlaceholderPath((path ?? '').trim()), 'productWorkspace.canvas.selectExistingImageFirst')

export const signedIn = (accessToken: string | null | undefined, action: string) =>
  holds(!blank(accessToken), 'productWorkspace.canvas.loginRequiredAction', { action })

export const definitionLoaded = (definition: unknown, feature: string, textKey = 'productWorkspace.canvas.configNotLoadedRetry') =>
  holds(definition !== null && definition !== undefined, textKey, { feature })

export const modelChosen = (modelKey: string | null | undefined, feature: string, textKey = 'productWorkspace.canvas.selectModel') =>
  holds(!blank(modelKey), textKey, { feature })

export const productFolderSet = (folder: string | null | undefined, feature: string) =>
  holds(!blank(folder), 'productWorkspace.shared.invalidProductDirSave', { feature })

// A missing balance counts as none.
export const creditsCover = (cost: number, balance: number | null | undefined) =>
  holds(cost <= (balance ?? 0), 'productWorkspace.shared.insufficientPoints', { cost, balance: balance ?? 0 })

export function productReady(productType: string, feature: string): Check['run'] {
  return async () => {
    let status
    try {
      status = await getProductPreparationStatus(productType)
    } catch {
      return translate('productWorkspace.shared.cannotVerifyEnvFor', { feature })
    }
    if (status?.status === 'ready') return null
    const message = mapPreparationMessage(status?.message ?? '').trim()
    return message !== '' ? message : translate('productWorkspace.shared.productNotReady', { product: feature })
  }
}

const stemOfName = (name: string) => {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

export interface OutputNameRequest {
  // The product folder and the wanted file name, joined by the caller.
  desiredPath: string
  // The free name's stem is handed here before the task is built.
  onBaseName: (baseName: string) => void
  // Where the tool keeps its own base name when the answer has none.
  fallbackBaseName?: string
}

// A free output name from the native side: a file of the wanted name that
// already exists is never written over.
export function outputNameFree({ desiredPath, onBaseName, fallbackBaseName }: OutputNameRequest): Check['run'] {
  return async () => {
    let resolved: string
    try {
      resolved = await resolveIncrementalFilePath(desiredPath)
    } catch (failure) {
      const text = typeof failure === 'string' ? failure.trim() : failure instanceof Error ? failure.message.trim() : ''
      return text !== '' ? text : translate('productWorkspace.canvas.outputFilenameFailed')
    }
    const stem = stemOfName(snapshotFileName(resolved ?? ''))
    onBaseName(stem !== '' ? stem : (fallbackBaseName ?? ''))
    return null
  }
}

// The output's base name and the check that makes it free: `baseName()`
// reads the free name once that check held, the wanted one before.
export function freeOutputName(folder: string, wantedBaseName: string, extension: string) {
  let baseName = wantedBaseName
  const check = outputNameFree({
    desiredPath: joinPath(folder, `${wantedBaseName}.${extension}`),
    fallbackBaseName: wantedBaseName,
    onBaseName: (free) => {
      baseName = free
    },
  })
  return { check, baseName: () => baseName }
}

// One submission at a time: the mark is taken synchronously, before the
// checks' first await, so a second press while one runs does nothing.
export function createSubmitGuard() {
  let busy = false
  return {
    get busy() {
      return busy
    },
    // Resolves false when another submission was still running.
    async run(work: () => Promise<void>): Promise<boolean> {
      if (busy) return false
      busy = true
      try {
        await work()
        return true
      } finally {
        busy = false
      }
    },
  }
}
