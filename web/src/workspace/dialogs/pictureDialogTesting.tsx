// What the scene, model display and marketing dialog tests share: a
// product, definitions with their fields, the page's props and a runner for
// a declared order of checks; the readiness answer every dialog test gives.
import { render } from '@testing-library/react'
import type { ComponentType } from 'react'
import type { LibraryProduct, ProductDefinition, ProductPointsRuleRow, TaskFormField } from '../../shared/commands/types'
import { emptyWorkspaceCatalog, type WorkspaceProductType } from '../featureDefinitions'
import type { FeatureDialogProps, WorkspaceTasksCreated } from '../featureDialogs'
import { runOrderedChecks } from '../tools/orderedChecks'
import { featureChecks, type FeatureCheck } from './shared/submission'

export const product: LibraryProduct = {
  id: 'p1',
  name: 'Thermal mug',
  sellingPoints: 'Keeps warm 12h；Dishwasher safe',
  baseImagePath: ' /shop/p1/base mug.png ',
  productDirPath: '/shop/p1',
  updatedAt: 5,
}

export const ready = { status: 'ready', missingRuntime: false, missingWorkflow: false, missingModels: [] }

export const select = (key: string, values: string[], extra: Partial<TaskFormField> = {}): TaskFormField => ({
  key,
  type: 'select',
  options: values.map((value) => ({ label: value, value })),
  ...extra,
})

export const definitionOf = (productType: string, fields: TaskFormField[]): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  form: { fields } as ProductDefinition['form'],
})

export function dialogProps(
  productType: WorkspaceProductType,
  definition: ProductDefinition | null,
  pointsRules: ProductPointsRuleRow[],
  overrides: Partial<FeatureDialogProps> = {},
) {
  const created: WorkspaceTasksCreated[] = []
  const closes: boolean[] = []
  const definitions = { ...emptyWorkspaceCatalog().definitions, [productType]: definition }
  const props: FeatureDialogProps = {
    open: true,
    onOpenChange: (open) => void closes.push(open),
    product,
    baseImagePathOverride: null,
    initialVideoPath: null,
    session: { accessToken: 'tok', pointsBalance: 100 },
    definitions,
    pointsRules,
    onTasksCreated: (made) => void created.push(made),
    getPlaceholderFrame: () => null,
    ...overrides,
  }
  return { props, created, closes }
}

export function renderDialog(View: ComponentType<FeatureDialogProps>, props: FeatureDialogProps) {
  const rendered = render(<View {...props} />)
  return { ...rendered, rerenderWith: (next: Partial<FeatureDialogProps>) => rendered.rerender(<View {...props} {...next} />) }
}

// The text the first failing check shows, or null when all hold.
export async function firstRefusal(checks: readonly FeatureCheck[]): Promise<string | null> {
  const refusal = await runOrderedChecks(featureChecks(checks))
  return refusal?.text ?? null
}
