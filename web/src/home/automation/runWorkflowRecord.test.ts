// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import '../../shared/i18n'
import { runWorkflowRecord } from './runWorkflowRecord'
import { rerunWorkflowNode } from './rerunWorkflowNode'
import { DEFINITIONS, FULL_CONFIG, TOKEN, fakeNative, queuedRecord } from './testNative'
import type { WorkflowAutomationConfig } from './workflowConfig'

type Native = ReturnType<typeof fakeNative>

function only<K extends keyof WorkflowAutomationConfig>(...keys: K[]): WorkflowAutomationConfig {
  return Object.fromEntries(keys.map((key) => [key, FULL_CONFIG[key]]))
}

async function runClaimed(native: Native, config: WorkflowAutomationConfig | string = FULL_CONFIG, fields = {}) {
  const record = native.addRecord(queuedRecord('rec-1', config, { status: 'running', ...fields }))
  await runWorkflowRecord(record, TOKEN, DEFINITIONS)
  return native.records.get('rec-1')!
}

const nodeSummary = (native: Native) =>
  native
    .nodesOf('rec-1')
    .filter((node) => node.enabled)
    .map((node) => [node.key, node.status, node.generatedTotal, node.failedTotal, node.errorMessage])

afterEach(() => {
  vi.useRealTimers()
})

describe('a whole run', () => {
  it('runs the nodes in their fixed order and places every result on the canvas', async () => {
    const native = fakeNative()
    const record = await runClaimed(native)

    const created = native.calls
      .filter((c) => c.command === 'create_task' || c.command === 'create_task_group')
      .map((c) => (c.args.payload as { productType: string }).productType)
    expect(created).toEqual([
      'cloud.product_set_image',
      'cloud.product_detail_image',
      'cloud.selling_point_conversion_image',
      'cloud.amazon_a_plus_image',
      'cloud.product_image_video',
      'cloud.spoken_commerce_video',
    ])
    expect(record.status).toBe('completed_success')
    expect([record.executedNodes, record.failedNodes]).toEqual([7, 0])
    expect(record.productId).toBe('prod-1')
    expect(record.productName).toBe('Steel Mug')
    expect(nodeSummary(native)).toEqual([
      ['product_creation', 'success', 1, 0, undefined],
      // planned t3, t1, t2: the unknown and the repeat dropped
      ['main_image', 'success', 3, 0, undefined],
      ['detail_image', 'success', 2, 0, undefined],
      // five asked for, two selling points
      ['selling_point_conversion', 'success', 2, 0, undefined],
      ['amazon_a_plus', 'success', 1, 0, undefined],
      ['main_product_video', 'success', 1, 0, undefined],
      ['spoken_commerce_video', 'success', 1, 0, undefined],
    ])

    const items = native.snapshotItems('prod-1')
    expect(items[0]).toMatchObject({ assetPath: '/ws/prod-1/base.png', assetName: 'base.png' })
    expect(items).toHaveLength(1 + 3 + 2 + 2 + 1 + 1 + 1)
    expect(items.some((item) => String(item.assetPath).startsWith('generating://') || item.generating)).toBe(false)
    // A type without a label is named by its value.
    expect(items.map((item) => item.assetName).slice(1, 4)).toEqual(['t3', 'White background', 'Scene'])
  })

  it('stores the outcome after every change', async () => {
    const native = fakeNative()
    await runClaimed(native, only('amazonAPlus'))
    const steps = native.saved.map((row) => {
      const nodes = JSON.parse(row.nodesStateJson) as { key: string; status: string }[]
      const statusOf = (key: string) => nodes.find((node) => node.key === key)?.status
      return [row.status, statusOf('product_creation'), statusOf('amazon_a_plus'), row.productId, row.executedNodes]
    })
    expect(steps).toEqual([
      ['running', 'running', 'pending', '', 0],
      // The new product is kept at once, before its canvas is written.
      ['running', 'running', 'pending', 'prod-1', 0],
      ['running', 'success', 'pending', 'prod-1', 1],
      ['running', 'success', 'running', 'prod-1', 1],
      ['running', 'success', 'success', 'prod-1', 2],
      ['completed_success', 'success', 'success', 'prod-1', 2],
    ])
  })

  it('sends the token with every creation and never stores it', async () => {
    const native = fakeNative()
    await runClaimed(native)
    const creations = native.calls.filter((c) => c.command === 'create_task' || c.command === 'create_task_group')
    expect(creations).toHaveLength(6)
    for (const creation of creations) expect((creation.args.payload as { accessToken: string }).accessToken).toBe(TOKEN)
    expect(JSON.stringify(native.saved)).not.toContain(TOKEN)
    expect(JSON.stringify([...native.snapshots.values()])).not.toContain(TOKEN)
  })

  it('builds the inputs the cloud products expect', async () => {
    const native = fakeNative()
    await runClaimed(native)
    const [mainGroup] = native.payloadsOf('create_task_group')
    expect((mainGroup.inputs as Record<string, unknown>[]).map((input) => input.custom_base_name)).toEqual([
      't3',
      'White background',
      'Scene',
    ])
    expect((mainGroup.inputs as Record<string, unknown>[])[1]).toEqual({
      image: '/ws/prod-1/base.png',
      image_text_language: 'English',
      platform_id: 'amazon',
      image_ratio: '3:4',
      image_kind: 'main',
      model_key: 'm-img',
      prompt: 'prompt for t1',
      custom_base_name: 'White background',
      output_dir: '/ws/prod-1',
    })
    // Detail, structured: one task per screen, manual screens in option order.
    const detail = native.payloadsOf('create_task_group')[1].inputs as Record<string, unknown>[]
    expect(detail.map((input) => [input.custom_base_name, input.detail_screen_count, input.detail_multi_screen])).toEqual([
      ['Detail image_1_Size', 1, true],
      ['Detail image_2_Material', 1, true],
    ])
    expect(String(detail[0].prompt).split('\n')[2]).toBe('【本屏内容】第1屏（Size）：screen d1')
    const [aPlus, video, spoken] = native.payloadsOf('create_task').map((p) => p.input as Record<string, unknown>)
    expect(aPlus).toMatchObject({ custom_base_name: 'base_Amazon A+', image_kind: 'detail', aspect_ratio: '1:1', extra_product_images: [] })
    // The fast model keeps at most 10 s; unknown shots dropped, order kept.
    expect(video).toMatchObject({ duration: 10, composition_modules: '["s2","s1"]', custom_base_name: 'base_main product video (2)' })
    const spokenPrompt = native.payloadsOf('generate_spoken_commerce_video_prompt')[0]
    expect([spokenPrompt.hostGenderLabel, spokenPrompt.hostSkinLabel, spokenPrompt.hostAgeLabel, spokenPrompt.hostRaceLabel]).toEqual([
      '女性',
      '（未指定）',
      'adult',
      'asian',
    ])
    expect(spoken).toMatchObject({ extra_prompt: 'spoken prompt', custom_base_name: 'Spoken commerce video', duration: 10 })
  })
})

describe('edge cases', () => {
  it.each([
    ['every other node off', only(), 'completed_failed'],
    ['other nodes on but never run', only('mainImage'), 'completed_partial'],
  ])('a failed product creation stops the run: %s', async (_name, config, status) => {
    const native = fakeNative()
    native.script.overrides.analyze_product_image = () => {
      throw 'cloud down'
    }
    const record = await runClaimed(native, config)
    expect(record.status).toBe(status)
    expect(native.nodesOf('rec-1')[0]).toMatchObject({ status: 'failed', failedTotal: 1, errorMessage: '商品图分析失败' })
    expect(nodeSummary(native).slice(1).map(([, status]) => status)).toEqual(config.mainImage ? ['pending'] : [])
    expect(native.calls.some((c) => c.command.startsWith('create_'))).toBe(false)
  })

  it('counts a main image group with one failed child as a success of two', async () => {
    const native = fakeNative()
    native.script.ending = (_type, index) => ({ status: index === 1 ? 'failed' : 'success' })
    await runClaimed(native, only('mainImage'))
    expect(nodeSummary(native)[1]).toEqual(['main_image', 'success', 2, 1, undefined])
    const placeholders = native.snapshotItems('prod-1').filter((item) => item.generating)
    expect(placeholders).toMatchObject([{ assetPath: 'generating://task-3', generating: { status: 'failed' } }])
  })

  it('keeps what the cloud synchronisation stored between a read and a save of the canvas', async () => {
    const native = fakeNative()
    let raced = false
    native.script.overrides.get_product_workspace_snapshot = (payload) => {
      const text = native.answers.get_product_workspace_snapshot(payload) as string | null
      if (!raced && text?.includes('generating://task-2')) {
        raced = true
        const document = JSON.parse(text) as { items: unknown[] }
        document.items.push({ assetPath: '/ws/prod-1/other.png', assetName: 'other.png', mediaType: 'image' })
        native.snapshots.set('prod-1', JSON.stringify(document))
      }
      return text
    }
    await runClaimed(native, only('mainImage'))
    expect(native.snapshotItems('prod-1').map((item) => item.assetPath)).toEqual([
      '/ws/prod-1/base.png',
      '/ws/prod-1/task-2.png',
      '/ws/prod-1/task-3.png',
      '/ws/prod-1/task-4.png',
      '/ws/prod-1/other.png',
    ])
  })

  it('makes one group of two for five conversions of two selling points', async () => {
    const native = fakeNative()
    await runClaimed(native, only('sellingPointConversion'))
    const [group] = native.payloadsOf('create_task_group')
    expect((group.inputs as Record<string, unknown>[]).map((input) => input.selling_points)).toEqual(['Keeps hot', 'Dishwasher safe'])
    const labels = native.snapshotItems('prod-1').slice(1).map((item) => item.assetName)
    expect(labels).toEqual(['卖点转化_1_Keeps hot', '卖点转化_2_Dishwasher safe'])
  })

  it.each([
    ['a seedream model stitches', 'seedream-4', true],
    ['another model does not', 'm-plain', undefined],
  ])('falls back to one full-page detail task when the structured request fails: %s', async (_name, modelKey, stitch) => {
    const native = fakeNative()
    const structured = native.answers.generate_product_set_prompts
    native.script.overrides.generate_product_set_prompts = (payload) => {
      if (payload.detailStructuredLayout) throw 'structured refused'
      return structured(payload)
    }
    await runClaimed(native, { detailImage: { ...FULL_CONFIG.detailImage!, modelKey } })
    expect(native.payloadsOf('create_task_group')).toHaveLength(0)
    const [task] = native.payloadsOf('create_task')
    expect(task.input).toMatchObject({
      prompt: 'whole page prompt',
      detail_screen_count: 2,
      custom_base_name: 'Detail full page_2 screens',
    })
    expect((task.input as Record<string, unknown>).detail_vertical_stitch).toBe(stitch)
    expect(native.snapshotItems('prod-1')[1]).toMatchObject({ assetName: '详情图整页（2屏）' })
  })

  it('reports both detail attempts when neither is usable', async () => {
    const native = fakeNative()
    native.script.overrides.generate_product_set_prompts = (payload) => {
      if (payload.detailStructuredLayout) throw 'structured refused'
      return { mainPrompts: {}, detailPrompt: ' ', detailUnifiedDesign: '', detailScreenPrompts: [] }
    }
    await runClaimed(native, only('detailImage'))
    expect(nodeSummary(native)[1]).toEqual([
      'detail_image',
      'failed',
      0,
      2,
      '详情套图提示词无效：结构化套图提示词：structured refused',
    ])
  })

  it('fails only the nodes whose product type is not ready, naming the status', async () => {
    const native = fakeNative()
    native.script.readiness['cloud.amazon_a_plus_image'] = 'outdated'
    const record = await runClaimed(native, only('amazonAPlus', 'mainProductVideo'))
    expect(nodeSummary(native).slice(1)).toEqual([
      ['amazon_a_plus', 'failed', 0, 1, 'A+ 商品类型未就绪（当前：outdated），无法提交生成任务'],
      ['main_product_video', 'success', 1, 0, undefined],
    ])
    expect(record.status).toBe('completed_partial')
  })

  it('tells every node that a configuration that is not JSON leaves it unconfigured', async () => {
    const native = fakeNative()
    const nodes = JSON.stringify([
      { key: 'product_creation', enabled: true, status: 'pending', generatedTotal: 0, failedTotal: 0 },
      { key: 'main_image', enabled: true, status: 'pending', generatedTotal: 0, failedTotal: 0 },
      { key: 'spoken_commerce_video', enabled: true, status: 'pending', generatedTotal: 0, failedTotal: 0 },
    ])
    const record = await runClaimed(native, '{not json', { nodesStateJson: nodes })
    expect(nodeSummary(native).slice(1)).toEqual([
      ['main_image', 'failed', 0, 1, '主图节点未配置或套图商品类型未加载'],
      ['spoken_commerce_video', 'failed', 0, 1, '口播带货视频节点未配置或商品类型未加载'],
    ])
    expect(record.status).toBe('completed_partial')
  })

  it('ends the run without overwriting a stored canvas that is not JSON, and leaves the node retryable', async () => {
    const native = fakeNative()
    native.addProduct({ id: 'prod-9', name: 'Kept', sellingPoints: 'a', baseImagePath: '/ws/9/b.png', productDirPath: '/ws/9' })
    native.snapshots.set('prod-9', '{broken')
    const record = await runClaimed(native, only('amazonAPlus', 'mainProductVideo'), { productId: 'prod-9' })
    expect(native.snapshots.get('prod-9')).toBe('{broken')
    expect(record.errorMessage).toMatch(/JSON/)
    expect(record.status).toBe('completed_partial')
    // The node cut short is failed, not left "running"; the next never ran.
    expect(nodeSummary(native).slice(1).map(([key, status, , failed]) => [key, status, failed])).toEqual([
      ['amazon_a_plus', 'failed', 1],
      ['main_product_video', 'pending', 0],
    ])
  })

  it('appends a failure outside the nodes to the error the record had', async () => {
    const native = fakeNative()
    native.script.overrides.get_product_preparation_status = () => {
      throw 'preparation store locked'
    }
    const record = await runClaimed(native, only('mainImage'), { errorMessage: 'earlier' })
    expect(record.errorMessage).toBe('earlier；preparation store locked')
  })

  it('fails the later nodes when the product is deleted during the run', async () => {
    const native = fakeNative()
    native.script.overrides.create_task_group = (payload) => {
      native.products.delete('prod-1')
      return native.answers.create_task_group(payload)
    }
    await runClaimed(native, only('mainImage', 'mainProductVideo'))
    expect(nodeSummary(native)[2]).toEqual(['main_product_video', 'failed', 0, 1, '商品尚未创建，无法执行该节点'])
    expect(native.payloadsOf('create_task')).toHaveLength(0)
  })

  it('refuses to run without a token', async () => {
    const native = fakeNative()
    const record = native.addRecord(queuedRecord('rec-1', FULL_CONFIG, { status: 'running' }))
    await runWorkflowRecord(record, '  ', DEFINITIONS)
    expect(native.records.get('rec-1')).toMatchObject({ errorMessage: '未登录', status: 'completed_partial' })
    expect(native.calls.some((c) => c.command === 'analyze_product_image')).toBe(false)
  })

  it('waits for a task every 2 s until its output is known, and gives up after 900 rounds', async () => {
    vi.useFakeTimers()
    const native = fakeNative()
    native.script.ending = (type) =>
      type === 'cloud.amazon_a_plus_image' ? { status: 'success', afterReads: 2, outputAfterReads: 4 } : { status: 'success', afterReads: 10_000 }
    const done = runClaimed(native, only('amazonAPlus', 'mainProductVideo'))
    await vi.advanceTimersByTimeAsync(4 * 2_000)
    expect(native.tasks.get('task-1')?.reads).toBe(5)
    expect(nodeSummary(native)[1]).toEqual(['amazon_a_plus', 'success', 1, 0, undefined])
    await vi.advanceTimersByTimeAsync(900 * 2_000)
    await done
    // 900 rounds and one last look.
    expect(native.tasks.get('task-2')?.reads).toBe(901)
    expect(nodeSummary(native)[2]).toEqual(['main_product_video', 'failed', 0, 1, '主图视频生成未成功，请到任务记录查看'])
  })
})

describe('rerunWorkflowNode', () => {
  const failedMain = (status: string) =>
    queuedRecord('rec-1', only('mainImage'), {
      status,
      productId: 'prod-1',
      nodesStateJson: JSON.stringify([
        { key: 'product_creation', enabled: true, status: 'success', generatedTotal: 1, failedTotal: 0 },
        { key: 'main_image', enabled: true, status: 'failed', generatedTotal: 0, failedTotal: 3, errorMessage: 'x' },
        { key: 'detail_image', enabled: false, status: 'skipped', generatedTotal: 0, failedTotal: 0 },
        { key: 'amazon_a_plus', enabled: true, status: 'success', generatedTotal: 1, failedTotal: 0 },
      ]),
    })

  it.each([
    ['no record', null, 'main_image', '未找到该工作流任务。'],
    ['queued', 'queued', 'main_image', '任务执行中，请稍后再试。'],
    ['running', 'running', 'main_image', '任务执行中，请稍后再试。'],
    ['no such node', 'completed_partial', 'selling_point_conversion', '未找到该节点。'],
    ['not enabled', 'completed_partial', 'detail_image', '该节点未启用，无法重新执行。'],
    ['not failed', 'completed_partial', 'amazon_a_plus', '仅失败节点可重新执行。'],
  ] as const)('refuses: %s', async (_name, status, nodeKey, text) => {
    const native = fakeNative()
    if (status) native.addRecord(failedMain(status))
    await expect(rerunWorkflowNode('rec-1', nodeKey, TOKEN, DEFINITIONS)).rejects.toThrow(text)
    expect(native.saved).toHaveLength(0)
  })

  it('refuses when another window moved the record first', async () => {
    const native = fakeNative()
    native.addRecord(failedMain('completed_partial'))
    const read = native.answers.get_workflow_automation_task
    native.script.overrides.get_workflow_automation_task = (payload) => {
      const row = read(payload)
      native.records.set('rec-1', { ...native.records.get('rec-1')!, status: 'running' })
      return row
    }
    await expect(rerunWorkflowNode('rec-1', 'main_image', TOKEN, DEFINITIONS)).rejects.toThrow('任务执行中，请稍后再试。')
    expect(native.saved).toHaveLength(0)
    expect(native.payloadsOf('update_workflow_automation_task')[0]).toMatchObject({ expectedStatus: 'completed_partial' })
  })

  it('runs the failed node alone and completes the record again', async () => {
    const native = fakeNative()
    native.addProduct({ id: 'prod-1', name: 'Mug', sellingPoints: 'a', baseImagePath: '/ws/1/b.png', productDirPath: '/ws/1' })
    native.addRecord(failedMain('completed_partial'))
    await rerunWorkflowNode('rec-1', 'main_image', TOKEN, DEFINITIONS)
    expect(native.saved[0]).toMatchObject({ status: 'running', errorMessage: null, executedNodes: 2, failedNodes: 0 })
    expect(native.records.get('rec-1')).toMatchObject({ status: 'completed_success', executedNodes: 3, failedNodes: 0 })
    expect(nodeSummary(native)[1]).toEqual(['main_image', 'success', 3, 0, undefined])
    expect(native.calls.some((c) => c.command === 'analyze_product_image')).toBe(false)
    expect(native.payloadsOf('create_task_group')).toHaveLength(1)
  })
})
