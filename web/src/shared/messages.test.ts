// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { i18n } from './i18n'
import { mapBundleProgress, mapNativeError, mapPreparationMessage, mapWorkspaceMessage } from './messages'

beforeEach(async () => {
  await i18n.changeLanguage('en')
})

describe('native error mapper', () => {
  it('maps codes, prefixes and sentences to texts of the interface language', () => {
    const cases: [unknown, string][] = [
      ['', 'fallback'],
      [new Error('   '), 'fallback'],
      [42, 'fallback'],
      ['runtime_bundle_download_http:404', 'Failed to download local engine package: HTTP 404'],
      ['runtime_bundle_download_failed: timed out', 'Failed to download local engine package: timed out'],
      ['下载本地引擎包失败: 断开', 'Failed to download local engine package: 断开'],
      ['zip 安装包结构无效，缺少 envs', 'Invalid package layout. The archive must contain envs/ and comfyui/ directories.'],
      ['runtime_bundle_already_in_progress', 'Local engine package is already downloading or installing. Please wait.'],
      ['app_state_product_not_found', 'Product not found.'],
      ['未找到该商品。', 'Product not found.'],
      [new Error(' app_state_workspace_not_configured '), 'Configure a workspace folder in Settings first.'],
      ['app_state_cannot_create_workspace: denied', 'Could not create workspace folder: denied'],
      ['删除素材文件失败: busy', 'Could not delete asset file: busy'],
      [
        'app_state_node_verify_and_repair_failed:app_state_product_not_found|工作目录路径不能为空',
        'Product not found.; local node repair also failed: Workspace path cannot be empty',
      ],
      ['app_state_node_verify_and_repair_failed:boom', 'boom; local node repair also failed: '],
      ['verify broke；另外，本地节点修复也失败了: repair broke', 'verify broke; local node repair also failed: repair broke'],
      ['installingWorkflow:wf-1', 'Installing workflow: wf-1'],
      ['工作目录无效或不存在，请在系统设置中重新选择。', 'Workspace folder is invalid or missing. Choose it again in Settings.'],
      ['无法创建工作目录: no space', 'Could not create workspace folder: no space'],
      ['ComfyUI 服务当前不可访问', 'ComfyUI 服务当前不可访问'],
    ]
    for (const [failure, expected] of cases) expect(mapNativeError(failure, 'fallback'), String(failure)).toBe(expected)
  })

  it('follows the interface language', async () => {
    await i18n.changeLanguage('fr')
    expect(mapNativeError('app_state_product_not_found', 'x')).not.toBe('Product not found.')
    expect(mapNativeError('app_state_product_not_found', 'x')).toBe(i18n.t('system.appStateErrors.productNotFound'))
  })
})

describe('preparation message mapper', () => {
  it('maps keys, keyed arguments, sentence forms and patterns', () => {
    const cases: [string, string][] = [
      ['  ', '  '],
      ['started', 'Starting setup'],
      ['准备开始', 'Starting setup'],
      [
        'notReadyReasons:reasonRuntimeNotReady|reasonMissingNodes:a, b|',
        'Task is not ready yet: Local runtime is not ready; Missing nodes: a, b',
      ],
      ['preparationFailedLog:preparationCanceledLog', 'Failed: Resource setup canceled'],
      ['失败：已取消资源准备', 'Failed: Resource setup canceled'],
      ['nodeVerified:node-x|ClassA, ClassB', 'Node verified by ComfyUI: node-x -> ClassA, ClassB'],
      ['nodeVerified:node-x', 'nodeVerified:node-x'],
      ['节点 my-node 未声明 requirements.txt，跳过依赖安装', 'Node my-node has no requirements.txt; skipping dependency install'],
      [
        '节点 requirements 已跳过由 Runtime / 产品 manifest 管理的依赖：torch, numpy',
        'Skipped Runtime / product manifest managed deps in node requirements: torch, numpy',
      ],
      ['节点已通过 ComfyUI 校验：n1 -> A', 'Node verified by ComfyUI: n1 -> A'],
      ['正在安装 workflow：wf', 'Installing workflow: wf'],
      ['当前任务尚未准备完成：缺少模型', 'Task is not ready yet: 缺少模型'],
      [
        'customNodeLoadFailed:n|C1|/logs/x.log|manager=bad',
        'Custom node n failed to load after install. Missing classes: C1. Check import errors in /logs/x.log and ensure Python deps (e.g. rembg) and U2NET_HOME are ready. Manager diagnosis=manager=bad',
      ],
      [
        'customNodeLoadFailed:n|C1',
        'Custom node n failed to load after install. Missing classes: C1. Check import errors in  and ensure Python deps (e.g. rembg) and U2NET_HOME are ready.',
      ],
      ['custom node abc 缺少自动安装来源，请先手动安装到 runtime/comfyui/custom_nodes', 'Custom node abc has no auto-install source. Install manually under runtime/comfyui/custom_nodes'],
      ['pip 安装后仍无法导入 rembg，请检查 ComfyUI 日志', 'Still cannot import rembg after pip install. Check ComfyUI logs'],
      ['onnxruntime 依赖已补齐，可正常导入', 'onnxruntime dependencies fixed; import works'],
      ['仅支持 .zip 或 .7z 压缩包', 'Only .zip or .7z archives are supported'],
      ['something else entirely', 'something else entirely'],
    ]
    for (const [message, expected] of cases) expect(mapPreparationMessage(message), message).toBe(expected)
  })
})

describe('bundle progress and workspace texts', () => {
  it('maps progress keys and sentences with the percent', () => {
    expect(mapBundleProgress('downloading', 42.6)).toBe('Downloading local engine package… 43%')
    expect(mapBundleProgress('downloading', 0)).toBe('Downloading local engine package…')
    expect(mapBundleProgress('downloading')).toBe('Downloading local engine package…')
    expect(mapBundleProgress('正在下载本地引擎包… 12MB', 10)).toBe('Downloading local engine package… 10%')
    expect(mapBundleProgress('正在连接下载服务器…')).toBe('Connecting to download server…')
    expect(mapBundleProgress('completed')).toBe('Local engine installed')
    expect(mapBundleProgress('unheard of')).toBe('unheard of')
    expect(mapWorkspaceMessage(' 工作目录路径不能为空 ')).toBe('Workspace path cannot be empty')
    expect(mapWorkspaceMessage('other')).toBe('other')
  })
})
