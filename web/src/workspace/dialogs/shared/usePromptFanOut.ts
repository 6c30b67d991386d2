// Prompts for several types at once: one request per type, all in flight
// together, each prompt filled as it arrives. The notice then says whether
// all, some or none came back. A type's own button asks for it alone. An
// answer for an earlier opening or another product is dropped.
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'
import { runOrderedChecks, type Check } from '../../tools/orderedChecks'
import { useDialogOpening } from './useDialogOpening'

export interface PromptItem {
  key: string
  // Named in the notice of the failed ones.
  label: string
}

export interface FanOutTexts {
  // Every request of the all-types button answered.
  all: (count: number) => string
  // Some failed; their labels joined by "、".
  partial: (labels: string) => string
  // A type's own button answered.
  one: string
}

export interface PromptFanOutOptions<Item extends PromptItem> {
  open: boolean
  productKey: string | null | undefined
  // The prompt for one type; rejects when there is none.
  request: (item: Item) => Promise<string>
  onPrompt: (key: string, prompt: string) => void
  texts: FanOutTexts
  // A failed request is made once more before it counts as failed.
  retryOnce?: boolean
}

const FAILED = 'productWorkspace.shared.promptGenFailed'

export function usePromptFanOut<Item extends PromptItem>(options: PromptFanOutOptions<Item>) {
  const opening = useDialogOpening(options.open, options.productKey)
  const latest = useRef(options)
  latest.current = options
  // What runs, for the buttons, and its synchronous twin for the guard.
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set())
  const inFlight = useRef(new Set<string>())
  // A new opening starts with every button free; requests of the old one
  // still in flight no longer count.
  useEffect(() => {
    inFlight.current = new Set()
    setRunning(new Set())
  }, [options.open, options.productKey])

  const mark = (keys: string[], on: boolean, taken: number) => {
    if (!opening.isCurrent(taken)) return
    for (const key of keys) {
      if (on) inFlight.current.add(key)
      else inFlight.current.delete(key)
    }
    setRunning(new Set(inFlight.current))
  }

  const attempt = async (item: Item): Promise<string> => {
    try {
      return await latest.current.request(item)
    } catch (failure) {
      if (!latest.current.retryOnce) throw failure
      return latest.current.request(item)
    }
  }

  const refused = async (checks: readonly Check[]) => {
    const refusal = await runOrderedChecks(checks)
    if (refusal) toast.error(refusal.text)
    return refusal !== null
  }

  const runAll = async (items: readonly Item[], checks: readonly Check[] = []) => {
    if (inFlight.current.size > 0 || items.length === 0) return
    const taken = opening.take()
    const keys = items.map((item) => item.key)
    mark(keys, true, taken)
    try {
      if (await refused(checks)) return
      const outcomes = await Promise.allSettled(
        items.map(async (item) => {
          const prompt = await attempt(item)
          if (opening.isCurrent(taken)) latest.current.onPrompt(item.key, prompt)
        }),
      )
      if (!opening.isCurrent(taken)) return
      const failed = items.filter((_item, index) => outcomes[index].status === 'rejected')
      const { texts } = latest.current
      if (failed.length === 0) toast.success(texts.all(items.length))
      else if (failed.length < items.length) toast.warning(texts.partial(failed.map((item) => item.label).join('、')))
      else {
        const first = outcomes.find((outcome) => outcome.status === 'rejected') as PromiseRejectedResult
        toast.error(mapNativeError(first.reason, translate(FAILED)))
      }
    } finally {
      mark(keys, false, taken)
    }
  }

  const runOne = async (item: Item, checks: readonly Check[] = []) => {
    if (inFlight.current.has(item.key)) return
    const taken = opening.take()
    mark([item.key], true, taken)
    try {
      if (await refused(checks)) return
      const prompt = await attempt(item)
      if (!opening.isCurrent(taken)) return
      latest.current.onPrompt(item.key, prompt)
      toast.success(latest.current.texts.one)
    } catch (failure) {
      if (opening.isCurrent(taken)) toast.error(mapNativeError(failure, translate(FAILED)))
    } finally {
      mark([item.key], false, taken)
    }
  }

  return {
    // A type's own button is disabled while that type runs.
    isRunning: (key: string) => running.has(key),
    // The all-types button is disabled while any request runs.
    anyRunning: running.size > 0,
    runAll,
    runOne,
  }
}
