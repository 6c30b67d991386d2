import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { recordingBridge, Rejection } from './testBridge'
import { setBridgeForTesting } from './bridge'
import { listTasksPage, createTask, validateTaskFiles, TASK_MENU_IMAGE_EXTENSIONS, effectiveMaxFileSize, isImagePath } from './tasks'
import { getWorkspaceDirectory, setAppLocale, setWorkspaceDirectory } from './settings'
import { syncProductsFromCloud, getProductPreparationStatus } from './products'
import { planMainImageTypes, generateVideoProductReplaceStoryboardScript, generateViralVideoReplicaStoryboardPrompt, generateMainProductVideoScript, generateProductSetPrompts } from './analysis'
import { countWorkflowAutomationQueuedRunningTasks, listWorkflowAutomationTasks } from './automation'
import { assetDateFolder } from './library'
import { mergeImageFilesVertical, saveTextFile } from './files'
import { openDialog, appVersion } from './shell'
import { setRuntimeSetupSkipped, isWindowsPlatform } from './runtime'
import {
  openExternalLink,
  recognizeText,
  setReferenceImages,
  setExtraProductImages,
  setFirstFrame,
  setReferenceMedia,
  setSourceVideo,
  squarePadInput,
  temporaryFolderOf,
  videoSourceForTask,
} from './composite'
import { setActiveLanguage } from '../i18n/languages'
import '../i18n'

beforeEach(() => setActiveLanguage('en'))
afterEach(() => {
  setBridgeForTesting(undefined)
  delete window.__VANTRO_SHELL__
  vi.restoreAllMocks()
})

describe('wrappers send the argument shapes the native side decodes', () => {
  it('pages tasks by offset and leaves out the filters that are not set', async () => {
    const calls = recordingBridge({ list_tasks_page: { tasks: [], total: 0 } })
    await listTasksPage({ page: 3, pageSize: 20, status: 'all', fileQuery: '   ' })
    await listTasksPage({
      page: 1,
      pageSize: 10,
      status: 'failed',
      fromDay: new Date(2025, 2, 1, 15, 30),
      toDay: new Date(2025, 2, 2, 1, 0),
      fileQuery: '  shoe ',
    })
    expect(calls[0]).toEqual({ command: 'list_tasks_page', args: { payload: { offset: 40, limit: 20 } } })
    expect(calls[1].args.payload).toEqual({
      offset: 0,
      limit: 10,
      statusFilter: 'failed',
      createdFromMs: new Date(2025, 2, 1, 0, 0, 0, 0).getTime(),
      createdToMs: new Date(2025, 2, 2, 23, 59, 59, 999).getTime(),
      fileQuery: 'shoe',
    })
  })

  it('fills plain-value keys, defaults and language names', async () => {
    const calls = recordingBridge({ set_workspace_directory: '/w' })
    setActiveLanguage('ja-JP')
    await setAppLocale()
    await setWorkspaceDirectory('/w')
    await setRuntimeSetupSkipped()
    await syncProductsFromCloud()
    await getProductPreparationStatus('p1')
    await createTask('local_type', { a: 1 }, null)
    await validateTaskFiles(['/a.png'], TASK_MENU_IMAGE_EXTENSIONS)
    await appVersion()
    await openDialog({ directory: true, title: 'Pick' })
    expect(calls).toEqual([
      { command: 'set_app_locale', args: { locale: 'ja-JP' } },
      { command: 'set_workspace_directory', args: { path: '/w' } },
      { command: 'set_runtime_setup_skipped', args: { skipped: true } },
      { command: 'sync_products_from_cloud', args: { payload: { locale: 'ja-JP' } } },
      { command: 'get_product_preparation_status', args: { payload: { productType: 'p1', lightweight: false } } },
      { command: 'create_task', args: { payload: { productType: 'local_type', input: { a: 1 }, accessToken: null } } },
      {
        command: 'validate_task_files',
        args: { payload: { paths: ['/a.png'], fileExt: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg'] } },
      },
      { command: 'plugin:app|version', args: {} },
      { command: 'plugin:dialog|open', args: { options: { directory: true, title: 'Pick' } } },
    ])
  })

  it('clamps plan counts and fixes the storyboard durations', async () => {
    const calls = recordingBridge({})
    const plan = { accessToken: 't', platform: 'p', productName: 'n', sellingPoints: 's', productImagePath: '/i', candidates: [] }
    for (const planCount of [0, 73.9, undefined, Number.NaN, 7.8]) await planMainImageTypes({ ...plan, planCount })
    expect(calls.map((c) => (c.args.payload as { planCount?: number }).planCount)).toEqual([1, 50, undefined, undefined, 7])
    expect((calls[0].args.payload as { promptLanguage: string }).promptLanguage).toBe('English')

    calls.length = 0
    for (const seconds of [1.5, 20, 7.5, undefined]) {
      await generateVideoProductReplaceStoryboardScript('t', '/v.mp4', seconds, ' bottle ')
    }
    expect(calls.map((c) => (c.args.payload as { durationSeconds: number }).durationSeconds)).toEqual([5, 15, 7.5, 5])
    expect((calls[0].args.payload as { replaceSubjectName: string }).replaceSubjectName).toBe('bottle')
    await expect(generateVideoProductReplaceStoryboardScript('t', '/v.mp4', 5, '  ')).rejects.toBe('请填写被替换商品主体名称。')
    expect(calls).toHaveLength(4)

    calls.length = 0
    for (const seconds of [3.6, 3.4, 20, 9.2]) {
      await generateViralVideoReplicaStoryboardPrompt({
        accessToken: 't', referenceVideoPath: '/v', baseImagePath: '/b', extraProductImagePaths: [], durationSeconds: seconds,
      })
    }
    expect(calls.map((c) => (c.args.payload as { durationSeconds: number }).durationSeconds)).toEqual([4, 5, 15, 9])
    expect(calls[0].args.payload).toMatchObject({ characterImagePath: null, productName: '', sellingPoints: '' })
  })

  it('fills empty lists and clears a blank first frame', async () => {
    const calls = recordingBridge({})
    setActiveLanguage('zh-CN')
    await generateProductSetPrompts({
      accessToken: 't', platform: 'p', productName: 'n', sellingPoints: 's', productImagePath: '/i',
      mainImageTypes: ['a'], detailImageTypes: [],
    })
    await generateMainProductVideoScript({
      accessToken: 't', baseImagePath: '/b', firstFrameImagePath: '   ', extraProductImagePaths: [], compositionModules: [],
      durationSeconds: 10, generationLanguage: 'en', narrationEnabled: true, subtitlesEnabled: false, productName: 'n', sellingPoints: 's',
    })
    expect(calls[0].args.payload).toMatchObject({ extraProductImagePaths: [], referenceImagePaths: [], promptLanguage: '简体中文' })
    expect(calls[1].args.payload).toMatchObject({ firstFrameImagePath: null })
  })

  it('normalises what some commands answer', async () => {
    for (const [answer, expected] of [[null, null], [42, null], ['   ', null], ['  /work/space ', '/work/space']] as const) {
      recordingBridge({ get_workspace_directory: answer })
      expect(await getWorkspaceDirectory()).toBe(expected)
    }
    for (const [answer, expected] of [[-2, 0], ['3', 0], [2.7, 2], [Number.POSITIVE_INFINITY, 0], [5, 5]] as const) {
      recordingBridge({ count_workflow_automation_queued_running_tasks: answer })
      expect(await countWorkflowAutomationQueuedRunningTasks()).toBe(expected)
    }
    recordingBridge({ list_workflow_automation_tasks: [{ id: 'a', productName: null }, { id: 'b', productName: 'x', productBaseImagePath: '/p' }] })
    const rows = await listWorkflowAutomationTasks()
    expect(rows.map((r) => [r.productName, r.productBaseImagePath])).toEqual([['', ''], ['x', '/p']])
    recordingBridge({ merge_image_files_vertical: '' })
    expect(await mergeImageFilesVertical(['/a', '/b'], '/out.png', 800)).toBe('/out.png')
  })

  it('passes a rejection on as the native text itself', async () => {
    recordingBridge({ get_task: new Rejection('app_state_product_not_found') })
    const { getTask } = await import('./tasks')
    await expect(getTask('x')).rejects.toBe('app_state_product_not_found')
  })

  it('writes texts as their UTF-8 bytes and dates assets in Shanghai time', async () => {
    const calls = recordingBridge({})
    await saveTextFile('/t.txt', 'é中')
    expect(calls[0].args.payload).toEqual({ filePath: '/t.txt', bytes: [0xc3, 0xa9, 0xe4, 0xb8, 0xad] })
    expect(assetDateFolder(new Date(Date.UTC(2025, 0, 31, 17, 0)))).toBe('20250201')
    expect(assetDateFolder(new Date(Date.UTC(2025, 0, 31, 15, 59)))).toBe('20250131')
  })

  it('reads task file rules and the platform', () => {
    expect(effectiveMaxFileSize(0)).toBe(10485760)
    expect(effectiveMaxFileSize('5')).toBe(10485760)
    expect(effectiveMaxFileSize(100)).toBe(100)
    expect(isImagePath('/a/B.PNG')).toBe(true)
    expect(isImagePath('/a/b.tiff')).toBe(false)
    expect(isWindowsPlatform({ platform: 'Windows-x86_64' })).toBe(true)
    expect(isWindowsPlatform({ platform: 'linux-x86_64' })).toBe(false)
  })
})

describe('composite wrappers', () => {
  it('recognises text locally, then in the cloud, then fails with both texts', async () => {
    recordingBridge({ run_workspace_ppocr: new Rejection('工作目录路径不能为空'), run_workspace_ppocr_cloud: { texts: ['a'], regions: [] } })
    await expect(recognizeText('/i.png', { accessToken: '  ' })).rejects.toBe('工作目录路径不能为空')
    expect(await recognizeText('/i.png', { accessToken: 'tok' })).toEqual({ texts: ['a'], regions: [] })
    const calls = recordingBridge({ run_workspace_ppocr: new Rejection('工作目录路径不能为空'), run_workspace_ppocr_cloud: new Rejection('HTTP 500') })
    await expect(recognizeText('/i.png', { accessToken: ' tok ' })).rejects.toThrow(
      'Local OCR failed (Workspace path cannot be empty); cloud OCR failed (HTTP 500)',
    )
    expect(calls[1]).toEqual({ command: 'run_workspace_ppocr_cloud', args: { payload: { imagePath: '/i.png', accessToken: 'tok' } } })
  })

  it('opens links through the shell inside the window and in a new context outside it', async () => {
    const calls = recordingBridge({})
    const open = vi.spyOn(window, 'open').mockReturnValue({ opener: {} } as unknown as Window)
    await openExternalLink('  https://example.com/a ')
    expect(open).toHaveBeenCalledWith('https://example.com/a', '_blank')
    expect(calls).toHaveLength(0)
    open.mockReturnValue(null)
    await expect(openExternalLink('https://example.com')).rejects.toThrow('Could not open the browser. Open the sign-in link manually.')
    await expect(openExternalLink('   ')).rejects.toThrow('URL cannot be empty.')

    window.__VANTRO_SHELL__ = { host: 'window', bridge: 'ipc://localhost/', assets: 'asset://localhost/' }
    open.mockClear()
    await openExternalLink('https://example.com/b')
    expect(open).not.toHaveBeenCalled()
    expect(calls).toEqual([{ command: 'open_external_url', args: { payload: { url: 'https://example.com/b' } } }])
  })

  it('downloads a remote video source under a name from its address', async () => {
    const calls = recordingBridge({ download_inspiration_media: '/cache/v.mp4' })
    expect(await videoSourceForTask(' /local/v.mov ')).toBe('/local/v.mov')
    await expect(videoSourceForTask('  ')).rejects.toBe('请选择视频。')
    expect(await videoSourceForTask('https://cdn.example.com/media/clip')).toBe('/cache/v.mp4')
    await videoSourceForTask('https://cdn.example.com/media/clip.webm?x=1')
    await videoSourceForTask('https://cdn.example.com/')
    expect(calls.map((c) => (c.args.payload as { suggestedName: string }).suggestedName)).toEqual(['clip.mp4', 'clip.webm', 'remote.mp4'])
  })

  it('builds task inputs from local paths and remote addresses', () => {
    const input: Record<string, unknown> = {}
    setReferenceImages(input, '/main.png', ['/b.png', '/c.png', '/main.png', 'https://x/1', 'https://x/2', 'https://x/3'])
    expect(input).toEqual({
      reference_images: ['/main.png', '/b.png', '/c.png'],
      reference_image: '/main.png',
      reference_image_urls: ['https://x/1', 'https://x/2'],
    })
    setReferenceImages(input, '', ['https://x/9'])
    expect(input).toEqual({ reference_image_urls: ['https://x/9'] })

    const media: Record<string, unknown> = { reference_video: '/old.mp4' }
    setReferenceMedia(media, 'video', ' https://v/1 ')
    setReferenceMedia(media, 'image', '/r.png')
    setReferenceMedia(media, 'image', '  ')
    expect(media).toEqual({ reference_video_url: 'https://v/1', reference_image: '/r.png' })

    const frame: Record<string, unknown> = { first_frame_image_url: 'https://f' }
    setFirstFrame(frame, '/f.png')
    expect(frame).toEqual({ first_frame_image: '/f.png' })
    setFirstFrame(frame, '')
    expect(frame).toEqual({})

    const video: Record<string, unknown> = {}
    setSourceVideo(video, 'HTTPS://v/2')
    expect(video).toEqual({ video_url: 'HTTPS://v/2' })

    const extra: Record<string, unknown> = { extra_product_image_urls: ['old'] }
    setExtraProductImages(extra, ['/1.png', ' ', 'https://e/2', '/3.png', '/4.png'])
    expect(extra).toEqual({ extra_product_images: ['/1.png', '/3.png'], extra_product_image_urls: ['https://e/2'] })
  })

  it('converts the square padding and names the temporary folder', () => {
    expect(squarePadInput({ originalWidth: 3, originalHeight: 2, padX: 0, padY: 1, squareSize: 3, applied: true })).toEqual({
      original_width: 3, original_height: 2, pad_x: 0, pad_y: 1, square_size: 3, applied: true,
    })
    expect(temporaryFolderOf(' /work/out// ')).toBe('/work/out/.tmp')
    expect(temporaryFolderOf('C:\\work\\out\\')).toBe('C:\\work\\out\\.tmp')
  })
})
