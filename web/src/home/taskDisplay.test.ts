import { describe, expect, it } from 'vitest'
import '../shared/i18n'
import type { Task } from '../shared/commands/types'
import {
  assetUrlToPath,
  cleanWindowsPath,
  fileNameOf,
  formatByteSize,
  formatTaskTime,
  groupSummaryText,
  isCloudSyncable,
  isImagePath,
  looksLikePath,
  taskInputDisplay,
  taskInputPath,
  taskOutputCount,
  taskOutputPath,
  taskPointsShown,
  taskProgressPercent,
} from './taskDisplay'

const task = (fields: Partial<Task>): Task => ({ id: 't', productType: 'cloud.x', status: 'success', ...fields })
const served = `${window.location.origin}/asset/`

// One table for every display helper: [helper, argument, expected].
type Case = [string, (value: never) => unknown, unknown, unknown]
const cases: Case[] = [
  // progress
  ['progress 0.456', taskProgressPercent, task({ progress: 0.456 }), 46],
  ['progress absent', taskProgressPercent, task({}), 0],
  // group summary
  ['summary of a plain task', groupSummaryText, task({ childTotal: 3 }), ''],
  [
    'summary with failures',
    groupSummaryText,
    task({ taskRole: 'group_root', childTotal: 3, childSuccess: 2, childFailed: 1 }),
    '3 item(s) total · 2 succeeded · 1 failed',
  ],
  ['summary without successes', groupSummaryText, task({ taskRole: 'group_root', childTotal: 2 }), '2 item(s) total · 0 succeeded'],
  ['summary without a total', groupSummaryText, task({ taskRole: 'group_root', childTotal: 0 }), 'Multi-file batch'],
  // Windows paths
  ['long path prefix', cleanWindowsPath, ' \\\\?\\C:\\out\\a.png ', 'C:\\out\\a.png'],
  ['long UNC prefix', cleanWindowsPath, '\\\\?\\UNC\\server\\share\\a.png', '\\\\server\\share\\a.png'],
  ['plain path', cleanWindowsPath, '/home/u/a.png', '/home/u/a.png'],
  // asset addresses, both hosts
  ['window asset address', assetUrlToPath, 'asset://localhost/%2Fhome%2Fu%2Fa%20b.png', '/home/u/a b.png'],
  ['serve asset address', assetUrlToPath, `${served}%2Fhome%2Fu%2F%E4%BA%A7%E5%93%81.png`, '/home/u/产品.png'],
  ['versioned asset address', assetUrlToPath, `${served}%2Fa.png?v=17`, '/a.png'],
  ['broken encoding', assetUrlToPath, 'asset://localhost/%E0%A4%A', undefined],
  ['empty asset path', assetUrlToPath, 'asset://localhost/', undefined],
  ['web address', assetUrlToPath, 'https://cdn.example/a.png', undefined],
  ['another origin', assetUrlToPath, 'http://10.0.0.1:1/asset/%2Fa.png', undefined],
  // output path
  ['primaryPath first', taskOutputPath, task({ output: { primaryPath: ' \\\\?\\D:\\a.png', savedPaths: ['/b.png'] } }), 'D:\\a.png'],
  ['first non-blank saved path', taskOutputPath, task({ output: { primaryPath: ' ', savedPaths: ['', '/b.png'] } }), '/b.png'],
  ['primary asset address', taskOutputPath, task({ output: { primaryAsset: { url: 'asset://localhost/%2Fc.png' } } }), '/c.png'],
  ['undecodable primary asset', taskOutputPath, task({ output: { primaryAsset: { url: 'asset://localhost/%E0' } } }), undefined],
  [
    'first local asset',
    taskOutputPath,
    task({ output: { assets: [{ url: 'https://x/a.png' }, { url: ' ' }, { url: `${served}%2Fd.png` }] } }),
    '/d.png',
  ],
  ['only web assets', taskOutputPath, task({ output: { assets: [{ url: 'http://x/a.png' }] } }), undefined],
  ['no output', taskOutputPath, task({ output: null }), undefined],
  // output count
  ['assetCount', taskOutputCount, task({ output: { assetCount: 4, assets: [1] } }), 4],
  ['assets length', taskOutputCount, task({ output: { assets: [1, 2] } }), 2],
  ['nothing to count', taskOutputCount, task({ output: {} }), 0],
  // path-likeness
  ['slash', looksLikePath, 'a/b', true],
  ['backslash', looksLikePath, 'a\\b', true],
  ['drive letter', looksLikePath, 'C:file.png', true],
  ['plain word', looksLikePath, 'file.png', false],
  ['blank', looksLikePath, '  ', false],
  // input path
  [
    'product_image before image',
    taskInputPath,
    task({ input: { image: '/i.png', product_image: ' /p.png ' } }),
    '/p.png',
  ],
  ['list value', taskInputPath, task({ input: { source_image: ['/s.png', '/t.png'] } }), '/s.png'],
  [
    'colour replace ignores product_image',
    taskInputPath,
    task({ productType: 'cloud.batch_color_replace', input: { product_image: '/p.png', source_image: '/s.png' } }),
    '/s.png',
  ],
  ['model_display as JSON text', taskInputPath, task({ input: { model_display: '{"sourceImage":"/m.png"}' } }), '/m.png'],
  ['model_display as object', taskInputPath, task({ input: { model_display: { sourceImage: '/m2.png' } } }), '/m2.png'],
  ['filePath', taskInputPath, task({ input: { product_image: 'name only' }, filePath: '/f.png' }), '/f.png'],
  ['nothing path-like', taskInputPath, task({ input: { text: 'hello' } }), undefined],
  // input display
  ['display cleans the path', taskInputDisplay, task({ input: { image: '\\\\?\\C:\\a.png' } }), 'C:\\a.png'],
  ['display falls back to the text', taskInputDisplay, task({ input: { text: 'a prompt' } }), 'a prompt'],
  ['display of nothing', taskInputDisplay, task({ input: {} }), '-'],
  // points
  ['local task', taskPointsShown, task({ executorType: 'local', pointsSpent: 5 }), 0],
  ['not debited', taskPointsShown, task({ executorType: 'cloud', pointsSpent: 5, input: { __cloudPointsDebited: false } }), 0],
  ['debited', taskPointsShown, task({ executorType: 'cloud', pointsSpent: 5 }), 5],
  ['no points recorded', taskPointsShown, task({ executorType: 'cloud' }), 0],
  // cloud synchronisation
  [
    'running fal task',
    isCloudSyncable,
    task({ executorType: 'cloud', status: 'running', output: { cloudTaskId: 'c1', provider: ' FAL ' } }),
    true,
  ],
  [
    'partial dmxapi task',
    isCloudSyncable,
    task({ executorType: 'cloud', status: 'partial_success', output: { cloudTaskId: 'c1', provider: 'dmxapi' } }),
    true,
  ],
  [
    'mock provider',
    isCloudSyncable,
    task({ executorType: 'cloud', status: 'running', output: { cloudTaskId: 'c1', provider: 'mock' } }),
    false,
  ],
  [
    'blank cloud id',
    isCloudSyncable,
    task({ executorType: 'cloud', status: 'queued', output: { cloudTaskId: ' ', provider: 'fal' } }),
    false,
  ],
  [
    'finished task',
    isCloudSyncable,
    task({ executorType: 'cloud', status: 'success', output: { cloudTaskId: 'c1', provider: 'fal' } }),
    false,
  ],
  ['local task never', isCloudSyncable, task({ executorType: 'local', status: 'running', output: { cloudTaskId: 'c', provider: 'fal' } }), false],
  // files
  ['file name with backslashes', fileNameOf, 'C:\\out\\a.png', 'a.png'],
  ['file name of a folder', fileNameOf, '/home/u/dir//', 'dir'],
  ['upper-case image', isImagePath, '/a/B.JPEG', true],
  ['svg image', isImagePath, 'x.svg', true],
  ['video is not an image', isImagePath, 'x.mp4', false],
  ['no size', formatByteSize, undefined, '0 B'],
  ['negative size', formatByteSize, -5, '0 B'],
  ['bytes', formatByteSize, 1023, '1023 B'],
  ['kilobytes', formatByteSize, 1536, '1.5 KB'],
  ['megabytes', formatByteSize, 5 * 1024 * 1024, '5.0 MB'],
  ['gigabytes stay gigabytes', formatByteSize, 3 * 1024 ** 4, '3072.0 GB'],
]

describe('task display helpers', () => {
  it.each(cases)('%s', (_name, helper, argument, expected) => {
    expect(helper(argument as never)).toEqual(expected)
  })

  it('writes task times in the zh-CN convention', () => {
    const at = new Date(2026, 0, 5, 9, 7).getTime()
    expect(formatTaskTime(at)).toBe(new Intl.DateTimeFormat('zh-CN', { dateStyle: 'short', timeStyle: 'short' }).format(at))
    expect(formatTaskTime(at)).toMatch(/^2026\/1\/5 09:07$/)
  })
})
