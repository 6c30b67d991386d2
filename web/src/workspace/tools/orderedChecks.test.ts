// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { createTask } from '../../shared/commands/tasks'
import { recordingBridge, Rejection } from '../../shared/commands/testBridge'
import { translate } from '../../shared/i18n'
import {
  createSubmitGuard,
  creditsCover,
  definitionLoaded,
  holds,
  inToolOrder,
  modelChosen,
  outputNameFree,
  productFolderSet,
  productReady,
  runOrderedChecks,
  signedIn,
  sourceSelected,
  TOOL_CHECK_ORDERS,
  type CanvasTool,
  type Check,
} from './orderedChecks'

afterEach(() => setBridgeForTesting(undefined))

const FEATURE = 'Content erase'
const passing: Check['run'] = () => null
const failing = (text: string): Check['run'] => () => text

// Every check of every tool by name: the common ones real, the tool's own
// ones passing unless the situation names them.
function toolChecks(tool: CanvasTool, situation: { model?: string; balance?: number; cost?: number; failing?: string[] }) {
  const checks: Record<string, Check['run']> = {}
  for (const name of TOOL_CHECK_ORDERS[tool]) checks[name] = situation.failing?.includes(name) ? failing(name) : passing
  checks.S = sourceSelected('/p/mug.png')
  checks.T = signedIn('token', FEATURE)
  checks.D = definitionLoaded({ productType: 'x' }, FEATURE)
  checks.M = modelChosen(situation.model ?? 'model-a', FEATURE)
  checks.F = productFolderSet('/p', FEATURE)
  checks.R = productReady('cloud.content_erase', FEATURE)
  checks.P = creditsCover(situation.cost ?? 10, situation.balance ?? 100)
  return inToolOrder(tool, checks as never)
}

describe('each tool’s order', () => {
  const brushTools = ['contentErase', 'contentReplace'] as const
  const otherTools = ['removeBackground', 'imageEnhance', 'angleAdjust', 'imageTranslate', 'freeEdit', 'textEdit'] as const
  const notReady = { get_product_preparation_status: { status: 'not_ready', message: null } }

  it.each([
    ...brushTools.map((tool) => [tool, 'P'] as const),
    ...otherTools.map((tool) => [tool, 'M'] as const),
  ])('%s refuses a task without a model, credits and readiness with check %s first', async (tool, first) => {
    const calls = recordingBridge(notReady)
    const refusal = await runOrderedChecks(toolChecks(tool, { model: '', balance: 5 }))
    expect(refusal?.check).toBe(first)
    // Readiness comes after both: it is never asked.
    expect(calls).toEqual([])
  })

  it.each([
    ...brushTools.map((tool) => [tool, 'P'] as const),
    ...otherTools.map((tool) => [tool, 'R'] as const),
  ])('%s with credits short and the product not ready refuses on %s', async (tool, first) => {
    recordingBridge(notReady)
    expect((await runOrderedChecks(toolChecks(tool, { balance: 5 })))?.check).toBe(first)
  })

  it.each([
    ['freeEdit', ['prompt', 'N'], 'prompt'],
    ['textEdit', ['changedText', 'recognising'], 'recognising'],
    ['contentReplace', ['mask', 'replacementImage'], 'replacementImage'],
    ['angleAdjust', ['angle', 'P'], 'angle'],
    ['imageTranslate', ['languages'], 'languages'],
    ['contentErase', ['padding', 'N'], 'N'],
  ] as const)('%s reports the first of its own failing checks %j: %s', async (tool, names, first) => {
    recordingBridge({ get_product_preparation_status: { status: 'ready' } })
    expect((await runOrderedChecks(toolChecks(tool, { failing: [...names] })))?.check).toBe(first)
  })

  it('lets a tool that passes every check through', async () => {
    const calls = recordingBridge({ get_product_preparation_status: { status: 'ready' } })
    expect(await runOrderedChecks(toolChecks('removeBackground', {}))).toBeNull()
    expect(calls.map((call) => call.command)).toEqual(['get_product_preparation_status'])
  })
})

describe('the common checks', () => {
  it.each([
    ['no source', sourceSelected(''), 'productWorkspace.canvas.selectExistingImageFirst', {}],
    ['a placeholder as source', sourceSelected('generating://t1'), 'productWorkspace.canvas.selectExistingImageFirst', {}],
    ['a blank token', signedIn('  ', FEATURE), 'productWorkspace.canvas.loginRequiredAction', { action: FEATURE }],
    ['no definition', definitionLoaded(undefined, FEATURE), 'productWorkspace.canvas.configNotLoadedRetry', { feature: FEATURE }],
    ['no definition, brush wording', definitionLoaded(null, FEATURE, 'productWorkspace.canvas.configNotLoaded'), 'productWorkspace.canvas.configNotLoaded', { feature: FEATURE }],
    ['no model', modelChosen('', FEATURE), 'productWorkspace.canvas.selectModel', { feature: FEATURE }],
    ['a blank folder', productFolderSet(' ', FEATURE), 'productWorkspace.shared.invalidProductDirSave', { feature: FEATURE }],
    ['credits short', creditsCover(30, 29), 'productWorkspace.shared.insufficientPoints', { cost: 30, balance: 29 }],
    ['no balance', creditsCover(1, undefined), 'productWorkspace.shared.insufficientPoints', { cost: 1, balance: 0 }],
  ])('refuses %s with its text', async (_, check, key, values) => {
    expect(await check()).toBe(translate(key, values))
    expect(translate(key, values)).not.toBe(key)
  })

  it('passes a balance equal to the cost', () => {
    expect(creditsCover(30, 30)()).toBeNull()
  })

  it.each([
    ['ready', { status: 'ready' }, null],
    ['not ready with a message', { status: 'outdated', message: 'workflow outdated' }, 'workflow outdated'],
    ['not ready without one', { status: 'not_ready', message: '' }, translate('productWorkspace.shared.productNotReady', { product: FEATURE })],
    ['a failing query', new Rejection('boom'), translate('productWorkspace.shared.cannotVerifyEnvFor', { feature: FEATURE })],
  ])('asks for readiness: %s', async (_, answer, text) => {
    const calls = recordingBridge({ get_product_preparation_status: answer })
    expect(await productReady('cloud.content_erase', FEATURE)()).toBe(text)
    expect(calls[0].args).toEqual({ payload: { productType: 'cloud.content_erase', lightweight: false } })
  })

  it.each([
    ['the free name’s stem', '/p/mug_content erased (2).png', null, 'mug_content erased (2)'],
    ['a Windows path', 'C:\\shop\\mug_edited.webp', null, 'mug_edited'],
    ['the fallback for an empty answer', '', null, 'mug_edited'],
    ['the command’s text', new Rejection('disk full'), 'disk full', undefined],
    ['the fallback text for an empty failure', new Rejection(''), translate('productWorkspace.canvas.outputFilenameFailed'), undefined],
  ])('makes the output name free: %s', async (_, answer, text, baseName) => {
    const calls = recordingBridge({ resolve_incremental_file_path: answer })
    let given: string | undefined
    const check = outputNameFree({ desiredPath: '/p/mug_edited.png', onBaseName: (name) => (given = name), fallbackBaseName: 'mug_edited' })
    expect(await check()).toBe(text)
    expect(given).toBe(baseName)
    expect(calls[0].args).toEqual({ payload: { desiredPath: '/p/mug_edited.png' } })
  })

  it('gives a check its tone: "nothing changed" is an info', async () => {
    const checks = [
      { name: 'S', run: holds(true, 'x') },
      { name: 'changedText', run: () => ({ text: translate('productWorkspace.canvas.noTextChanged'), tone: 'info' as const }) },
      { name: 'T', run: () => 'never reached' },
    ]
    expect(await runOrderedChecks(checks)).toEqual({ check: 'changedText', text: 'No text was changed.', tone: 'info' })
  })
})

describe('the submit guard', () => {
  it('runs a double click once, and again after it settled', async () => {
    const calls = recordingBridge({ create_task: { id: 't1' } })
    const guard = createSubmitGuard()
    const submit = () =>
      guard.run(async () => {
        const refusal = await runOrderedChecks([{ name: 'S', run: sourceSelected('/p/a.png') }])
        if (refusal === null) await createTask('cloud.ecom_remove_background', { image: '/p/a.png' }, 'token')
      })
    const [first, second] = await Promise.all([submit(), submit()])
    expect([first, second]).toEqual([true, false])
    expect(calls.filter((call) => call.command === 'create_task')).toHaveLength(1)
    expect(guard.busy).toBe(false)
    await submit()
    expect(calls.filter((call) => call.command === 'create_task')).toHaveLength(2)
  })

  it('is free again after the work failed', async () => {
    const guard = createSubmitGuard()
    await expect(guard.run(async () => Promise.reject(new Error('no')))).rejects.toThrow('no')
    expect(guard.busy).toBe(false)
    expect(await guard.run(async () => undefined)).toBe(true)
  })
})
