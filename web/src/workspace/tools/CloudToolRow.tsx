import type { ReactNode } from 'react'
import { BackButton, type CloudTool, ConfirmWithCost, ModelSelect, type sharedToolChecks } from './cloudToolTask'
import { type CanvasTool, type Check, type ToolCheckName, inToolOrder } from './orderedChecks'

// The checks a bar tool adds beside the shared ones, one for every name its order adds.
type OwnChecks<Tool extends CanvasTool> = Record<Exclude<ToolCheckName<Tool>, keyof ReturnType<typeof sharedToolChecks>>, Check['run']>

export interface CloudToolRowProps<Tool extends CanvasTool> {
  tool: CloudTool<Tool>
  onBack: () => void
  // The tool's own values: they price the task and go into it beside the
  // image, the model and the output's name and folder.
  params?: Record<string, unknown>
  checks: OwnChecks<Tool>
  // The tool's own controls, between the model and the confirm button.
  children?: ReactNode
}

// A selection-bar tool's row: back, the model, the tool's own controls, and
// the confirm button with the task's cost.
export function CloudToolRow<Tool extends CanvasTool>({ tool, onBack, params = {}, checks, children }: CloudToolRowProps<Tool>) {
  const cost = tool.cost(params)
  const confirm = () =>
    tool.submit(inToolOrder(tool.kind.order, { ...tool.sharedChecks(cost), ...checks } as Record<ToolCheckName<Tool>, Check['run']>), () => ({
      image: tool.sourcePath,
      model_key: tool.model.value,
      ...params,
      custom_base_name: tool.outputBaseName(),
      output_dir: tool.folder,
    }))

  return (
    <div role="group" aria-label={tool.label} className="flex items-center gap-2">
      <BackButton onClick={onBack} disabled={tool.creating} />
      <ModelSelect model={tool.model} disabled={tool.creating} />
      {children}
      <ConfirmWithCost cost={cost} creating={tool.creating} onClick={() => void confirm()} />
    </div>
  )
}
