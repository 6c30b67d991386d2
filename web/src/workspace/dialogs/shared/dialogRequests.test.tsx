import { act, cleanup, renderHook, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../../shared/commands/testBridge'
import { i18n, translate } from '../../../shared/i18n'
import { setActiveLanguage } from '../../../shared/i18n/languages'
import { holds } from '../../tools/orderedChecks'
import { WORKSPACE_TIMINGS } from '../../timings'
import { normalizeTypeOptions } from './featureDialogRules'
import { useAiPlan, type AiPlanOptions } from './useAiPlan'
import { usePromptFanOut, type PromptFanOutOptions, type PromptItem } from './usePromptFanOut'
import { useTypeOptions, type TypeOptionsRequest } from './useTypeOptions'
import { toasts } from '../../../testing/toasts'

vi.mock('sonner', () => import('../../../testing/toasts').then((module) => module.toastDouble))

let calls: RecordedCall[] = []
beforeEach(() => {
  toasts.calls = []
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

// An answer the test lets go of when it wants.
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((yes, no) => {
    resolve = yes
    reject = no
  })
  return { promise, resolve, reject }
}

describe('the type option list', () => {
  const request: TypeOptionsRequest = {
    open: true,
    accessToken: 'tok',
    optionKey: 'main_image_types',
    defaultTitleKey: 'productWorkspace.shared.mainImageTypeSelect',
  }

  it('asks with the token and the interface language and reads the answer’s options and name', async () => {
    calls = recordingBridge({
      fetch_product_option: { name: ' Main image types (cloud) ', options: [{ label: 'White' }, { label: '', value: '' }, { value: 'scene', 类目: '场景' }] },
    })
    setActiveLanguage('zh-CN')
    try {
      const { result } = renderHook(() => useTypeOptions(request))
      await waitFor(() => expect(result.current.options).toHaveLength(2))
      expect(result.current.options).toEqual([
        { label: 'White', value: 'White' },
        { label: 'scene', value: 'scene', category: '场景' },
      ])
      expect(result.current.title).toBe('Main image types (cloud)')
    } finally {
      setActiveLanguage('en')
    }
    expect(calls).toEqual([{ command: 'fetch_product_option', args: { payload: { accessToken: 'tok', optionKey: 'main_image_types', locale: 'zh-CN' } } }])
  })

  it('is empty under the dialog’s title without a token or when the cloud fails', async () => {
    calls = recordingBridge({ fetch_product_option: new Rejection('offline') })
    const signedOut = renderHook(() => useTypeOptions({ ...request, accessToken: '  ' }))
    expect(signedOut.result.current).toEqual({ options: [], title: 'Main image types', loading: false })
    const failing = renderHook(() => useTypeOptions(request))
    await waitFor(() => expect(failing.result.current.loading).toBe(false))
    expect(failing.result.current).toEqual({ options: [], title: 'Main image types', loading: false })
    expect(calls.map((call) => call.command)).toEqual(['fetch_product_option'])
  })

  it('drops an answer that arrives after the dialog closed, and asks again on the next opening', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()]
    let asked = 0
    calls = recordingBridge({ fetch_product_option: () => answers[asked++].promise })
    const { result, rerender } = renderHook((props: TypeOptionsRequest) => useTypeOptions(props), { initialProps: request })
    rerender({ ...request, open: false })
    rerender(request)
    await act(async () => answers[0].resolve({ name: 'old', options: [{ value: 'stale' }] }))
    expect(result.current.options).toEqual([])
    await act(async () => answers[1].resolve({ name: '', options: [{ value: 'fresh' }] }))
    expect(result.current.options).toEqual([{ label: 'fresh', value: 'fresh' }])
    expect(result.current.title).toBe('Main image types')
  })

  it('asks again when the interface language changes', async () => {
    calls = recordingBridge({ fetch_product_option: { name: '', options: [] } })
    renderHook(() => useTypeOptions(request))
    await waitFor(() => expect(calls).toHaveLength(1))
    await act(async () => {
      await i18n.changeLanguage('fr')
    })
    await waitFor(() => expect(calls).toHaveLength(2))
    await act(async () => {
      await i18n.changeLanguage('en')
    })
  })
})

describe('the AI plan', () => {
  const options = normalizeTypeOptions(['a', 'b', 'c', 'd'].map((value) => ({ value })))
  const texts = { emptyKey: 'productWorkspace.shared.mainImagePlanEmpty', appliedKey: 'productWorkspace.shared.mainImagePlanApplied' }

  function mount(overrides: Partial<AiPlanOptions> = {}) {
    const applied: [string[], string[]][] = []
    const initialProps: AiPlanOptions = {
      open: true,
      productKey: 'p1',
      accessToken: 'tok',
      options,
      texts,
      onApply: (selected, order) => void applied.push([selected, order]),
      ...overrides,
    }
    return { ...renderHook((props: AiPlanOptions) => useAiPlan(props), { initialProps }), applied, initialProps }
  }

  it('ticks the offered values in answer order, the first at once and one every 130 ms', async () => {
    vi.useFakeTimers()
    const { result, applied } = mount()
    await act(() => result.current.runPlan(async () => ({ values: ['c', 'x', 'a', 'c', 'b'] })))
    expect(applied).toEqual([[['c'], ['c', 'a', 'b']]])
    expect(result.current.planning).toBe(true)
    await act(() => vi.advanceTimersByTimeAsync(WORKSPACE_TIMINGS.aiPlanStepMs - 1))
    expect(applied).toHaveLength(1)
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(applied.at(-1)).toEqual([['c', 'a'], ['c', 'a', 'b']])
    await act(() => vi.advanceTimersByTimeAsync(WORKSPACE_TIMINGS.aiPlanStepMs))
    expect(applied.at(-1)).toEqual([['c', 'a', 'b'], ['c', 'a', 'b']])
    expect(toasts.calls).toEqual([['success', 'Selected 3 main image type(s) from AI plan.']])
    expect(result.current.planning).toBe(false)
    expect(WORKSPACE_TIMINGS.aiPlanStepMs).toBe(130)
  })

  it('stops ticking with its timer cleared when the dialog closes', async () => {
    vi.useFakeTimers()
    const { result, applied, rerender, initialProps } = mount()
    await act(() => result.current.runPlan(async () => ({ values: ['a', 'b', 'c'] })))
    expect(vi.getTimerCount()).toBe(1)
    rerender({ ...initialProps, open: false })
    expect(vi.getTimerCount()).toBe(0)
    await act(() => vi.advanceTimersByTimeAsync(1_000))
    expect(applied).toEqual([[['a'], ['a', 'b', 'c']]])
    expect(toasts.calls).toEqual([])
    expect(result.current.planning).toBe(false)
  })

  it('refuses without a token, does nothing without options, and reports an empty or failed plan', async () => {
    const signedOut = mount({ accessToken: '' })
    let asked = 0
    const plan = async () => {
      asked += 1
      return { values: ['zz'] }
    }
    await act(() => signedOut.result.current.runPlan(plan))
    const empty = mount({ options: [] })
    await act(() => empty.result.current.runPlan(plan))
    expect(asked).toBe(0)
    const offeredNone = mount()
    await act(() => offeredNone.result.current.runPlan(plan))
    const failing = mount()
    await act(() => failing.result.current.runPlan(() => Promise.reject(new Error(''))))
    const failingWithText = mount()
    await act(() => failingWithText.result.current.runPlan(() => Promise.reject('plan service busy')))
    expect(toasts.calls).toEqual([
      ['error', 'Please sign in before using AI plan.'],
      ['error', 'No usable main image plan result.'],
      ['error', 'AI plan failed. Please retry.'],
      ['error', 'plan service busy'],
    ])
    expect([offeredNone.applied, failing.applied]).toEqual([[], []])
  })

  it('drops a plan answered after the product changed', async () => {
    const answer = deferred<{ values: string[] }>()
    const { result, applied, rerender, initialProps } = mount()
    let pending: Promise<void> | undefined
    act(() => {
      pending = result.current.runPlan(() => answer.promise)
    })
    rerender({ ...initialProps, productKey: 'p2' })
    await act(async () => {
      answer.resolve({ values: ['a'] })
      await pending
    })
    expect(applied).toEqual([])
    expect(toasts.calls).toEqual([])
  })
})

describe('prompts for several types', () => {
  interface Type extends PromptItem {
    outcome: 'ok' | 'fail' | 'failOnce'
  }
  const types: Type[] = [
    { key: 'white', label: 'White', outcome: 'ok' },
    { key: 'scene', label: 'Scene', outcome: 'ok' },
    { key: 'size', label: 'Size', outcome: 'ok' },
  ]
  const texts = {
    all: (count: number) => translate('productWorkspace.shared.mainImagePromptsGenerated', { count }),
    partial: (labels: string) => translate('productWorkspace.shared.mainImagePromptsPartialFailed', { types: labels }),
    one: translate('productWorkspace.auto.k35'),
  }

  function mount(overrides: Partial<PromptFanOutOptions<Type>> = {}) {
    const prompts: Record<string, string> = {}
    const attempts: string[] = []
    const seen = new Set<string>()
    const initialProps: PromptFanOutOptions<Type> = {
      open: true,
      productKey: 'p1',
      texts,
      onPrompt: (key, prompt) => void (prompts[key] = prompt),
      request: async (type) => {
        attempts.push(type.key)
        const first = !seen.has(type.key)
        seen.add(type.key)
        if (type.outcome === 'fail' || (type.outcome === 'failOnce' && first)) throw new Error(type.key === 'white' ? '' : `${type.label} refused`)
        return `${type.label} prompt`
      },
      ...overrides,
    }
    return { ...renderHook((props: PromptFanOutOptions<Type>) => usePromptFanOut(props), { initialProps }), prompts, attempts, initialProps }
  }

  it('tells whether all, some or none of the requests answered, keeping the prompts that came', async () => {
    const cases: [Type['outcome'][], [string, string], Record<string, string>][] = [
      [['ok', 'ok', 'ok'], ['success', 'Generated 3 main image prompt(s).'], { white: 'White prompt', scene: 'Scene prompt', size: 'Size prompt' }],
      [['ok', 'fail', 'fail'], ['warning', 'Failed types: Scene、Size'], { white: 'White prompt' }],
      [['fail', 'fail', 'fail'], ['error', 'Failed to generate prompt. Please retry.'], {}],
      [['ok', 'fail', 'ok'], ['warning', 'Failed types: Scene'], { white: 'White prompt', size: 'Size prompt' }],
    ]
    for (const [outcomes, notice, filled] of cases) {
      toasts.calls = []
      const { result, prompts } = mount()
      await act(() => result.current.runAll(types.map((type, index) => ({ ...type, outcome: outcomes[index] }))))
      expect(toasts.calls, outcomes.join()).toEqual([notice])
      expect(prompts, outcomes.join()).toEqual(filled)
      cleanup()
    }
    // With none answered, the first failure's own text when it has one.
    const { result } = mount()
    toasts.calls = []
    await act(() => result.current.runAll([{ ...types[1], outcome: 'fail' }, { ...types[2], outcome: 'fail' }]))
    expect(toasts.calls).toEqual([['error', 'Scene refused']])
  })

  it('sends every request at once and keeps the buttons disabled while they run', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>()
    const { result } = mount({
      request: (type) => {
        const answer = deferred<string>()
        answers.set(type.key, answer)
        return answer.promise
      },
    })
    let all: Promise<void> | undefined
    act(() => {
      all = result.current.runAll(types.slice(0, 2))
    })
    await waitFor(() => expect([...answers.keys()]).toEqual(['white', 'scene']))
    expect(result.current.anyRunning).toBe(true)
    expect(result.current.isRunning('white')).toBe(true)
    // A second press of either kind asks for nothing more.
    await act(() => result.current.runAll(types.slice(0, 2)))
    await act(() => result.current.runOne(types[0]))
    expect(answers.size).toBe(2)
    await act(async () => {
      answers.get('scene')!.resolve('s')
      answers.get('white')!.resolve('w')
      await all
    })
    expect(result.current.anyRunning).toBe(false)
  })

  it('runs one type alone with its own notice, leaving the other types free', async () => {
    const answer = deferred<string>()
    const { result, prompts } = mount({ request: () => answer.promise })
    let one: Promise<void> | undefined
    act(() => {
      one = result.current.runOne(types[1])
    })
    expect(result.current.isRunning('scene')).toBe(true)
    expect(result.current.isRunning('white')).toBe(false)
    await act(async () => {
      answer.resolve(' new scene ')
      await one
    })
    expect(prompts).toEqual({ scene: ' new scene ' })
    expect(toasts.calls).toEqual([['success', 'Prompt generated for this type.']])
  })

  it('runs the dialog’s checks first and asks nothing when one fails', async () => {
    const { result, attempts } = mount()
    await act(() => result.current.runAll(types, [{ name: 'T', run: holds(false, 'productWorkspace.shared.loginRequiredPrompt') }]))
    await act(() => result.current.runOne(types[0], [{ name: 'T', run: holds(false, 'productWorkspace.shared.missingProductImage') }]))
    expect(attempts).toEqual([])
    expect(toasts.calls).toEqual([
      ['error', 'Please sign in before generating prompts.'],
      ['error', 'Product image path is missing.'],
    ])
    expect(result.current.anyRunning).toBe(false)
  })

  it('repeats a failed request once when asked to, so a second answer counts as success', async () => {
    const withRetry = mount({ retryOnce: true })
    await act(() => withRetry.result.current.runAll([{ ...types[0], outcome: 'failOnce' }, { ...types[1], outcome: 'fail' }]))
    expect(withRetry.attempts).toEqual(['white', 'scene', 'white', 'scene'])
    expect(withRetry.prompts).toEqual({ white: 'White prompt' })
    expect(toasts.calls).toEqual([['warning', 'Failed types: Scene']])
    toasts.calls = []
    const without = mount()
    await act(() => without.result.current.runOne({ ...types[1], outcome: 'failOnce' }))
    expect(without.attempts).toEqual(['scene'])
    expect(toasts.calls).toEqual([['error', 'Scene refused']])
  })

  it('drops prompts and notices answered after the dialog closed, and frees the buttons for the next opening', async () => {
    const answer = deferred<string>()
    const { result, prompts, rerender, initialProps } = mount({ request: () => answer.promise })
    let all: Promise<void> | undefined
    act(() => {
      all = result.current.runAll(types.slice(0, 1))
    })
    rerender({ ...initialProps, request: () => answer.promise, open: false })
    rerender({ ...initialProps, request: () => answer.promise, open: true })
    expect(result.current.anyRunning).toBe(false)
    await act(async () => {
      answer.resolve('late')
      await all
    })
    expect(prompts).toEqual({})
    expect(toasts.calls).toEqual([])
    expect(result.current.anyRunning).toBe(false)
  })
})
