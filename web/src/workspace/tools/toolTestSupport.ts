// What the tools' screen tests set up alike: every test starts with no
// notices, no bridge and nothing rendered, and a tool's catalog definition
// offers only the form fields the test names. A test file still mocks
// `sonner` itself, as the mock must be hoisted in the file that imports it.
import { afterEach, beforeEach } from 'vitest'
import { cleanup } from '@testing-library/react'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import type { ProductDefinition, TaskFormField } from '../../shared/commands/types'
import { toasts } from '../../testing/toasts'

export function freshScreenPerTest() {
  beforeEach(() => {
    toasts.calls = []
  })
  afterEach(() => {
    cleanup()
    setBridgeForTesting(undefined)
  })
}

export const modelField = (options: string[]): TaskFormField => ({ key: 'model_key', type: 'select', options })

export const cloudDefinition = (productType: string, fields: TaskFormField[], name = productType): ProductDefinition => ({
  productType,
  name,
  executionMode: 'cloud',
  form: { fields } as ProductDefinition['form'],
})
