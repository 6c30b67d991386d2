import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { WORKFLOW_AUTOMATION_UPDATED_EVENT } from '../../shared/commands/automation'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { ProductDefinition, TaskFormField, WorkflowAutomationTaskRow } from '../../shared/commands/types'
import type { AuthSession } from '../../shared/cloud/session'
import '../../shared/i18n'
import type { WorkflowDefinitions } from './workflowConfig'
import { WorkflowAutomationDialog } from './WorkflowAutomationDialog'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })

beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

const flush = () => act(async () => {})

const options = (...values: string[]) => values.map((value) => ({ value, label: `L-${value}` }))
const definition = (productType: string, fields: TaskFormField[]): ProductDefinition => ({
  productType,
  name: productType,
  executionMode: 'cloud',
  form: { fields },
})

const definitions: WorkflowDefinitions = {
  mainImage: definition('cloud.product_set_image', [
    { key: 'model_key', options: options('img-model') },
    { key: 'image_text_language', options: options('English') },
  ]),
  detailImage: definition('cloud.product_detail_image', [{ key: 'model_key', options: options('detail-model') }]),
  sellingPointConversion: definition('cloud.selling_point_conversion_image', [
    { key: 'model_key', options: options('sp-model') },
    { key: 'generation_language', options: options('English') },
  ]),
  amazonAPlus: definition('cloud.amazon_a_plus_image', []),
  mainProductVideo: definition('cloud.product_image_video', [
    { key: 'model_key', options: options('kling') },
    { key: 'duration', options: options('5', '10') },
  ]),
  spokenCommerceVideo: definition('cloud.spoken_commerce_video', []),
}

// 3 main images at 10, 3 detail screens at 5, 3 selling point images at 2:
// 51 credits a workflow with the switches as they start.
const pointsRules = [
  { productType: 'cloud.product_set_image', pointsCost: 10 },
  { productType: 'cloud.product_detail_image', pointsCost: 5 },
  { productType: 'cloud.selling_point_conversion_image', pointsCost: 2 },
]

const OPTION_LISTS: Record<string, unknown> = {
  main_image_types: { name: 'main_image_types', options: [{ label: 'White', value: 'white' }] },
  detail_image_types: { name: 'detail_image_types', options: [{ label: 'Size', value: 'size' }] },
  amazon_a_plus_modules: { name: 'amazon_a_plus_modules', options: [{ label: 'Hero', value: 'hero' }] },
  main_video_types: {
    name: 'main_video_types',
    options: [
      { label: 'Opening', value: 'open' },
      { label: 'Close-up', value: 'close' },
      { label: 'Ending', value: 'end' },
    ],
  },
}

function bridge(extra: Record<string, unknown | ((args: CommandArgs) => unknown)> = {}) {
  return recordingBridge({
    fetch_product_option: (args: CommandArgs) => OPTION_LISTS[(args.payload as { optionKey: string }).optionKey],
    'plugin:dialog|open': ['/photos/a.png', '/photos/b.png'],
    validate_task_files: (args: CommandArgs) => (args.payload as { paths: string[] }).paths.map((path) => ({ path, sizeBytes: 10 })),
    create_workflow_automation_tasks: null,
    ...extra,
  })
}

const session = (extra: Partial<AuthSession> = {}): AuthSession => ({ authPhase: 'signed_in', accessToken: 'tok', pointsBalance: 1000, ...extra })

function Harness({ initialSession = session(), onCreated = () => undefined }: { initialSession?: AuthSession; onCreated?: () => void }) {
  const [open, setOpen] = useState(true)
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <WorkflowAutomationDialog
        open={open}
        onOpenChange={setOpen}
        session={initialSession}
        definitions={definitions}
        pointsRules={pointsRules}
        onCreated={onCreated}
      />
    </>
  )
}

const runButton = () => screen.getByRole('button', { name: 'Run' }) as HTMLButtonElement
const created = (calls: RecordedCall[]) =>
  calls
    .filter((entry) => entry.command === 'create_workflow_automation_tasks')
    .map((entry) => (entry.args.payload as { tasks: WorkflowAutomationTaskRow[] }).tasks)

async function addPhotos() {
  fireEvent.click(screen.getByRole('button', { name: 'Add file' }))
  await flush()
}

describe('WorkflowAutomationDialog', () => {
  it('creates one record per photo in one call, then announces and closes', async () => {
    const calls = bridge()
    const onCreated = vi.fn()
    const heard = vi.fn()
    window.addEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, heard)
    render(<Harness onCreated={onCreated} />)
    await flush()
    expect(screen.getByRole('dialog', { name: 'New product import workflow' })).toBeTruthy()
    const asked = calls.filter((entry) => entry.command === 'fetch_product_option').map((entry) => (entry.args.payload as { optionKey: string }).optionKey)
    expect(asked.sort()).toEqual(['amazon_a_plus_modules', 'detail_image_types', 'main_image_types', 'main_video_types'])
    expect(runButton().disabled).toBe(true)

    await addPhotos()
    expect(screen.getByTestId('workflow-estimate').textContent).toBe(
      'Estimated total: 102 credits (≈51 per workflow × 2 file(s)). Balance: 1000.',
    )
    expect(runButton().disabled).toBe(false)
    // A double press sends one request.
    fireEvent.click(runButton())
    fireEvent.click(runButton())
    await flush()

    const batches = created(calls)
    expect(batches).toHaveLength(1)
    const [first, second] = batches[0]
    expect(batches[0].map((record) => record.sourceImagePath)).toEqual(['/photos/a.png', '/photos/b.png'])
    expect(first.batchId).toBe(second.batchId)
    expect(first.id).not.toBe(second.id)
    expect(first).toMatchObject({ status: 'queued', productId: '', productName: '', productBaseImagePath: '', executedNodes: 0, failedNodes: 0, errorMessage: null })
    expect(first.createdAt).toBe(first.updatedAt)
    const config = JSON.parse(first.configJson)
    expect(Object.keys(config)).toEqual(['mainImage', 'detailImage', 'sellingPointConversion'])
    expect(config.mainImage).toMatchObject({ modelKey: 'img-model', platformId: 'amazon', mode: 'smart', smartCount: 3, imageRatio: '1:1' })
    const nodes = JSON.parse(first.nodesStateJson) as { key: string; enabled: boolean; status: string }[]
    expect(nodes.map((node) => `${node.key}:${node.status}`)).toEqual([
      'product_creation:pending',
      'main_image:pending',
      'detail_image:pending',
      'selling_point_conversion:pending',
      'amazon_a_plus:skipped',
      'main_product_video:skipped',
      'spoken_commerce_video:skipped',
    ])

    expect(toasts.calls).toContainEqual(['success', 'Created 2 automation task(s).'])
    expect(heard).toHaveBeenCalledTimes(1)
    expect(onCreated).toHaveBeenCalledTimes(1)
    expect(screen.queryByRole('dialog')).toBeNull()
    window.removeEventListener(WORKFLOW_AUTOMATION_UPDATED_EVENT, heard)
  })

  it('keeps Run disabled without a token, and asks the cloud for nothing', async () => {
    const calls = bridge()
    render(<Harness initialSession={session({ accessToken: '' })} />)
    await addPhotos()
    expect(runButton().disabled).toBe(true)
    expect(calls.some((entry) => entry.command === 'fetch_product_option')).toBe(false)
  })

  it('keeps Run disabled when any of the four option lists fails', async () => {
    bridge({
      fetch_product_option: (args: CommandArgs) => {
        const key = (args.payload as { optionKey: string }).optionKey
        if (key === 'main_video_types') throw 'cloud offline'
        return OPTION_LISTS[key]
      },
    })
    render(<Harness />)
    await addPhotos()
    expect(runButton().disabled).toBe(true)
  })

  it('keeps Run disabled when the estimate is above the balance', async () => {
    bridge()
    render(<Harness initialSession={session({ pointsBalance: 101 })} />)
    await addPhotos()
    expect(screen.getByTestId('workflow-estimate').textContent).toBe(
      'Estimated total: 102 credits (≈51 per workflow × 2 file(s)). Balance: 101.',
    )
    expect(runButton().disabled).toBe(true)
  })

  it('shows a failed creation and stays open', async () => {
    const calls = bridge({ create_workflow_automation_tasks: new Rejection('disk full') })
    render(<Harness />)
    await addPhotos()
    fireEvent.click(runButton())
    await flush()
    expect(created(calls)).toHaveLength(1)
    expect(toasts.calls).toContainEqual(['error', 'Failed to create'])
    expect(screen.getByRole('dialog')).toBeTruthy()
    expect(runButton().disabled).toBe(false)
  })

  it('keeps the video shots in the order they were checked, and switches between openings', async () => {
    const calls = bridge()
    render(<Harness initialSession={session({ pointsBalance: 5000 })} />)
    await flush()
    fireEvent.click(screen.getByRole('switch', { name: 'Main product video' }))
    fireEvent.click(screen.getByRole('switch', { name: 'Detail images (multi-screen)' }))
    await flush()
    for (const shot of ['Ending', 'Opening', 'Close-up']) fireEvent.click(screen.getByRole('checkbox', { name: shot }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Opening' }))
    fireEvent.click(screen.getByRole('checkbox', { name: 'Opening' }))
    const count = screen.getByLabelText('Main image count')
    fireEvent.change(count, { target: { value: '73.9' } })
    fireEvent.blur(count)
    expect((count as HTMLInputElement).value).toBe('50')

    // Closing forgets the photos but keeps the switches and choices.
    fireEvent.click(screen.getByRole('button', { name: 'Close' }))
    await flush()
    fireEvent.click(screen.getByRole('button', { name: 'reopen' }))
    await flush()
    expect(screen.getByTestId('workflow-estimate').textContent).toBe(
      'Estimated total: 0 credits (≈506 per workflow × 0 file(s)). Balance: 5000.',
    )
    expect(screen.getByRole('switch', { name: 'Detail images (multi-screen)' }).getAttribute('aria-checked')).toBe('false')
    expect((screen.getByLabelText('Main image count') as HTMLInputElement).value).toBe('50')

    await addPhotos()
    fireEvent.click(runButton())
    await flush()
    const config = JSON.parse(created(calls)[0][0].configJson)
    expect(config.mainProductVideo).toMatchObject({ compositionModuleValues: ['end', 'close', 'open'], durationSeconds: 5, modelKey: 'kling' })
    expect(config.mainImage.smartCount).toBe(50)
    expect(config.detailImage).toBeUndefined()
  })

  it('keeps the product creation switch on', async () => {
    bridge()
    render(<Harness />)
    await flush()
    const locked = screen.getByRole('switch', { name: 'Product creation' }) as HTMLButtonElement
    expect(locked.getAttribute('aria-checked')).toBe('true')
    expect(locked.disabled).toBe(true)
  })
})
