import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../../shared/commands/testBridge'
import '../../../shared/i18n'
import { toasts } from '../../../testing/toasts'
import { VideoSourceField, useVideoSource, videoDisplayName, videoFormatWarning, videoLimits, type VideoSourceFieldProps } from './VideoSourceField'

vi.mock('sonner', () => import('../../../testing/toasts').then((module) => module.toastDouble))

const MiB = 1024 * 1024
let calls: RecordedCall[] = []
const payloads = (command: string) => calls.filter((call) => call.command === command).map((call) => call.args.payload ?? call.args.options)

// Only files under 50 MiB named .mp4 or .mov pass, as the native check would say for these fixtures.
const sizes: Record<string, number> = { '/v/clip.mp4': 3 * MiB, '/v/big.mp4': 60 * MiB, '/v/clip.mkv': MiB }
function nativeSide(answers: Record<string, unknown> = {}) {
  calls = recordingBridge({
    validate_task_files: (args: CommandArgs) => {
      const { paths, fileExt, maxFileSize } = args.payload as { paths: string[]; fileExt: string[]; maxFileSize: number }
      return paths
        .filter((path) => fileExt.includes(path.split('.').pop() ?? '') && (sizes[path] ?? 0) <= maxFileSize)
        .map((path) => ({ path, name: path.split('/').pop(), size: sizes[path] }))
    },
    ...answers,
  })
}

beforeEach(() => {
  toasts.calls = []
  nativeSide()
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

function Field(props: Partial<VideoSourceFieldProps> & { initial?: string; changes?: string[] }) {
  const [value, setValue] = useState(props.initial ?? '')
  return (
    <VideoSourceField
      accessToken={null}
      productId="p1"
      productDirPath="/lib/Mug"
      {...props}
      value={value}
      onChange={(next) => {
        props.changes?.push(next)
        setValue(next)
      }}
    />
  )
}

describe('the limits and names', () => {
  it('reads the caller’s limits, else mp4 and mov up to 50 MiB', () => {
    const cases: [Parameters<typeof videoLimits>[0], ReturnType<typeof videoLimits>][] = [
      [undefined, { allowedExtensions: ['mp4', 'mov'], maxBytes: 50 * MiB }],
      [{ allowedExtensions: [], maxBytes: 0 }, { allowedExtensions: ['mp4', 'mov'], maxBytes: 50 * MiB }],
      [{ allowedExtensions: ['.MP4', 'webm', ' mp4 '], maxBytes: 20 * MiB }, { allowedExtensions: ['mp4', 'webm'], maxBytes: 20 * MiB }],
      [{ maxBytes: Number.NaN }, { allowedExtensions: ['mp4', 'mov'], maxBytes: 50 * MiB }],
    ]
    for (const [given, expected] of cases) expect(videoLimits(given)).toEqual(expected)
    expect(videoFormatWarning(videoLimits())).toBe('Choose mp4、mov format, max 50MB.')
    expect(videoFormatWarning(videoLimits({ allowedExtensions: ['mp4'], maxBytes: 100.4 * MiB }))).toBe('Choose mp4 format, max 100MB.')
  })

  it('names a local file by its file name and a remote one by its last path part', () => {
    const cases: [string, string][] = [
      ['', 'No video selected'],
      ['/lib/Mug/clip.mp4', 'clip.mp4'],
      ['C:\\lib\\Mug\\take 2.mov', 'take 2.mov'],
      ['https://cdn.example.com/v/abc123?sig=1', 'abc123 (remote)'],
      ['https://cdn.example.com/v/my%20clip.mp4?sig=1', 'my clip.mp4'],
      ['https://cdn.example.com/', 'Remote video (remote)'],
    ]
    for (const [value, name] of cases) expect(videoDisplayName(value), value).toBe(name)
  })
})

describe('choosing a video without a token', () => {
  const choose = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Select video file' }))
    await waitFor(() => expect(payloads('validate_task_files').length + payloads('plugin:dialog|open').length).toBeGreaterThan(0))
  }

  it('takes a file that passes the limits from the file dialog', async () => {
    nativeSide({ 'plugin:dialog|open': '/v/clip.mp4' })
    const changes: string[] = []
    render(<Field changes={changes} />)
    expect(screen.getByText('MP4/MOV only, max 50MB, 480P–720P, 2–15 seconds.')).toBeTruthy()
    await choose()
    await waitFor(() => expect(changes).toEqual(['/v/clip.mp4']))
    expect(payloads('plugin:dialog|open')).toEqual([{ multiple: false, filters: [{ name: 'Video', extensions: ['mp4', 'mov'] }] }])
    expect(payloads('validate_task_files')).toEqual([{ paths: ['/v/clip.mp4'], fileExt: ['mp4', 'mov'], maxFileSize: 50 * MiB }])
    expect(screen.getByText('clip.mp4')).toBeTruthy()
  })

  it('refuses a file over the size or of another format with the limits in the warning', async () => {
    for (const path of ['/v/big.mp4', '/v/clip.mkv']) {
      nativeSide({ 'plugin:dialog|open': path })
      toasts.calls = []
      const changes: string[] = []
      render(<Field changes={changes} />)
      await choose()
      await waitFor(() => expect(toasts.calls).toEqual([['warning', 'Choose mp4、mov format, max 50MB.']]))
      expect(changes).toEqual([])
      expect(screen.getByText('No video selected')).toBeTruthy()
      cleanup()
    }
  })

  it('holds a caller’s own limits, and shows no default limits line for them', async () => {
    nativeSide({ 'plugin:dialog|open': '/v/clip.mp4' })
    render(<Field constraints={{ allowedExtensions: ['mov'], maxBytes: 10 * MiB }} />)
    expect(screen.queryByText('MP4/MOV only, max 50MB, 480P–720P, 2–15 seconds.')).toBeNull()
    await choose()
    await waitFor(() => expect(toasts.calls).toEqual([['warning', 'Choose mov format, max 10MB.']]))
    expect(payloads('validate_task_files')).toEqual([{ paths: ['/v/clip.mp4'], fileExt: ['mov'], maxFileSize: 10 * MiB }])
  })

  it('reports a failing dialog with its text, else the fallback, and a cancel with nothing', async () => {
    const cases: [unknown, [string, string][]][] = [
      [new Rejection('打开文件对话框失败'), [['error', '打开文件对话框失败']]],
      [new Rejection(''), [['error', 'Failed to select video']]],
      [null, []],
    ]
    for (const [answer, expected] of cases) {
      nativeSide({ 'plugin:dialog|open': answer })
      toasts.calls = []
      render(<Field />)
      fireEvent.click(screen.getByRole('button', { name: 'Select video file' }))
      await waitFor(() => expect(payloads('plugin:dialog|open')).toHaveLength(1))
      // The button is usable again once the pick has ended.
      await waitFor(() => expect((screen.getByRole('button', { name: 'Select video file' }) as HTMLButtonElement).disabled).toBe(false))
      expect(toasts.calls).toEqual(expected)
      expect(payloads('validate_task_files')).toEqual([])
      cleanup()
    }
  })
})

describe('with a token and with a chosen video', () => {
  it('offers the media source menu, whose local pick is held to the video limits', async () => {
    nativeSide({ 'plugin:dialog|open': ['/v/clip.mkv'] })
    render(<Field accessToken="tok" />)
    fireEvent.click(screen.getByRole('button', { name: 'Select video file' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from local files' }))
    await waitFor(() => expect(payloads('validate_task_files')).toEqual([{ paths: ['/v/clip.mkv'], fileExt: ['mp4', 'mov'], maxFileSize: 50 * MiB }]))
    expect(payloads('plugin:dialog|open')).toEqual([{ multiple: false, filters: [{ name: 'Files', extensions: ['mp4', 'mov'] }] }])
  })

  it('shows the chosen video with its versioned address, and Clear empties it', () => {
    const changes: string[] = []
    render(<Field initial="/lib/Mug/clip.mp4" previewVersion={7} changes={changes} />)
    const player = document.querySelector('video') as HTMLVideoElement
    expect(player.getAttribute('src')).toBe(`http://127.0.0.1:9/asset/${encodeURIComponent('/lib/Mug/clip.mp4')}?v=7`)
    expect(player.muted).toBe(true)
    expect(screen.getByText('clip.mp4')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }))
    expect(changes).toEqual([''])
    expect(document.querySelector('video')).toBeNull()
    expect(screen.getByRole('button', { name: 'Select video file' })).toBeTruthy()
  })

  it('plays a remote video from its own address', () => {
    render(<Field initial="https://cdn.example.com/v/abc123" />)
    expect(document.querySelector('video')?.getAttribute('src')).toBe('https://cdn.example.com/v/abc123')
    expect(screen.getByText('abc123 (remote)')).toBeTruthy()
  })
})

describe('useVideoSource', () => {
  it('starts every opening and product from the video the dialog was opened with', () => {
    type Props = { open: boolean; product: string; initial: string | null }
    const initialProps: Props = { open: true, product: 'p1', initial: ' /v/clip.mp4 ' }
    const { result, rerender } = renderHook((props: Props) => useVideoSource(props.open, props.product, props.initial), { initialProps })
    expect(result.current[0]).toBe('/v/clip.mp4')
    act(() => result.current[1]('/v/other.mp4'))
    expect(result.current[0]).toBe('/v/other.mp4')
    rerender({ open: true, product: 'p2', initial: ' /v/clip.mp4 ' })
    expect(result.current[0]).toBe('/v/clip.mp4')
    act(() => result.current[1]('/v/other.mp4'))
    rerender({ open: false, product: 'p2', initial: null })
    rerender({ open: true, product: 'p2', initial: null })
    expect(result.current[0]).toBe('')
  })
})
