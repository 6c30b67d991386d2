// The conditions a generation dialog checks before it creates paid tasks,
// as kinds of check on the workspace's one check runner. A dialog lists
// them in its own order with its own texts; the first that fails is shown
// and the ones after it never run, so no readiness query or file name is
// asked for in vain.
import { getProductPreparationStatus } from '../../../shared/commands/products'
import { translate } from '../../../shared/i18n'
import { mapPreparationMessage } from '../../../shared/messages'
import { outputNameFree, type Check, type OutputNameRequest } from '../../tools/orderedChecks'

type Values = Record<string, unknown>

export type FeatureCheck =
  | { kind: 'signedIn'; accessToken: string | null | undefined; textKey: string }
  // Every definition the feature needs (both for the two-step features).
  | { kind: 'definition'; definitions: readonly unknown[]; textKey: string }
  // One of the dialog's own inputs, named for the order tables.
  | { kind: 'input'; name: string; holds: boolean; textKey: string; values?: Values }
  | { kind: 'productImage'; path: string | null | undefined; textKey: string }
  | { kind: 'productFolder'; folder: string | null | undefined; textKey: string }
  // Rejects with the refusal's text.
  | { kind: 'probe'; run: () => Promise<unknown>; fallbackKey: string }
  | { kind: 'readiness'; productType: string; cannotVerifyKey: string; notReadyKey: string }
  // The estimate of one task and how many; the sum of both steps for the
  // two-step features, with a count of one.
  | { kind: 'credits'; perTask: number; count?: number; balance: number | null | undefined; textKey: string }
  | { kind: 'outputName'; request: OutputNameRequest }

const blank = (text: string | null | undefined) => (text ?? '').trim() === ''

const failureText = (failure: unknown) =>
  failure instanceof Error ? failure.message.trim() : typeof failure === 'string' ? failure.trim() : ''

function readiness(productType: string, cannotVerifyKey: string, notReadyKey: string): Check['run'] {
  return async () => {
    let status
    try {
      status = await getProductPreparationStatus(productType)
    } catch {
      return translate(cannotVerifyKey)
    }
    if (status?.status === 'ready') return null
    const message = mapPreparationMessage(status?.message ?? '').trim()
    return message !== '' ? message : translate(notReadyKey)
  }
}

function credits(perTask: number, count: number, balance: number | null | undefined, textKey: string): Check['run'] {
  return () => {
    const total = perTask * count
    const held = balance ?? 0
    return total <= held ? null : translate(textKey, { total, cost: total, count, per: perTask, balance: held })
  }
}

// The name each kind goes by in the runner's refusals.
export const checkNameOf = (check: FeatureCheck) => (check.kind === 'input' ? check.name : check.kind)

function runOf(check: FeatureCheck): Check['run'] {
  switch (check.kind) {
    case 'signedIn':
      return () => (blank(check.accessToken) ? translate(check.textKey) : null)
    case 'definition':
      return () => (check.definitions.every((definition) => definition !== null && definition !== undefined) ? null : translate(check.textKey))
    case 'input':
      return () => (check.holds ? null : translate(check.textKey, check.values))
    case 'productImage':
      return () => (blank(check.path) ? translate(check.textKey) : null)
    case 'productFolder':
      return () => (blank(check.folder) ? translate(check.textKey) : null)
    case 'probe':
      return async () => {
        try {
          await check.run()
          return null
        } catch (failure) {
          const text = failureText(failure)
          return text !== '' ? text : translate(check.fallbackKey)
        }
      }
    case 'readiness':
      return readiness(check.productType, check.cannotVerifyKey, check.notReadyKey)
    case 'credits':
      return credits(check.perTask, check.count ?? 1, check.balance, check.textKey)
    case 'outputName':
      return outputNameFree(check.request)
  }
}

// A dialog's list, ready for `runOrderedChecks`.
export function featureChecks(checks: readonly FeatureCheck[]): Check[] {
  return checks.map((check) => ({ name: checkNameOf(check), run: runOf(check) }))
}

// The picture dialogs that write prompts before they create anything check
// in one order: signed in, their definition, their prompts written, the
// product image, something picked (where they pick), readiness, credits.
export interface PromptedChecks {
  productType: string
  accessToken: string | null | undefined
  definition: unknown
  productImage: string
  signedInKey: string
  definitionKey: string
  written: { name: string; holds: boolean; textKey: string }
  picked?: { holds: boolean; textKey: string }
  cannotVerifyKey: string
  notReadyKey: string
  credits: { perTask: number; count?: number; balance: number | null | undefined; textKey: string }
}

export function promptedChecks(spec: PromptedChecks): FeatureCheck[] {
  return [
    { kind: 'signedIn', accessToken: spec.accessToken, textKey: spec.signedInKey },
    { kind: 'definition', definitions: [spec.definition], textKey: spec.definitionKey },
    { kind: 'input', ...spec.written },
    { kind: 'productImage', path: spec.productImage, textKey: 'productWorkspace.shared.missingProductImage' },
    ...(spec.picked ? [{ kind: 'input' as const, name: 'selection', ...spec.picked }] : []),
    { kind: 'readiness', productType: spec.productType, cannotVerifyKey: spec.cannotVerifyKey, notReadyKey: spec.notReadyKey },
    { kind: 'credits', ...spec.credits },
  ]
}
