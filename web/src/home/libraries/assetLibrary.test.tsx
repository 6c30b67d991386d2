import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { Rejection, recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { AssetLibraryItem } from '../../shared/commands/types'
import '../../shared/i18n'
import { AssetLibraryView, type AssetLibraryViewProps } from './AssetLibraryView'
import { forgetPostersForTesting } from './assetPoster'
import { toasts } from '../../testing/toasts'

vi.mock('sonner', () => import('../../testing/toasts').then((module) => module.toastDouble))

vi.setConfig({ testTimeout: 30_000 })
// What the select's list needs of the DOM and jsdom lacks.
Element.prototype.scrollIntoView ??= () => undefined
Element.prototype.hasPointerCapture ??= () => false
Element.prototype.releasePointerCapture ??= () => undefined

beforeEach(() => {
  toasts.calls = []
  window.localStorage.clear()
  forgetPostersForTesting()
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
  setBridgeForTesting(undefined)
})

const asset = (id: string, extra: Partial<AssetLibraryItem> = {}): AssetLibraryItem => ({
  id,
  name: `Asset ${id}`,
  mediaType: 'image',
  filePath: `/ws/Assets/20261215/${id}.png`,
  promptStatus: 'success',
  reusePrompt: 'a bright beach scene',
  promptError: null,
  createdAt: 1,
  updatedAt: 100,
  ...extra,
})

const payloads = (calls: RecordedCall[], command: string) =>
  calls.filter((entry) => entry.command === command).map((entry) => entry.args.payload as Record<string, unknown>)
const count = (calls: RecordedCall[], command: string) => calls.filter((entry) => entry.command === command).length

function props(extra: Partial<AssetLibraryViewProps> = {}): AssetLibraryViewProps {
  return {
    accessToken: 'token-1',
    session: { accessToken: 'token-1', pointsBalance: 100 },
    imageSameStyleDefinition: undefined,
    videoSameStyleDefinition: undefined,
    pointsRules: [],
    onTaskCreated: vi.fn(),
    ...extra,
  }
}

function assets(list: () => AssetLibraryItem[], more: Record<string, unknown> = {}) {
  return recordingBridge({
    list_asset_library_items: () => list(),
    list_asset_library_tags: [],
    list_asset_library_tag_assignments: [],
    ...more,
  })
}

async function shown(extra: Partial<AssetLibraryViewProps> = {}) {
  const view = render(<AssetLibraryView {...props(extra)} />)
  await screen.findByRole('navigation', { name: 'Asset pages' })
  return view
}

describe('the asset library', () => {
  it('shows the analysis state on each card and offers "Same style" only when a prompt is there', async () => {
    assets(() => [
      asset('a1', { promptStatus: 'pending', reusePrompt: null }),
      asset('a2', { promptStatus: 'generating', reusePrompt: null }),
      asset('a3', { promptStatus: 'failed', reusePrompt: '', promptError: 'app_state_asset_not_found' }),
      asset('a4', { promptStatus: 'failed', reusePrompt: 'kept from before', promptError: 'timeout' }),
      asset('a5'),
    ])
    await shown()
    const card = (id: string) => screen.getByRole('button', { name: `Preview image: Asset ${id}` }).parentElement as HTMLElement
    const sameStyle = (id: string) => within(card(id)).getByRole('button', { name: 'Same style' })
    expect(within(card('a1')).getByText('Waiting for analysis')).toBeTruthy()
    expect(within(card('a2')).getByText('Generating prompt…')).toBeTruthy()
    expect(within(card('a3')).getByText(/^Prompt failed：/).textContent).not.toContain('app_state_')
    for (const id of ['a1', 'a2', 'a3']) expect(sameStyle(id).getAttribute('aria-disabled')).toBe('true')
    expect(sameStyle('a1').getAttribute('aria-describedby')).toBeTruthy()
    expect(document.getElementById(sameStyle('a1').getAttribute('aria-describedby') ?? '')?.textContent).toBe(
      'Please wait for the prompt to finish',
    )
    expect(document.getElementById(sameStyle('a3').getAttribute('aria-describedby') ?? '')?.textContent).toBe(
      'app_state_asset_not_found',
    )
    // A failed analysis with a prompt kept from before can still be used.
    expect(sameStyle('a4').getAttribute('aria-disabled')).toBe('false')
    expect(sameStyle('a5').getAttribute('aria-disabled')).toBe('false')
    expect(within(card('a5')).queryByText('Prompt ready')).toBeNull()

    fireEvent.click(sameStyle('a3'))
    expect(screen.queryByRole('dialog')).toBeNull()
    fireEvent.click(sameStyle('a4'))
    expect(await screen.findByRole('dialog', { name: 'Image same style' })).toBeTruthy()
  })

  it('treats clip.MOV stored as an image as a video: filter, poster and player', async () => {
    const calls = assets(
      () => [asset('a1'), asset('clip', { name: 'clip', filePath: '/ws/Assets/20261215/clip.MOV' })],
      { extract_asset_library_video_poster: '/ws/Assets/20261215/clip.poster.jpg' },
    )
    await shown()
    const select = screen.getByRole('combobox', { name: 'Filter by media type' })
    fireEvent.click(select)
    fireEvent.keyDown(select, { key: 'Enter' })
    fireEvent.click(await screen.findByRole('option', { name: 'Videos' }))
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Preview image: Asset a1' })).toBeNull())
    const play = screen.getByRole('button', { name: 'Play video: clip' })
    await waitFor(() => expect(payloads(calls, 'extract_asset_library_video_poster')).toEqual([{ videoPath: '/ws/Assets/20261215/clip.MOV' }]))
    await waitFor(() => expect(play.querySelector('img')?.getAttribute('src')).toContain('clip.poster.jpg'))
    fireEvent.click(play)
    const dialog = await screen.findByRole('dialog', { name: 'clip' })
    expect(dialog.querySelector('video')?.getAttribute('src')).toContain('v=100')
  })

  it('extracts a poster once per file version, shows "Loading cover…" meanwhile and only the icon when it fails', async () => {
    let answer: (value: string) => void = () => undefined
    let version = 100
    const calls = assets(() => [asset('v1', { mediaType: 'video', filePath: '/ws/v1.mp4', updatedAt: version })], {
      extract_asset_library_video_poster: () => new Promise<string>((resolve) => (answer = resolve)),
    })
    const view = await shown()
    expect(await screen.findByText('Loading cover…')).toBeTruthy()
    await act(async () => answer('/ws/v1.poster.jpg'))
    await waitFor(() => expect(screen.queryByText('Loading cover…')).toBeNull())
    view.unmount()
    // The view chosen again: the poster is known.
    await shown()
    expect(count(calls, 'extract_asset_library_video_poster')).toBe(1)
    cleanup()
    // A new version of the file gets a new poster; a failing one leaves the icon.
    version = 200
    recordingBridge({
      list_asset_library_items: () => [asset('v1', { mediaType: 'video', filePath: '/ws/v1.mp4', updatedAt: version })],
      list_asset_library_tags: [],
      list_asset_library_tag_assignments: [],
      extract_asset_library_video_poster: new Rejection('生成视频封面失败: ffmpeg missing'),
    })
    await shown()
    await waitFor(() => expect(screen.queryByText('Loading cover…')).toBeNull())
    expect(screen.getByRole('button', { name: 'Play video: Asset v1' }).querySelector('img')).toBeNull()
  })

  it('reloads every 4 s while a prompt is pending, keeping the grid, and stops once all are done', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    let status = 'pending'
    const calls = assets(() => [asset('a1', { promptStatus: status, reusePrompt: null })])
    await shown()
    const card = screen.getByRole('button', { name: 'Preview image: Asset a1' })
    expect(count(calls, 'list_asset_library_items')).toBe(1)
    await act(() => vi.advanceTimersByTimeAsync(4_000))
    await waitFor(() => expect(count(calls, 'list_asset_library_items')).toBe(2))
    // The same card element: nothing was replaced by a loading text.
    expect(screen.getByRole('button', { name: 'Preview image: Asset a1' })).toBe(card)
    status = 'success'
    await act(() => vi.advanceTimersByTimeAsync(4_000))
    await waitFor(() => expect(count(calls, 'list_asset_library_items')).toBe(3))
    await waitFor(() => expect(screen.queryByText('Waiting for analysis')).toBeNull())
    await act(() => vi.advanceTimersByTimeAsync(20_000))
    expect(count(calls, 'list_asset_library_items')).toBe(3)
  })

  it('deletes the asset the dialog was opened for, even after a reload changed the list underneath', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    let list = [asset('a1', { promptStatus: 'pending', reusePrompt: null }), asset('a2')]
    const calls = assets(() => list, {
      delete_asset_library_item: (args: CommandArgs) => {
        const { id } = args.payload as { id: string }
        list = list.filter((entry) => entry.id !== id)
        return null
      },
    })
    await shown()
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preview image: Asset a1' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }))
    const dialog = await screen.findByRole('alertdialog', { name: 'Confirm delete' })
    expect(
      within(dialog).getByText(
        'Delete 「Asset a1」? You can delete the database record only, or also remove files from the asset library. This cannot be undone.',
      ),
    ).toBeTruthy()
    // The list reloads under the open dialog, with the assets in another order.
    list = [list[1], { ...list[0], name: 'Renamed' }]
    await act(() => vi.advanceTimersByTimeAsync(4_000))
    await waitFor(() => expect(count(calls, 'list_asset_library_items')).toBe(2))
    const withFile = within(dialog).getByRole('button', { name: 'Delete file too' })
    // Both presses land before the dialog re-renders as busy.
    act(() => {
      withFile.click()
      withFile.click()
    })
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(payloads(calls, 'delete_asset_library_item')).toEqual([{ id: 'a1', removeFile: true }])
    expect(toasts.calls).toContainEqual(['success', 'Asset and file deleted.'])
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Preview image: Renamed' })).toBeNull())
  })

  it('opens the containing folder of a file', async () => {
    const calls = assets(() => [asset('a1', { filePath: ' C:\\ws\\Assets\\a1.png ' }), asset('a2', { filePath: '' })], {
      open_directory: null,
    })
    await shown()
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preview image: Asset a1' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Show in folder' }))
    await waitFor(() => expect(payloads(calls, 'open_directory')).toEqual([{ directoryPath: 'C:\\ws\\Assets' }]))
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Preview image: Asset a2' }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Show in folder' }))
    await waitFor(() => expect(toasts.calls).toContainEqual(['error', 'Asset folder not found.']))
  })

  it('adds nothing when the picker is cancelled; a chosen file is copied under its own name in the Shanghai day', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['Date'] })
    // 23:30 UTC on 14 December is already the 15th in Shanghai.
    vi.setSystemTime(new Date('2026-12-14T23:30:00Z'))
    let picked: string | null = null
    const calls = assets(() => [], { 'plugin:dialog|open': () => picked, create_asset_library_item: null })
    await shown()
    expect(screen.getByText('No assets yet. Click “Add asset” above to upload images or videos.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Add asset' }))
    await waitFor(() => expect(count(calls, 'plugin:dialog|open')).toBe(1))
    expect(screen.queryByRole('dialog')).toBeNull()
    const options = calls.find((entry) => entry.command === 'plugin:dialog|open')?.args.options as Record<string, unknown>
    expect(options).toEqual({
      multiple: false,
      filters: [{ name: 'Images or videos', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'mp4', 'mov', 'webm'] }],
    })

    picked = '/home/me/Summer beach.mp4'
    fireEvent.click(screen.getByRole('button', { name: 'Add asset' }))
    const dialog = await screen.findByRole('dialog', { name: 'Add asset' })
    expect(within(dialog).getByText('/home/me/Summer beach.mp4')).toBeTruthy()
    const name = within(dialog).getByRole('textbox', { name: 'Asset name' }) as HTMLInputElement
    expect(name.value).toBe('Summer beach')
    fireEvent.change(name, { target: { value: '   ' } })
    expect((within(dialog).getByRole('button', { name: 'Confirm' }) as HTMLButtonElement).disabled).toBe(true)
    fireEvent.change(name, { target: { value: ' Beach ' } })
    const confirm = within(dialog).getByRole('button', { name: 'Confirm' })
    act(() => {
      confirm.click()
      confirm.click()
    })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(payloads(calls, 'create_asset_library_item')).toEqual([
      {
        accessToken: 'token-1',
        name: 'Beach',
        sourcePath: '/home/me/Summer beach.mp4',
        dateFolder: '20261215',
        promptLanguage: 'English',
      },
    ])
    expect(toasts.calls).toContainEqual(['success', 'Asset added. Generating reuse prompt in the background.'])
    await waitFor(() => expect(count(calls, 'list_asset_library_items')).toBe(2))
  })

  it('shows the pager with bare sizes and the filtered count', async () => {
    assets(() => Array.from({ length: 35 }, (_, index) => asset(`a${index}`)))
    await shown()
    expect(screen.getByText('35 asset(s) total, page 1 / 2')).toBeTruthy()
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search asset name' }), { target: { value: 'asset a3' } })
    // a3 and a30..a34
    expect(screen.getByText('6 asset(s) total, page 1 / 1')).toBeTruthy()
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search asset name' }), { target: { value: 'none' } })
    expect(screen.getByText('No matching assets. Adjust type, search, or tag filters.')).toBeTruthy()
    const perPage = screen.getByRole('combobox', { name: 'Per page' })
    expect(perPage.textContent).toBe('30')
  })
})
