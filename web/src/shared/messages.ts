// Native failures and progress messages arrive as stable codes, message keys
// or Chinese sentences; these mappers turn them into texts of the interface
// language. A message that no rule knows is shown as it came.
import { textExists, translate } from './i18n'

type Params = Record<string, string>

interface Match {
  key: string
  params?: Params
}

const PREP = 'task.preparationMessages.'

function restAfter(text: string, prefix: string): string | undefined {
  return text.startsWith(prefix) ? text.slice(prefix.length).trim() : undefined
}

// Runtime bundle failures.
function mapBundleFailure(text: string): string | undefined {
  if (text === 'runtime_bundle_already_in_progress' || text === '本地引擎包正在下载或安装中，请稍候。') {
    return translate('runtime.bundleErrors.alreadyInProgress')
  }
  if (text === 'runtime_bundle_layout_invalid' || text.includes('安装包结构无效')) {
    return translate('runtime.bundleErrors.layoutInvalid')
  }
  const prefixed: [string, string, string][] = [
    ['runtime_bundle_download_failed:', 'runtime.bundleErrors.downloadFailed', 'error'],
    ['下载本地引擎包失败:', 'runtime.bundleErrors.downloadFailed', 'error'],
    ['runtime_bundle_write_failed:', 'runtime.bundleErrors.writeFailed', 'error'],
    ['写入本地引擎包失败:', 'runtime.bundleErrors.writeFailed', 'error'],
    ['runtime_bundle_download_http:', 'runtime.bundleErrors.downloadHttp', 'status'],
  ]
  for (const [prefix, key, param] of prefixed) {
    const rest = restAfter(text, prefix)
    if (rest !== undefined) return translate(key, { [param]: rest })
  }
  return undefined
}

const APP_STATE_CODES: [string, string | null, string][] = [
  ['app_state_runtime_download_url_missing', '未配置本地引擎下载地址，请在云端 RuntimeEnvConfig 表中配置（scopeType=global, scopeRef=runtime_bundle）。', 'system.appStateErrors.runtimeDownloadUrlMissing'],
  ['app_state_product_not_found', '未找到该商品。', 'system.appStateErrors.productNotFound'],
  ['app_state_asset_not_found', '未找到该素材。', 'system.appStateErrors.assetNotFound'],
  ['app_state_asset_file_missing', '素材文件不存在，无法分析。', 'system.appStateErrors.assetFileMissing'],
  ['app_state_workspace_not_configured', null, 'system.nativeErrors.workspaceNotConfigured'],
  ['app_state_workspace_path_empty', null, 'system.nativeErrors.workspacePathEmpty'],
  ['app_state_scene_name_empty', '场景名称不能为空', 'system.appStateErrors.sceneNameEmpty'],
  ['app_state_scene_image_invalid', '场景图路径无效或不是文件', 'system.appStateErrors.sceneImageInvalid'],
  ['app_state_scene_image_ext_unknown', '无法识别场景图扩展名', 'system.appStateErrors.sceneImageExtUnknown'],
  ['app_state_scene_name_invalid_chars', '场景名称不能仅含非法文件名字符', 'system.appStateErrors.sceneNameInvalidChars'],
  ['app_state_imported_scene_no_regenerate', '导入的场景不支持重新生成', 'system.appStateErrors.importedSceneNoRegenerate'],
  ['app_state_asset_file_outside_library', '素材文件不在素材库目录范围内，无法删除文件。', 'system.appStateErrors.assetFileOutsideLibrary'],
  ['app_state_product_dir_outside_library', '商品目录不在商品库范围内，无法删除文件夹。', 'system.appStateErrors.productDirOutsideLibrary'],
  ['app_state_cannot_delete_product_library_root', '不能删除整个商品库目录。', 'system.appStateErrors.cannotDeleteProductLibraryRoot'],
]

const APP_STATE_PREFIXES: [string, string][] = [
  ['app_state_create_workspace_library_failed:', 'system.appStateErrors.createWorkspaceLibraryFailed'],
  ['创建工作区库目录失败: ', 'system.appStateErrors.createWorkspaceLibraryFailed'],
  ['app_state_delete_model_image_failed:', 'system.appStateErrors.deleteModelImageFailed'],
  ['删除模特图片文件失败: ', 'system.appStateErrors.deleteModelImageFailed'],
  ['app_state_copy_scene_image_failed:', 'system.appStateErrors.copySceneImageFailed'],
  ['复制场景图失败: ', 'system.appStateErrors.copySceneImageFailed'],
  ['app_state_delete_scene_image_failed:', 'system.appStateErrors.deleteSceneImageFailed'],
  ['删除场景图片文件失败: ', 'system.appStateErrors.deleteSceneImageFailed'],
  ['app_state_cannot_create_workspace:', 'system.nativeErrors.cannotCreateWorkspace'],
  ['app_state_delete_asset_file_failed:', 'system.appStateErrors.deleteAssetFileFailed'],
  ['删除素材文件失败: ', 'system.appStateErrors.deleteAssetFileFailed'],
  ['app_state_delete_product_dir_failed:', 'system.appStateErrors.deleteProductDirFailed'],
  ['删除商品文件夹失败: ', 'system.appStateErrors.deleteProductDirFailed'],
]

const NODE_REPAIR_CODE = 'app_state_node_verify_and_repair_failed:'
const NODE_REPAIR_SEPARATOR = '；另外，本地节点修复也失败了: '

function mapAppStateSimple(text: string): string | undefined {
  for (const [code, sentence, key] of APP_STATE_CODES) {
    if (text === code || (sentence !== null && text === sentence)) return translate(key)
  }
  for (const [prefix, key] of APP_STATE_PREFIXES) {
    const rest = restAfter(text, prefix)
    if (rest !== undefined) return translate(key, { error: rest })
  }
  return undefined
}

// One part of the node verification composite: the application-state rules,
// else the workspace rule.
function mapRepairPart(part: string): string {
  const mapped = mapAppStateSimple(part.trim())
  if (mapped !== undefined && mapped !== part) return mapped
  return mapWorkspaceMessage(part)
}

// Failures of the application state (start-up, database, configuration).
function mapAppState(text: string): string | undefined {
  let verify: string | undefined
  let repair = ''
  const coded = restAfter(text, NODE_REPAIR_CODE)
  if (coded !== undefined) {
    const bar = coded.indexOf('|')
    verify = bar < 0 ? coded : coded.slice(0, bar)
    repair = bar < 0 ? '' : coded.slice(bar + 1)
  } else if (text.includes(NODE_REPAIR_SEPARATOR)) {
    const at = text.indexOf(NODE_REPAIR_SEPARATOR)
    verify = text.slice(0, at)
    repair = text.slice(at + NODE_REPAIR_SEPARATOR.length)
  }
  if (verify !== undefined) {
    return translate('system.appStateErrors.nodeVerifyAndRepairFailed', {
      verifyError: mapRepairPart(verify),
      repairError: repair === '' ? '' : mapRepairPart(repair),
    })
  }
  return mapAppStateSimple(text)
}

// Workspace folder failures: the last rules of mapNativeError, also used on their own by the workspace.
export function mapWorkspaceMessage(message: string): string {
  const text = message.trim()
  if (text === '请先在系统设置中配置工作目录。') return translate('system.nativeErrors.workspaceNotConfigured')
  if (text === '工作目录无效或不存在，请在系统设置中重新选择。') return translate('system.nativeErrors.workspaceInvalid')
  if (text === '工作目录路径不能为空') return translate('system.nativeErrors.workspacePathEmpty')
  const rest = restAfter(text, '无法创建工作目录:')
  if (rest !== undefined) return translate('system.nativeErrors.cannotCreateWorkspace', { error: rest })
  return message
}

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message.trim()
  if (typeof failure === 'string') return failure.trim()
  return ''
}

export function mapNativeError(failure: unknown, fallback: string): string {
  const text = failureText(failure)
  if (text === '') return fallback
  const bundle = mapBundleFailure(text)
  if (bundle !== undefined) return bundle
  const appState = mapAppState(text)
  if (appState !== undefined) return appState
  const preparation = mapPreparationMessage(text)
  if (preparation !== text) return preparation
  return mapWorkspaceMessage(text)
}

// ---- Preparation messages -----------------------------------------------------

const PLAIN_KEYS = [
  'started', 'failed', 'canceled', 'pluginInstalled', 'cloudNoLocalRuntime', 'localReady',
  'installingPythonPackages', 'installingModels', 'installingCustomNodes', 'waitingRestart', 'managerRestarting',
  'managerRepairDetail', 'cancelRequested', 'cancelRequestedShort', 'shuttingDownComfyuiForNodes',
  'shuttingDownComfyuiForPython', 'installingPythonBeforeNodes', 'checkingMissingResources', 'preparationCanceledLog',
  'onnxruntimeDefaultForRembg', 'reasonRuntimeNotReady', 'reasonWorkflowMissing', 'archiveFormatUnsupported',
  'queuedWaiting', 'validatingTorchStack', 'torchStackHealthy', 'repairingTorchStack', 'torchStackRepaired',
  'torchStackRepairStillUnhealthy', 'nodeRequirementsNoExtraDeps',
]

const KEYED_ONE_ARGUMENT: [string, string][] = [
  ['installingWorkflow', 'id'], ['workflowInstalled', 'id'], ['modelsInstalled', 'items'], ['nodesInstalled', 'items'],
  ['installingPythonPackage', 'package'], ['installingPythonOrdered', 'packages'],
  ['pythonPackagesInstalled', 'packages'], ['nodesRepaired', 'items'], ['repairingMissingNodes', 'items'],
  ['runtimeEnvApplied', 'keys'], ['preparationFailedLog', 'error'], ['nodeRequirementsSkipped', 'nodeId'],
  ['nodeRequirementsInstalling', 'path'], ['nodeRequirementsInstalled', 'nodeId'],
  ['installPythonForMissingClasses', 'packages'], ['runtimeBundledPythonSkip', 'packageId'],
  ['pythonInstalledButNotImportable', 'packageId'], ['pythonDepsFixed', 'packageId'],
  ['customNodeMissingSource', 'nodeId'], ['pythonImportFailedAfterPip', 'packageId'], ['reasonMissingNodes', 'items'],
  ['reasonMissingModels', 'items'], ['reasonMissingPython', 'items'], ['torchStackRepairFailed', 'error'],
  ['nodeRequirementsSkippedManaged', 'items'], ['installingPythonIntelWheel', 'package'],
]

const SENTENCE_KEYS: [string, string][] = [
  ['准备开始', 'started'], ['资源准备失败', 'failed'], ['资源准备已取消', 'canceled'], ['插件安装完成', 'pluginInstalled'],
  ['云端任务不依赖本地 Runtime 与本地资源安装。', 'cloudNoLocalRuntime'],
  ['本地任务已满足执行条件，可直接创建任务。', 'localReady'], ['正在安装 Python 依赖', 'installingPythonPackages'],
  ['正在安装模型资源', 'installingModels'], ['正在安装 ComfyUI 节点', 'installingCustomNodes'],
  ['资源安装完成，等待重启本地引擎', 'waitingRestart'], ['Manager 修复已触发，正在重启本地引擎', 'managerRestarting'],
  ['Manager 修复已触发，准备重启并重新校验节点', 'managerRepairDetail'],
  ['已请求取消，等待当前步骤结束', 'cancelRequested'], ['已请求取消', 'cancelRequestedShort'],
  ['开始检查并安装缺失资源', 'checkingMissingResources'], ['已取消资源准备', 'preparationCanceledLog'],
  ['云端产品包未声明 onnxruntime，将使用内置默认版本补齐 rembg 依赖', 'onnxruntimeDefaultForRembg'],
  ['本地 Runtime 未就绪', 'reasonRuntimeNotReady'], ['workflow 资源缺失', 'reasonWorkflowMissing'],
  ['已加入后台准备队列，等待开始', 'queuedWaiting'], ['正在校验 Runtime NumPy / PyTorch 兼容性…', 'validatingTorchStack'],
  ['Runtime NumPy / PyTorch 校验通过', 'torchStackHealthy'],
  ['检测到 NumPy 与 PyTorch 不兼容（常见于 NumPy 2.x 污染），正在修复为 Runtime 捆绑版本…', 'repairingTorchStack'],
  ['NumPy / PyTorch 已修复为 Runtime 捆绑版本', 'torchStackRepaired'],
  ['NumPy / PyTorch 修复后仍未通过校验。可手动运行 scripts/repair-local-runtime-env.sh 后重启应用。', 'torchStackRepairStillUnhealthy'],
  ['节点 requirements 过滤后无额外依赖，跳过 pip 安装', 'nodeRequirementsNoExtraDeps'],
]

// [prefix, key, parameter or null]
const SENTENCE_PREFIXES: [string, string, string | null][] = [
  ['正在安装 workflow：', 'installingWorkflow', 'id'],
  ['workflow 安装完成：', 'workflowInstalled', 'id'],
  ['模型安装完成：', 'modelsInstalled', 'items'],
  ['节点安装完成：', 'nodesInstalled', 'items'],
  ['当前任务尚未准备完成：', 'notReadyReasons', 'reasons'],
  ['正在安装 Python 依赖：', 'installingPythonPackage', 'package'],
  ['安装产品包 Python 依赖（按顺序）：', 'installingPythonOrdered', 'packages'],
  ['Python 依赖安装完成：', 'pythonPackagesInstalled', 'packages'],
  ['本地节点修复完成：', 'nodesRepaired', 'items'],
  ['正在完全关闭 ComfyUI，以便安装依赖与节点（避免文件占用）', 'shuttingDownComfyuiForNodes', null],
  ['正在完全关闭 ComfyUI，以便安装 Python 依赖（避免 Windows 下 .pyd 文件被占用）', 'shuttingDownComfyuiForPython', null],
  ['正在安装 Python 依赖（先于 ComfyUI 节点）', 'installingPythonBeforeNodes', null],
  ['检测到节点类缺失，正在本地重新安装节点与 Python 依赖：', 'repairingMissingNodes', 'items'],
  ['已应用任务包 runtime.env 到 ComfyUI 环境变量：', 'runtimeEnvApplied', 'keys'],
  ['失败：', 'preparationFailedLog', 'error'],
  ['节点 ', 'nodeRequirementsSkipped', 'nodeId'],
  ['检测到节点依赖文件，开始安装：', 'nodeRequirementsInstalling', 'path'],
  ['节点依赖安装完成：', 'nodeRequirementsInstalled', 'nodeId'],
  ['节点已通过 ComfyUI 校验：', 'nodeVerified', null],
  ['节点类缺失可能由 Python 依赖未装齐导致，先安装：', 'installPythonForMissingClasses', 'packages'],
  ['缺少节点: ', 'reasonMissingNodes', 'items'],
  ['缺少模型: ', 'reasonMissingModels', 'items'],
  ['缺少 Python 依赖: ', 'reasonMissingPython', 'items'],
  ['修复 NumPy / PyTorch 失败: ', 'torchStackRepairFailed', 'error'],
  ['节点 requirements 已跳过由 Runtime / 产品 manifest 管理的依赖：', 'nodeRequirementsSkippedManaged', 'items'],
  ['正在安装 Python 依赖（Intel 预编译）：', 'installingPythonIntelWheel', 'package'],
]

const NODE_SKIPPED_SUFFIX = ' 未声明 requirements.txt，跳过依赖安装'

function managerHint(hint: string): string {
  const trimmed = hint.trim()
  return trimmed === '' ? '' : translate(`${PREP}managerDiagnosisHint`, { hint: trimmed })
}

function sentencePrefixMatch(text: string): Match | undefined {
  for (const [prefix, key, param] of SENTENCE_PREFIXES) {
    if (!text.startsWith(prefix)) continue
    const rest = text.slice(prefix.length)
    if (key === 'nodeRequirementsSkipped') {
      if (!rest.endsWith(NODE_SKIPPED_SUFFIX)) continue
      const nodeId = rest.slice(0, rest.length - NODE_SKIPPED_SUFFIX.length)
      if (nodeId.trim() === '') continue
      return { key, params: { nodeId: nodeId.trim() } }
    }
    if (key === 'nodeVerified') {
      const arrow = rest.indexOf(' -> ')
      if (arrow <= 0) continue
      const nodeId = rest.slice(0, arrow).trim()
      const classes = rest.slice(arrow + 4).trim()
      if (nodeId === '' || classes === '') continue
      return { key, params: { nodeId, classes } }
    }
    if (param === null) return { key }
    const value = rest.trim()
    return { key, params: { [param]: key === 'preparationFailedLog' ? mapPreparationMessage(value) : value } }
  }
  return undefined
}

function sentencePatternMatch(text: string): Match | undefined {
  const between = (start: string, end: string): string | undefined => {
    if (!text.startsWith(start) || !text.endsWith(end) || text.length <= start.length + end.length) return undefined
    return text.slice(start.length, text.length - end.length)
  }
  const missingSource = between('custom node ', ' 缺少自动安装来源，请先手动安装到 runtime/comfyui/custom_nodes')
  if (missingSource) return { key: 'customNodeMissingSource', params: { nodeId: missingSource } }

  const load = /^custom node (.+?) 安装后仍未成功载入，缺少节点类: (.+?)。请查看 (.+?) 中该节点的 import 报错，并确认 Python 依赖（如 rembg）与模型路径 U2NET_HOME 已就绪。(.*)$/s.exec(text)
  if (load) {
    return {
      key: 'customNodeLoadFailed',
      params: { nodeId: load[1], classes: load[2], logPath: load[3], managerHint: managerHint(load[4]) },
    }
  }
  const importFailed = between('pip 安装后仍无法导入 ', '，请检查 ComfyUI 日志')
  if (importFailed) return { key: 'pythonImportFailedAfterPip', params: { packageId: importFailed } }
  if (text === '仅支持 .zip 或 .7z 压缩包') return { key: 'archiveFormatUnsupported' }
  const suffixes: [string, string][] = [
    [' 由运行时引擎提供（已安装），跳过 pip 覆盖', 'runtimeBundledPythonSkip'],
    [' 已安装但无法导入，先补齐 manifest 中前置依赖', 'pythonInstalledButNotImportable'],
    [' 依赖已补齐，可正常导入', 'pythonDepsFixed'],
  ]
  for (const [suffix, key] of suffixes) {
    if (text.endsWith(suffix) && text.length > suffix.length) {
      return { key, params: { packageId: text.slice(0, text.length - suffix.length) } }
    }
  }
  return undefined
}

function preparationMatch(text: string): Match {
  const reasons = restAfter(text, 'notReadyReasons:')
  if (reasons !== undefined) {
    const mapped = reasons
      .split('|')
      .map((reason) => mapPreparationMessage(reason).trim())
      .filter((reason) => reason !== '')
    return { key: 'notReadyReasons', params: { reasons: mapped.join(translate(`${PREP}reasonSeparator`)) } }
  }
  const verified = restAfter(text, 'nodeVerified:')
  if (verified !== undefined && verified.includes('|')) {
    const bar = verified.indexOf('|')
    return { key: 'nodeVerified', params: { nodeId: verified.slice(0, bar).trim(), classes: verified.slice(bar + 1).trim() } }
  }
  const loadFailed = restAfter(text, 'customNodeLoadFailed:')
  if (loadFailed !== undefined) {
    const [nodeId = '', classes = '', logPath = '', hint = ''] = loadFailed.split('|')
    return {
      key: 'customNodeLoadFailed',
      params: { nodeId: nodeId.trim(), classes: classes.trim(), logPath: logPath.trim(), managerHint: managerHint(hint) },
    }
  }
  if (PLAIN_KEYS.includes(text)) return { key: text }
  for (const [key, param] of KEYED_ONE_ARGUMENT) {
    const rest = restAfter(text, `${key}:`)
    if (rest !== undefined) {
      return { key, params: { [param]: key === 'preparationFailedLog' ? mapPreparationMessage(rest) : rest } }
    }
  }
  const sentence = SENTENCE_KEYS.find(([form]) => form === text)
  if (sentence) return { key: sentence[1] }
  return sentencePrefixMatch(text) ?? sentencePatternMatch(text) ?? { key: text }
}

export function mapPreparationMessage(message: string): string {
  const text = message.trim()
  if (text === '') return message
  const match = preparationMatch(text)
  const key = PREP + match.key
  return textExists(key) ? translate(key, match.params) : message
}

// ---- Runtime bundle progress ----------------------------------------------------

const BUNDLE_SENTENCES: [string, string][] = [
  ['正在连接下载服务器…', 'connecting'],
  ['正在解压本地引擎包…', 'extracting'],
  ['正在安装本地引擎…', 'installing'],
  ['本地引擎已安装完成', 'completed'],
  ['本地引擎安装失败', 'install_failed'],
]

export function mapBundleProgress(message: string, percent?: number): string {
  const text = message.trim()
  const key = text.startsWith('正在下载本地引擎包…')
    ? 'downloading'
    : (BUNDLE_SENTENCES.find(([form]) => form === text)?.[1] ?? text)
  if (key === 'downloading' && typeof percent === 'number' && percent > 0) {
    return translate('runtime.bundleProgress.downloadingPercent', { percent: String(Math.round(percent)) })
  }
  const full = `runtime.bundleProgress.${key}`
  return key !== '' && textExists(full) ? translate(full) : message
}

export type { Params }
