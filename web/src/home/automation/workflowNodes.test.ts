import { describe, expect, it } from 'vitest'
import '../../shared/i18n'
import type { LibraryProduct } from '../../shared/commands/types'
import {
  initialWorkflowNodes,
  normalizeWorkflowNodes,
  shortenWorkflowError,
  workflowNodeCounts,
  workflowOverallStatus,
  workflowRecordDisplayName,
  type WorkflowNodeState,
  type WorkflowProductLookup,
} from './workflowNodes'

const node = (key: WorkflowNodeState['key'], status: WorkflowNodeState['status'], enabled = true): WorkflowNodeState => ({
  key,
  enabled,
  status,
  generatedTotal: 0,
  failedTotal: 0,
})

describe('normalizeWorkflowNodes', () => {
  const created = { key: 'product_creation', enabled: true, status: 'success', generatedTotal: 1, failedTotal: 0 }
  const cases: [string, string | null, string, unknown[]][] = [
    ['unparsable text, no product', 'not json', '', [{ ...created, status: 'pending', generatedTotal: 0 }]],
    ['an object instead of a list, with a product', '{}', 'prod-1', [created]],
    ['null text, blank product id', null, '   ', [{ ...created, status: 'pending', generatedTotal: 0 }]],
    [
      'unknown keys dropped, fixed order, a repeat ignored, product creation forced on',
      JSON.stringify([
        { key: 'spoken_commerce_video', enabled: false, status: 'skipped', generatedTotal: 0, failedTotal: 0 },
        { key: 'mystery', enabled: true, status: 'failed' },
        { key: 'main_image', enabled: true, status: 'failed', generatedTotal: 0, failedTotal: 3, errorMessage: 'x' },
        { key: 'main_image', enabled: true, status: 'success', generatedTotal: 9, failedTotal: 0 },
        { key: 'product_creation', enabled: false, status: 'failed', generatedTotal: 0, failedTotal: 1, errorMessage: 'e' },
        'not a node',
      ]),
      'prod-1',
      [
        { key: 'product_creation', enabled: true, status: 'failed', generatedTotal: 0, failedTotal: 1, errorMessage: 'e' },
        { key: 'main_image', enabled: true, status: 'failed', generatedTotal: 0, failedTotal: 3, errorMessage: 'x' },
        { key: 'spoken_commerce_video', enabled: false, status: 'skipped', generatedTotal: 0, failedTotal: 0 },
      ],
    ],
    [
      'bad fields of a known node read as their defaults',
      JSON.stringify([{ key: 'detail_image', enabled: 'yes', status: 'done', generatedTotal: -2, failedTotal: 'many' }]),
      '',
      [
        { key: 'product_creation', enabled: true, status: 'pending', generatedTotal: 0, failedTotal: 0 },
        { key: 'detail_image', enabled: false, status: 'pending', generatedTotal: 0, failedTotal: 0 },
      ],
    ],
  ]
  it.each(cases)('%s', (_name, text, productId, expected) => {
    expect(normalizeWorkflowNodes(text, productId)).toEqual(expected)
  })
})

describe('overall status and counts', () => {
  const cases: [string, WorkflowNodeState[], string, number, number][] = [
    ['no enabled node', [node('main_image', 'skipped', false)], 'completed_success', 0, 0],
    ['all succeeded, disabled failure ignored', [node('product_creation', 'success'), node('main_image', 'failed', false)], 'completed_success', 1, 0],
    ['all failed', [node('product_creation', 'failed'), node('main_image', 'failed')], 'completed_failed', 2, 2],
    // A failed product creation with other nodes that never ran.
    ['creation failed, others pending', [node('product_creation', 'failed'), node('main_image', 'pending')], 'completed_partial', 1, 1],
    ['creation failed, all others off', [node('product_creation', 'failed'), node('main_image', 'skipped', false)], 'completed_failed', 1, 1],
    ['mixed', [node('product_creation', 'success'), node('main_image', 'failed'), node('detail_image', 'running')], 'completed_partial', 2, 1],
  ]
  it.each(cases)('%s', (_name, nodes, status, executed, failed) => {
    expect(workflowOverallStatus(nodes)).toBe(status)
    expect(workflowNodeCounts(nodes)).toEqual({ executedNodes: executed, failedNodes: failed })
  })
})

describe('initialWorkflowNodes', () => {
  it('turns on exactly the nodes with a section', () => {
    const config = { mainImage: { enabled: true }, amazonAPlus: { enabled: true }, detailImage: 'broken' }
    expect(initialWorkflowNodes(config).map((n) => [n.key, n.enabled, n.status])).toEqual([
      ['product_creation', true, 'pending'],
      ['main_image', true, 'pending'],
      ['detail_image', false, 'skipped'],
      ['selling_point_conversion', false, 'skipped'],
      ['amazon_a_plus', true, 'pending'],
      ['main_product_video', false, 'skipped'],
      ['spoken_commerce_video', false, 'skipped'],
    ])
    expect(initialWorkflowNodes({}).every((n) => n.generatedTotal === 0 && n.failedTotal === 0)).toBe(true)
  })
})

describe('shortenWorkflowError', () => {
  const emoji = '😀' // two UTF-16 units, one code point
  const cases: [string, string | null | undefined, string][] = [
    ['white space runs become one blank', '  a \n\t b  ', 'a b'],
    ['empty', '   ', '未知错误'],
    ['missing', undefined, '未知错误'],
    ['exactly 2000 kept whole', 'x'.repeat(2000), 'x'.repeat(2000)],
    ['5000 characters cut to 2000', 'y'.repeat(5000), `${'y'.repeat(2000)}…`],
    ['a pair at the cut is kept whole', `${'z'.repeat(1999)}${emoji}${emoji}`, `${'z'.repeat(1999)}${emoji}…`],
    ['2000 pairs are not cut at all', emoji.repeat(2000), emoji.repeat(2000)],
  ]
  it.each(cases)('%s', (_name, text, expected) => {
    expect(shortenWorkflowError(text)).toBe(expected)
  })
})

describe('workflowRecordDisplayName', () => {
  const product = (name: string) => ({ id: 'p', name, sellingPoints: '', baseImagePath: '', productDirPath: '' }) as LibraryProduct
  const lookup: WorkflowProductLookup = new Map<string, LibraryProduct | null>([
    ['p-found', product('  Loaded name ')],
    ['p-blank', product('  ')],
    ['p-gone', null],
  ])
  const cases: [string, { productName: string; productId: string; sourceImagePath: string }, string][] = [
    ['own name first', { productName: ' Mug ', productId: 'p-found', sourceImagePath: '/a/b.png' }, 'Mug'],
    ['the loaded product', { productName: '', productId: 'p-found', sourceImagePath: '/a/b.png' }, 'Loaded name'],
    ['still loading', { productName: '', productId: 'p-loading', sourceImagePath: '/a/b.png' }, 'Loading product…'],
    ['deleted', { productName: '', productId: 'p-gone', sourceImagePath: '/a/b.png' }, 'Product record deleted'],
    ['no product yet', { productName: '', productId: '', sourceImagePath: 'C:\\shots\\cup.jpg' }, 'Pending import · cup.jpg'],
    ['nothing at all', { productName: '', productId: '', sourceImagePath: '' }, 'Pending import · —'],
    ['found but nameless', { productName: '', productId: 'p-blank', sourceImagePath: '/x/y.png' }, 'Pending import · y.png'],
  ]
  it.each(cases)('%s', (_name, record, expected) => {
    expect(workflowRecordDisplayName(record, lookup)).toBe(expected)
  })
})
