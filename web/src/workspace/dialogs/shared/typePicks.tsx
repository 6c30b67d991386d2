// A dialog's picks from the cloud's type list: the list itself, the types
// ticked by hand or by the AI plan, put back on every opening, and the
// order they are sent in (the plan's while it stands, else the list's).
import { useState } from 'react'
import { toast } from 'sonner'
import { translate } from '../../../shared/i18n'
import { TypeOptionList, type TypeOptionListProps } from './dialogParts'
import { selectionOrder, toggledPick } from './featureDialogRules'
import { useAiPlan, type AiPlanTexts } from './useAiPlan'
import { useDialogReset } from './useDialogOpening'
import { useTypeOptions } from './useTypeOptions'

export interface TypePicksRequest {
  open: boolean
  productKey: string
  accessToken: string | null | undefined
  optionKey: string
  defaultTitleKey: string
  planTexts: AiPlanTexts
}

interface Picks {
  selected: string[]
  planOrder: string[] | null
}

const NONE: Picks = { selected: [], planOrder: null }

export function useTypePicks({ open, productKey, accessToken, optionKey, defaultTitleKey, planTexts }: TypePicksRequest) {
  const list = useTypeOptions({ open, accessToken, optionKey, defaultTitleKey })
  const options = list.options
  const [picks, setPicks] = useState<Picks>(NONE)
  useDialogReset(open, productKey, () => setPicks(NONE))

  const plan = useAiPlan({ open, productKey, accessToken, options, texts: planTexts, onApply: (selected, planOrder) => setPicks({ selected, planOrder }) })

  const order = selectionOrder(picks.selected, picks.planOrder, options)
  const labelOf = (value: string) => options.find((option) => option.value === value)?.label ?? value
  // A press by hand ends the plan's order.
  const toggle = (value: string) => setPicks((current) => ({ planOrder: null, selected: toggledPick(current.selected, value) }))
  return { list, options, selected: picks.selected, order, labelOf, toggle, planning: plan.planning, runPlan: plan.runPlan }
}

export type TypePicks = ReturnType<typeof useTypePicks>

export interface TypePickListProps extends Pick<TypeOptionListProps, 'emptyText' | 'loadingText' | 'showOrder'> {
  picks: TypePicks
  // The plan button's name, and what it asks the cloud.
  planLabel: string
  onPlan: () => void
  planNamedByText?: boolean
}

export function TypePickList({ picks, planLabel, onPlan, planNamedByText, ...shown }: TypePickListProps) {
  return (
    <TypeOptionList
      title={picks.list.title}
      options={picks.options}
      selected={picks.selected}
      loading={picks.list.loading}
      onToggle={picks.toggle}
      plan={{ label: planLabel, planning: picks.planning, onPlan, namedByText: planNamedByText }}
      {...shown}
    />
  )
}

// Whether a prompt for the picked types may be asked for; says why not.
export function mayAskForPrompt(order: readonly string[], token: string, nothingPickedKey: string): boolean {
  if (order.length === 0) {
    toast.error(translate(nothingPickedKey))
    return false
  }
  if (token === '') {
    toast.error(translate('productWorkspace.shared.loginRequiredPrompt'))
    return false
  }
  return true
}
