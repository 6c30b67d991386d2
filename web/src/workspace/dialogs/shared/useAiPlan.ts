// "AI plan" for a type list: the cloud answers the types that suit the
// product, the offered ones are kept in answer order, and they are ticked
// one at a time, the first at once and each further one a moment later.
// Closing the dialog or changing the product stops the ticking and drops a
// plan still on its way.
import { useEffect, useRef, useState } from 'react'
import { toast } from 'sonner'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'
import { WORKSPACE_TIMINGS } from '../../timings'
import { offeredPlanValues, type TypeOption } from './featureDialogRules'
import { useDialogOpening } from './useDialogOpening'

export interface AiPlanTexts {
  // No offered value came back.
  emptyKey: string
  // Success, with {{count}}.
  appliedKey: string
  failedKey?: string
}

export interface AiPlanOptions {
  open: boolean
  productKey: string | null | undefined
  accessToken: string | null | undefined
  options: readonly TypeOption[]
  texts: AiPlanTexts
  // Called with the ticked values so far and the plan's whole order.
  onApply: (selected: string[], planOrder: string[]) => void
}

export function useAiPlan({ open, productKey, accessToken, options, texts, onApply }: AiPlanOptions) {
  const opening = useDialogOpening(open, productKey)
  const [planning, setPlanning] = useState(false)
  const busy = useRef(false)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  // The latest callbacks, so a tick in flight reaches the current state.
  const latest = useRef({ onApply, texts })
  latest.current = { onApply, texts }

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current)
      timer.current = null
      busy.current = false
      setPlanning(false)
    },
    [open, productKey],
  )

  const finish = () => {
    busy.current = false
    setPlanning(false)
  }

  // Resolves once the plan was applied, refused or dropped.
  const runPlan = async (plan: () => Promise<{ values?: unknown } | null | undefined>) => {
    if (busy.current || options.length === 0) return
    if ((accessToken ?? '').trim() === '') {
      toast.error(translate('productWorkspace.shared.loginRequiredAiPlan'))
      return
    }
    busy.current = true
    const taken = opening.take()
    setPlanning(true)
    let values: string[]
    try {
      values = offeredPlanValues((await plan())?.values, options)
    } catch (failure) {
      if (!opening.isCurrent(taken)) return
      toast.error(mapNativeError(failure, translate(latest.current.texts.failedKey ?? 'productWorkspace.shared.mainImagePlanFailed')))
      finish()
      return
    }
    if (!opening.isCurrent(taken)) return
    if (values.length === 0) {
      toast.error(translate(latest.current.texts.emptyKey))
      finish()
      return
    }
    const tick = (count: number) => {
      timer.current = null
      if (!opening.isCurrent(taken)) return
      latest.current.onApply(values.slice(0, count), values)
      if (count < values.length) {
        timer.current = setTimeout(() => tick(count + 1), WORKSPACE_TIMINGS.aiPlanStepMs)
        return
      }
      toast.success(translate(latest.current.texts.appliedKey, { count: values.length }))
      finish()
    }
    tick(1)
  }

  return { planning, runPlan }
}
