import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import '../shared/i18n'
import { Rejection, recordingBridge, type RecordedCall } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import type { RuntimeStatus } from '../shared/commands/types'
import { RuntimeEngineMenu } from './RuntimeEngineMenu'

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const SETUP = { needsPrompt: false, platform: 'linux-x86_64', ffmpegReady: true, downloadInProgress: false }
const count = (calls: RecordedCall[], command: string) => calls.filter((call) => call.command === command).length

function menu(status: RuntimeStatus | null, retrying = false) {
  const onRetry = vi.fn()
  const onStatusChange = vi.fn()
  render(<RuntimeEngineMenu status={status} retrying={retrying} onRetry={onRetry} onStatusChange={onStatusChange} />)
  return { onRetry, onStatusChange }
}

describe('the engine menu', () => {
  it.each([
    ['ready', { state: 'ready' }, false, 'Local AI engine', '', false],
    ['failed', { state: 'failed' }, false, 'Local error', 'Local error', false],
    ['preparing', { state: 'preparing' }, false, 'Preparing', 'Preparing', true],
    ['unknown', null, false, 'Loading…', '', false],
    ['retrying', { state: 'failed' }, true, 'Local error', 'Local error', true],
  ] as const)('%s: one button with its name, text and enabled state', (_name, status, retrying, name, text, disabled) => {
    recordingBridge()
    const { onRetry } = menu(status as RuntimeStatus | null, retrying)
    const button = screen.getByRole('button', { name })
    expect(button.textContent?.replace('Local AI engine', '')).toBe(text)
    expect((button as HTMLButtonElement).disabled).toBe(disabled)
    fireEvent.click(button)
    expect(onRetry).toHaveBeenCalledTimes(disabled ? 0 : 1)
  })

  it('offers no install without a download address, and says why', async () => {
    const calls = recordingBridge({ get_runtime_setup_state: { ...SETUP, downloadUrl: null } })
    menu({ state: 'skipped' })
    fireEvent.click(screen.getByRole('button', { name: 'Local engine' }))
    const panel = await screen.findByRole('dialog', { name: 'Local AI engine' })
    expect(panel.textContent).toContain('Local engine not installed. Cloud tasks are unaffected.')
    await waitFor(() => expect(count(calls, 'get_runtime_setup_state')).toBe(1))
    const install = screen.getByRole('button', { name: 'Download and install local engine' })
    expect((install as HTMLButtonElement).disabled).toBe(true)
  })

  it('installs with progress every 800 ms, then starts the engine', async () => {
    vi.useFakeTimers()
    const progress = [
      { phase: 'downloading', percent: 40, message: '正在下载本地引擎包…', error: null },
      { phase: 'extracting', percent: 100, message: '正在解压本地引擎包…', error: null },
      { phase: 'completed', percent: 100, message: '本地引擎已安装完成', error: null },
    ]
    let downloading = false
    const calls = recordingBridge({
      get_runtime_setup_state: () => ({ ...SETUP, downloadInProgress: downloading, downloadUrl: 'http://127.0.0.1:1/b.zip' }),
      start_runtime_bundle_download: () => {
        downloading = true
        return null
      },
      get_runtime_bundle_download_progress: () => progress.shift() ?? { phase: 'completed', percent: 100, message: '', error: null },
      retry_runtime_start: { state: 'preparing' },
    })
    const { onStatusChange } = menu({ state: 'skipped' })
    fireEvent.click(screen.getByRole('button', { name: 'Local engine' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    fireEvent.click(screen.getByRole('button', { name: 'Download and install local engine' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(count(calls, 'start_runtime_bundle_download')).toBe(1)
    expect(screen.getByRole('status').textContent).toBe('Downloading local engine package… 40%')
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('40')
    expect(screen.getByRole('button', { name: 'Processing…' })).toBeTruthy()

    await act(() => vi.advanceTimersByTimeAsync(800))
    expect(screen.getByRole('status').textContent).toBe('Extracting local engine package…')
    downloading = false
    await act(() => vi.advanceTimersByTimeAsync(800))
    expect(onStatusChange).toHaveBeenCalledWith({ state: 'preparing' })
    const polls = count(calls, 'get_runtime_bundle_download_progress')
    await act(() => vi.advanceTimersByTimeAsync(8_000))
    expect(count(calls, 'get_runtime_bundle_download_progress')).toBe(polls)
  })

  it('shows a failed install on the panel and lets the merchant try again', async () => {
    vi.useFakeTimers()
    const calls = recordingBridge({
      get_runtime_setup_state: { ...SETUP, downloadUrl: 'http://127.0.0.1:1/b.zip' },
      start_runtime_bundle_download: null,
      get_runtime_bundle_download_progress: {
        phase: 'failed',
        percent: 0,
        message: '本地引擎安装失败',
        error: '下载本地引擎包失败: HTTP 404',
      },
    })
    menu({ state: 'skipped' })
    fireEvent.click(screen.getByRole('button', { name: 'Local engine' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    fireEvent.click(screen.getByRole('button', { name: 'Download and install local engine' }))
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(screen.getByRole('alert').textContent).toBe('Failed to download local engine package: HTTP 404')
    expect(screen.queryByRole('progressbar')).toBeNull()
    const again = screen.getByRole('button', { name: 'Download and install local engine' }) as HTMLButtonElement
    expect(again.disabled).toBe(false)
    expect(count(calls, 'retry_runtime_start')).toBe(0)
  })

  it('falls back to the mapped fallback when the start itself fails', async () => {
    recordingBridge({
      get_runtime_setup_state: { ...SETUP, downloadUrl: 'http://127.0.0.1:1/b.zip' },
      start_runtime_bundle_download: new Rejection(''),
      get_runtime_bundle_download_progress: { phase: 'idle', percent: 0, message: '', error: null },
    })
    menu({ state: 'skipped' })
    fireEvent.click(screen.getByRole('button', { name: 'Local engine' }))
    const install = await screen.findByRole('button', { name: 'Download and install local engine' })
    await waitFor(() => expect((install as HTMLButtonElement).disabled).toBe(false))
    fireEvent.click(install)
    expect((await screen.findByRole('alert')).textContent).toBe('Local engine installation failed')
  })
})
