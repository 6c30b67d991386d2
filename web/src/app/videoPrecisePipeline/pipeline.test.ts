import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { Task, TaskStatus } from '../../shared/commands/types'
import { PIPELINE_MESSAGES, createPreciseAnalysisTask } from './createPreciseAnalysisTask'
import { PRECISE_ANALYSIS_TASK } from './pipelineKeys'
import { pipelineInput, pipelinePreTask } from './pipelineTestTasks'
import { claimPreciseCreation, isClaimed, isInFlight, markInFlight, releaseInFlight, resetPipelineStoreForTesting, whileInFlight } from './pipelineStore'
import { runPipelineWatcher, startPipelineWatcher } from './pipelineWatcher'
import { waitForTaskEnd } from './waitForTaskEnd'

const TOKEN = 'access.u1.sig'

const preTask = pipelinePreTask

// The native side's task list, as the commands see it: `finish` ends a task
// the way a cloud sync would, `remove` deletes one.
function taskWorld(initial: Task[], overrides: Record<string, unknown> = {}) {
  const tasks = new Map(initial.map((task) => [task.id, task]))
  let created = 0
  const answers = {
    sync_cloud_tasks: null,
    list_tasks: () => [...tasks.values()],
    get_task: (args: CommandArgs) => tasks.get((args.payload as { taskId: string }).taskId) ?? null,
    create_task: (args: CommandArgs) => {
      const { productType, input } = args.payload as { productType: string; input: Record<string, unknown> }
      created += 1
      const task: Task = { id: `precise-${created}`, productType, status: 'queued', input }
      tasks.set(task.id, task)
      return task
    },
    ...overrides,
  }
  const recorded: RecordedCall[][] = [recordingBridge(answers)]
  return {
    get calls() {
      return recorded.flat()
    },
    // After a reload the page has a bridge module of its own.
    reconnect(record: typeof recordingBridge) {
      recorded.push(record(answers))
    },
    tasks,
    finish(id: string, status: TaskStatus) {
      const task = tasks.get(id)
      if (task) tasks.set(id, { ...task, status, output: status === 'success' ? { primaryPath: `/shop/p1/.tmp/${id}_replaced.png` } : null })
    },
    remove(id: string) {
      tasks.delete(id)
    },
    count(command: string) {
      return recorded.flat().filter((call) => call.command === command).length
    },
    creations() {
      return recorded.flat().filter((call) => call.command === 'create_task').map((call) => call.args.payload as { productType: string; input: Record<string, unknown>; accessToken: string })
    },
  }
}

const advance = (milliseconds: number) => vi.advanceTimersByTimeAsync(milliseconds)

beforeEach(() => {
  vi.useFakeTimers()
  resetPipelineStoreForTesting()
})

afterEach(() => {
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('waiting for a task to end', () => {
  it('syncs, looks, and waits 5 s between rounds until the status is final', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    let ended: Task | null | undefined
    void waitForTaskEnd('pre-1').then((task) => (ended = task))
    await advance(0)
    expect(world.calls.map((call) => call.command)).toEqual(['sync_cloud_tasks', 'get_task'])
    await advance(4_999)
    expect(world.count('get_task')).toBe(1)
    await advance(1)
    expect(world.count('get_task')).toBe(2)
    world.finish('pre-1', 'partial_success')
    await advance(5_000)
    expect(ended?.status).toBe('partial_success')
    expect(world.count('sync_cloud_tasks')).toBe(3)
  })

  it('a task that vanished ends the wait with nothing', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const ended = waitForTaskEnd('pre-1')
    await advance(0)
    world.remove('pre-1')
    await advance(5_000)
    await expect(ended).resolves.toBeNull()
    await advance(60_000)
    expect(world.count('get_task')).toBe(2)
  })

  it('a failing call ends the wait with its failure', async () => {
    taskWorld([], { get_task: new Rejection('database is locked') })
    await expect(waitForTaskEnd('pre-1')).rejects.toBe('database is locked')
  })

  it('a stopped wait looks no more', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const stop = new AbortController()
    const ended = waitForTaskEnd('pre-1', { signal: stop.signal })
    const settled = ended.catch((reason: { name?: string }) => reason.name)
    await advance(0)
    stop.abort()
    expect(await settled).toBe('AbortError')
    await advance(20_000)
    expect(world.count('get_task')).toBe(1)
  })
})

describe('creating the precise task', () => {
  it('creates it once from the finished pre-analysis, with the token', async () => {
    const world = taskWorld([preTask('pre-1', 'success')])
    const result = await createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)
    expect(result).toEqual({ preciseTaskId: 'precise-1', preTaskId: 'pre-1', productOutputDir: '/shop/p1' })
    // The look-up comes before the creation.
    expect(world.calls.map((call) => call.command)).toEqual(['sync_cloud_tasks', 'list_tasks', 'create_task'])
    const [creation] = world.creations()
    expect(creation.productType).toBe(PRECISE_ANALYSIS_TASK)
    expect(creation.accessToken).toBe(TOKEN)
    expect(creation.input).toMatchObject({ image: '/shop/p1/.tmp/pre-1_replaced.png', __pipeline_pre_task_id: 'pre-1', ratio: '9:16', custom_base_name: 'Precise video product replace' })
  })

  it('an existing precise task is returned, not made again', async () => {
    const existing: Task = { id: 'made-before', productType: PRECISE_ANALYSIS_TASK, status: 'running', input: { __pipeline_pre_task_id: 'pre-1' } }
    const world = taskWorld([preTask('pre-1', 'success'), existing])
    const result = await createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)
    expect(result.preciseTaskId).toBe('made-before')
    expect(world.count('create_task')).toBe(0)
  })

  it('a failing sync does not stop the look-up', async () => {
    const world = taskWorld([preTask('pre-1', 'success')], { sync_cloud_tasks: new Rejection('offline') })
    await createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)
    expect(world.count('create_task')).toBe(1)
  })

  const refused: [string, Task, string][] = [
    ['without replace_subject_name', preTask('pre-1', 'success', pipelineInput('/shop/p1', { replace_subject_name: undefined })), PIPELINE_MESSAGES.missingContext],
    ['without an output picture', { ...preTask('pre-1', 'success'), output: { primaryPath: '  ' } }, PIPELINE_MESSAGES.missingOutput],
  ]
  it.each(refused)('%s it says so and creates nothing', async (_name, task, message) => {
    const world = taskWorld([task])
    await expect(createPreciseAnalysisTask(task, TOKEN)).rejects.toThrow(message)
    expect(world.count('create_task')).toBe(0)
  })

  it('the three messages are the fixed Chinese texts', () => {
    expect(PIPELINE_MESSAGES).toEqual({
      missingContext: '预分析任务缺少流水线接续信息，无法创建精确分析任务。',
      stillCreating: '精确分析任务正在创建中，请稍候在任务列表查看。',
      missingOutput: '未找到预分析输出的已替换逐帧参考图路径。',
    })
  })

  it('claimed elsewhere and never found: 40 looks, 500 ms apart, then the still-creating message', async () => {
    const world = taskWorld([preTask('pre-1', 'success')])
    claimPreciseCreation('pre-1')
    const outcome = createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN).catch((failure: Error) => failure.message)
    await advance(39 * 500 - 1)
    expect(world.count('list_tasks')).toBe(39)
    await advance(1)
    expect(await outcome).toBe(PIPELINE_MESSAGES.stillCreating)
    expect(world.count('list_tasks')).toBe(40)
    expect(world.count('create_task')).toBe(0)
  })

  it('claimed elsewhere: the task the other caller made is found and returned', async () => {
    const world = taskWorld([preTask('pre-1', 'success')])
    claimPreciseCreation('pre-1')
    const outcome = createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)
    await advance(1_000)
    world.tasks.set('other', { id: 'other', productType: PRECISE_ANALYSIS_TASK, status: 'queued', input: { __pipeline_pre_task_id: 'pre-1' } })
    await advance(500)
    await expect(outcome).resolves.toEqual({ preciseTaskId: 'other', preTaskId: 'pre-1', productOutputDir: '/shop/p1' })
    expect(world.count('create_task')).toBe(0)
  })

  it('a failing list keeps the claim: the next caller only looks', async () => {
    const world = taskWorld([preTask('pre-1', 'success')], { list_tasks: new Rejection('database is locked') })
    await expect(createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)).rejects.toBe('database is locked')
    expect(isClaimed('pre-1')).toBe(true)
    const again = createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN).catch((failure: Error) => failure.message)
    await advance(20_000)
    expect(await again).toBe(PIPELINE_MESSAGES.stillCreating)
    expect(world.count('create_task')).toBe(0)
  })

  it('two callers at once on one task: one creation', async () => {
    const world = taskWorld([preTask('pre-1', 'success')])
    const task = world.tasks.get('pre-1') as Task
    const both = Promise.all([createPreciseAnalysisTask(task, TOKEN), createPreciseAnalysisTask(task, TOKEN)])
    await advance(1_000)
    const [first, second] = await both
    expect(world.count('create_task')).toBe(1)
    expect(second.preciseTaskId).toBe(first.preciseTaskId)
  })
})

describe('a watcher pass', () => {
  it('waits for a running pre-analysis, then creates its precise task and reports busy around it', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const busy: boolean[] = []
    const created: unknown[] = []
    const pass = runPipelineWatcher({ accessToken: ` ${TOKEN} `, onFlowBusyChange: (on) => busy.push(on), onPreciseTaskCreated: (result) => created.push(result) })
    await advance(0)
    expect(busy).toEqual([true])
    expect(isInFlight('pre-1')).toBe(true)
    world.finish('pre-1', 'success')
    await advance(5_000)
    await pass
    expect(created).toEqual([{ preciseTaskId: 'precise-1', preTaskId: 'pre-1', productOutputDir: '/shop/p1' }])
    expect(world.creations()[0].accessToken).toBe(TOKEN)
    expect(busy).toEqual([true, false])
    expect(isInFlight('pre-1')).toBe(false)
  })

  const quiet: [string, Task[]][] = [
    ['a pre-analysis that failed', [preTask('pre-1', 'failed')]],
    ['one that was canceled', [preTask('pre-1', 'canceled')]],
    ['one that partly succeeded', [preTask('pre-1', 'partial_success')]],
    ['one without replace_subject_name', [preTask('pre-1', 'success', pipelineInput('/shop/p1', { replace_subject_name: ' ' }))]],
    ['one that is not the pipeline\'s', [{ ...preTask('pre-1', 'success'), input: { image: '/a.png' } }]],
    [
      'one whose precise task exists',
      [preTask('pre-1', 'success'), { id: 'made', productType: PRECISE_ANALYSIS_TASK, status: 'success', input: { __pipeline_pre_task_id: 'pre-1' } }],
    ],
  ]
  it.each(quiet)('%s gets no precise task, pass after pass', async (_name, tasks) => {
    const world = taskWorld(tasks)
    for (let pass = 0; pass < 3; pass += 1) await runPipelineWatcher({ accessToken: TOKEN })
    expect(world.count('create_task')).toBe(0)
    expect(world.count('get_task')).toBe(0)
    expect(world.count('list_tasks')).toBe(3)
  })

  it('a blank token ends the pass before any call', async () => {
    const world = taskWorld([preTask('pre-1', 'success')])
    await runPipelineWatcher({ accessToken: '  ' })
    await runPipelineWatcher({ accessToken: null })
    expect(world.calls).toEqual([])
  })

  it('a failing list ends the pass quietly', async () => {
    const world = taskWorld([], { list_tasks: new Rejection('database is locked') })
    await expect(runPipelineWatcher({ accessToken: TOKEN })).resolves.toBeUndefined()
    expect(world.count('list_tasks')).toBe(1)
  })

  it('a pre-analysis that vanished while waited on is dropped silently, and let go', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const busy: boolean[] = []
    const pass = runPipelineWatcher({ accessToken: TOKEN, onFlowBusyChange: (on) => busy.push(on) })
    await advance(0)
    world.remove('pre-1')
    await advance(5_000)
    await pass
    expect(busy).toEqual([true, false])
    expect(world.count('create_task')).toBe(0)
    expect(isInFlight('pre-1')).toBe(false)
    expect(isClaimed('pre-1')).toBe(false)
  })

  it('with a product folder, only that product\'s tasks are handled', async () => {
    const world = taskWorld([
      { ...preTask('mine', 'success'), input: pipelineInput('D:/shop/p1') },
      { ...preTask('staged', 'success'), input: pipelineInput('D:/moved', { output_dir: 'D:\\shop\\p1\\.tmp' }) },
      { ...preTask('other', 'success'), input: pipelineInput('D:/shop/p2') },
    ])
    const created: string[] = []
    await runPipelineWatcher({ accessToken: TOKEN, productDirPath: 'D:\\shop\\p1\\', onPreciseTaskCreated: (result) => created.push(result.preTaskId) })
    expect(created).toEqual(['mine', 'staged'])
    expect(world.count('create_task')).toBe(2)
  })

  it('after a reload, a finished pre-analysis whose precise task exists is left alone', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const pass = runPipelineWatcher({ accessToken: TOKEN })
    await advance(0)
    world.finish('pre-1', 'success')
    await advance(5_000)
    await pass
    expect(world.count('create_task')).toBe(1)
    // A fresh page load: nothing remembered in memory.
    vi.resetModules()
    world.reconnect((await import('../../shared/commands/testBridge')).recordingBridge)
    const fresh = await import('./pipelineWatcher')
    const created: unknown[] = []
    await fresh.runPipelineWatcher({ accessToken: TOKEN, onPreciseTaskCreated: (result) => created.push(result) })
    // The fresh page did look, through its own bridge, and left it.
    expect(world.count('list_tasks')).toBe(3)
    expect(world.count('create_task')).toBe(1)
    expect(created).toEqual([])
  })

  it('a fresh module creating directly still finds the precise task made before the reload', async () => {
    const world = taskWorld([
      preTask('pre-1', 'success'),
      { id: 'made', productType: PRECISE_ANALYSIS_TASK, status: 'running', input: { __pipeline_pre_task_id: 'pre-1' } },
    ])
    vi.resetModules()
    world.reconnect((await import('../../shared/commands/testBridge')).recordingBridge)
    const fresh = await import('./createPreciseAnalysisTask')
    await expect(fresh.createPreciseAnalysisTask(world.tasks.get('pre-1') as Task, TOKEN)).resolves.toMatchObject({ preciseTaskId: 'made' })
    expect(world.count('create_task')).toBe(0)
  })

  it('overlapping passes on one task make one wait loop and one creation', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const first = runPipelineWatcher({ accessToken: TOKEN })
    await advance(0)
    const second = runPipelineWatcher({ accessToken: TOKEN })
    await advance(12_000)
    await second
    // Only the first pass looks at the task; the second skipped it.
    expect(world.count('get_task')).toBe(3)
    world.finish('pre-1', 'success')
    await advance(5_000)
    await first
    await runPipelineWatcher({ accessToken: TOKEN })
    expect(world.count('create_task')).toBe(1)
  })

  it('the page\'s run with its task marked in flight and the watcher beside it: one wait loop, one creation', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    // The page's own run, as it will drive its pre-analysis task.
    const pageRun = whileInFlight('pre-1', async () => {
      const finished = await waitForTaskEnd('pre-1')
      return finished && createPreciseAnalysisTask(finished, TOKEN)
    })
    const watcher = startPipelineWatcher(TOKEN)
    await advance(12_000 * 3)
    const getsBefore = world.count('get_task')
    // Only the page's loop: one look every 5 s.
    expect(getsBefore).toBe(Math.floor((12_000 * 3) / 5_000) + 1)
    world.finish('pre-1', 'success')
    await advance(5_000)
    await expect(pageRun).resolves.toMatchObject({ preciseTaskId: 'precise-1' })
    expect(isInFlight('pre-1')).toBe(false)
    await advance(24_000)
    expect(world.count('create_task')).toBe(1)
    expect(world.count('get_task')).toBe(getsBefore + 1)
    watcher()
  })

  it('stopping the watcher stops its timer and the waits of its passes', async () => {
    const world = taskWorld([preTask('pre-1', 'running')])
    const stop = startPipelineWatcher(TOKEN)
    await advance(0)
    expect(world.count('list_tasks')).toBe(1)
    await advance(12_000)
    expect(world.count('list_tasks')).toBe(2)
    stop()
    const looks = world.count('get_task')
    await advance(60_000)
    expect(world.count('list_tasks')).toBe(2)
    expect(world.count('get_task')).toBe(looks)
    expect(isInFlight('pre-1')).toBe(false)
    world.finish('pre-1', 'success')
    await advance(60_000)
    expect(world.count('create_task')).toBe(0)
  })

  it('the store lets go only of what the caller took', async () => {
    expect(markInFlight('pre-1')).toBe(true)
    await whileInFlight('pre-1', async () => undefined)
    expect(isInFlight('pre-1')).toBe(true)
    releaseInFlight('pre-1')
    expect(isInFlight('pre-1')).toBe(false)
  })
})
