import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { setBridgeForTesting, type CommandArgs } from '../shared/commands/bridge'
import { Rejection, recordingBridge } from '../shared/commands/testBridge'
import { RuntimeSetupScreen, troubleshootingKey, type SetupState } from './RuntimeSetupScreen'

const LINUX: SetupState = {
  needsPrompt: true,
  platform: 'linux-x86_64',
  ffmpegReady: false,
  downloadInProgress: false,
  downloadUrl: 'http://127.0.0.1:9/runtime.zip',
}
const WINDOWS: SetupState = { ...LINUX, platform: 'windows-x86_64', ffmpegSetupMessage: 'waiting' }

const advance = (milliseconds: number) => act(() => vi.advanceTimersByTimeAsync(milliseconds))
// Both read "Processing…" while busy: found by their place, download first.
const downloadButton = () => screen.getAllByRole('button')[0]
const skipButton = () => screen.getAllByRole('button')[1]

// Answers that change as the test goes: each command reads its list in turn
// and keeps its last answer.
function sequence(answers: Record<string, unknown[]>) {
  const handlers: Record<string, (args: CommandArgs) => unknown> = {}
  for (const [command, list] of Object.entries(answers)) {
    handlers[command] = () => {
      const next = list.length > 1 ? list.shift() : list[0]
      if (next instanceof Rejection) return Promise.reject(next.text)
      return next
    }
  }
  return recordingBridge(handlers)
}

function show(state: SetupState) {
  const onComplete = vi.fn()
  render(<RuntimeSetupScreen state={state} onComplete={onComplete} />)
  return onComplete
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

describe('RuntimeSetupScreen on linux-x86_64', () => {
  it('skips the decoder step, so both buttons are usable at once', async () => {
    const calls = sequence({ set_runtime_setup_skipped: [null] })
    const onComplete = show(LINUX)
    await advance(0)
    expect(screen.getByText('Platform: linux-x86_64')).toBeTruthy()
    expect(downloadButton().textContent).toBe('Download and install local engine')
    expect(skipButton().textContent).toBe('Skip — cloud features only')
    expect(downloadButton()).toHaveProperty('disabled', false)
    expect(skipButton()).toHaveProperty('disabled', false)
    fireEvent.click(skipButton())
    await advance(0)
    expect(calls).toEqual([{ command: 'set_runtime_setup_skipped', args: { skipped: true } }])
    expect(onComplete).toHaveBeenCalledTimes(1)
  })

  it('downloads with progress every 800 ms, then restarts the engine and finishes', async () => {
    const calls = sequence({
      start_runtime_bundle_download: [null],
      get_runtime_setup_state: [{ ...LINUX, downloadInProgress: true }, { ...LINUX, downloadInProgress: false }],
      get_runtime_bundle_download_progress: [
        { phase: 'downloading', percent: 40, message: '正在下载本地引擎包…', error: null },
        { phase: 'extracting', percent: 100, message: '正在解压本地引擎包…', error: null },
        { phase: 'completed', percent: 100, message: '本地引擎已安装完成', error: null },
      ],
      retry_runtime_start: [{ state: 'preparing' }],
    })
    const onComplete = show(LINUX)
    fireEvent.click(downloadButton())
    await advance(0)
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40')
    expect(downloadButton().textContent).toBe('Processing…')
    expect(skipButton()).toHaveProperty('disabled', true)
    await advance(800)
    expect(screen.getByRole('status').textContent).toContain('Extracting')
    await advance(800)
    expect(onComplete).toHaveBeenCalledTimes(1)
    const commands = calls.map((call) => call.command)
    expect(commands.filter((command) => command === 'get_runtime_bundle_download_progress')).toHaveLength(3)
    expect(commands.filter((command) => command === 'retry_runtime_start')).toHaveLength(1)
    expect(commands.at(-1)).toBe('retry_runtime_start')
    await advance(5_000)
    expect(calls.map((call) => call.command).filter((c) => c === 'get_runtime_bundle_download_progress')).toHaveLength(3)
  })

  it('a download that completes before the first poll finishes right after the start command', async () => {
    const calls = sequence({
      start_runtime_bundle_download: [null],
      get_runtime_setup_state: [{ ...LINUX, downloadInProgress: false }],
      get_runtime_bundle_download_progress: [{ phase: 'completed', percent: 100, message: '', error: null }],
      retry_runtime_start: [new Rejection('still starting')],
    })
    const onComplete = show(LINUX)
    fireEvent.click(downloadButton())
    await advance(0)
    expect(onComplete).toHaveBeenCalledTimes(1)
    expect(calls.map((call) => call.command)).toEqual([
      'start_runtime_bundle_download',
      'get_runtime_setup_state',
      'get_runtime_bundle_download_progress',
      'retry_runtime_start',
    ])
  })

  it.each([
    ['runtime_bundle_download_http:404', 'Failed to download local engine package: HTTP 404'],
    ['runtime_bundle_layout_invalid', 'Invalid package layout. The archive must contain envs/ and comfyui/ directories.'],
    ['', 'Local engine installation failed'],
  ])('a failed download (%s) shows its mapped error with the Linux help line and frees the buttons', async (error, text) => {
    sequence({
      start_runtime_bundle_download: [null],
      get_runtime_setup_state: [{ ...LINUX, downloadInProgress: true }, LINUX],
      get_runtime_bundle_download_progress: [{ phase: 'failed', percent: 0, message: '', error }],
    })
    const onComplete = show(LINUX)
    fireEvent.click(downloadButton())
    await advance(0)
    const alert = screen.getByRole('alert')
    expect(alert.firstElementChild?.textContent).toBe(text)
    expect(alert.textContent).toContain('.local/data/logs/')
    expect(alert.textContent).toContain('comfyui.stderr.log')
    expect(downloadButton()).toHaveProperty('disabled', false)
    expect(onComplete).not.toHaveBeenCalled()
  })

  it('a failing start command shows its text, with the fallback for an empty one', async () => {
    sequence({ start_runtime_bundle_download: [new Rejection('')] })
    show(LINUX)
    fireEvent.click(downloadButton())
    await advance(0)
    expect(screen.getByRole('alert').textContent).toContain('Local engine installation failed')
    expect(downloadButton()).toHaveProperty('disabled', false)
  })

  it('without a download address the button is disabled, the platform line says so, and skipping works', async () => {
    sequence({ set_runtime_setup_skipped: [null] })
    const onComplete = show({ ...LINUX, downloadUrl: '' })
    expect(screen.getByText('Platform: linux-x86_64 · Download URL not configured')).toBeTruthy()
    expect(downloadButton()).toHaveProperty('disabled', true)
    fireEvent.click(skipButton())
    await advance(0)
    expect(onComplete).toHaveBeenCalledTimes(1)
  })

  it('a failing skip shows the mapped text', async () => {
    sequence({ set_runtime_setup_skipped: [new Rejection('disk full')] })
    const onComplete = show(LINUX)
    fireEvent.click(skipButton())
    await advance(0)
    expect(screen.getByRole('alert').textContent).toContain('disk full')
    expect(onComplete).not.toHaveBeenCalled()
  })
})

describe('RuntimeSetupScreen on windows-x86_64', () => {
  it('installs the video decoder first, polling every 400 ms, and frees the buttons when ready', async () => {
    const calls = sequence({
      start_ffmpeg_windows_bundle_install: [null],
      get_ffmpeg_windows_setup_progress: [
        { phase: 'extracting', message: '', error: null },
        { phase: 'completed', message: 'done', error: null },
      ],
      get_runtime_setup_state: [{ ...WINDOWS, ffmpegReady: true }],
    })
    show(WINDOWS)
    expect(screen.getByRole('status').textContent).toBe('waiting')
    expect(downloadButton()).toHaveProperty('disabled', true)
    await advance(0)
    expect(screen.getByRole('status').textContent).toBe('Installing video decoder…')
    await advance(400)
    expect(downloadButton()).toHaveProperty('disabled', false)
    expect(skipButton()).toHaveProperty('disabled', false)
    expect(calls.map((call) => call.command)).toEqual([
      'start_ffmpeg_windows_bundle_install',
      'get_ffmpeg_windows_setup_progress',
      'get_ffmpeg_windows_setup_progress',
      'get_runtime_setup_state',
    ])
    await advance(4_000)
    expect(calls).toHaveLength(4)
  })

  it('a failed decoder installation shows its error with the Windows help line and stays busy', async () => {
    const calls = sequence({
      start_ffmpeg_windows_bundle_install: [null],
      get_ffmpeg_windows_setup_progress: [{ phase: 'failed', message: 'x', error: '' }],
    })
    show(WINDOWS)
    await advance(0)
    const alert = screen.getByRole('alert')
    expect(alert.textContent).toContain('Video decoder installation failed')
    expect(alert.textContent).toContain('Check logs under the app install directory or contact support.')
    expect(downloadButton()).toHaveProperty('disabled', true)
    expect(skipButton()).toHaveProperty('disabled', true)
    await advance(4_000)
    expect(calls).toHaveLength(2)
  })

  it('leaving the screen stops the decoder poll', async () => {
    const calls = sequence({
      start_ffmpeg_windows_bundle_install: [null],
      get_ffmpeg_windows_setup_progress: [{ phase: 'extracting', message: '', error: null }],
    })
    show(WINDOWS)
    await advance(1_200)
    const before = calls.length
    cleanup()
    await advance(4_000)
    expect(calls).toHaveLength(before)
  })
})

describe('the help line', () => {
  it.each([
    ['linux-x86_64', 'system.runtimeSetup.troubleshootingLinux'],
    ['Windows-aarch64', 'system.runtimeSetup.troubleshootingWindows'],
    ['macos-aarch64', 'system.runtimeSetup.troubleshootingMac'],
    ['', 'system.runtimeSetup.troubleshootingMac'],
  ])('%s reads %s', (platform, key) => expect(troubleshootingKey(platform)).toBe(key))
})
