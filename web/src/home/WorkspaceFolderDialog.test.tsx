import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { toast } from 'sonner'
import { translate } from '../shared/i18n'
import { Rejection, recordingBridge } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { WorkspaceFolderDialog } from './WorkspaceFolderDialog'

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))

const CURRENT = '/home/merchant/VANTRO'

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

beforeEach(() => {
  vi.mocked(toast.error).mockClear()
  vi.mocked(toast.success).mockClear()
})
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
})

function dialog() {
  const onOpenChange = vi.fn()
  render(<WorkspaceFolderDialog open onOpenChange={onOpenChange} />)
  return onOpenChange
}

const confirmButton = () => screen.getByRole('button', { name: 'Confirm' }) as HTMLButtonElement
const choose = () => fireEvent.click(screen.getByRole('button', { name: 'Choose new folder' }))

describe('the workspace folder dialog', () => {
  it('keeps Confirm disabled until a different folder is chosen', async () => {
    let answer: unknown = CURRENT
    recordingBridge({ get_workspace_directory: CURRENT, 'plugin:dialog|open': () => answer })
    dialog()
    expect(await screen.findByText(CURRENT)).toBeTruthy()
    expect(confirmButton().disabled).toBe(true)

    choose()
    await waitFor(() => expect(screen.getAllByText(CURRENT)).toHaveLength(2))
    expect(confirmButton().disabled).toBe(true)

    answer = null // cancelled: the earlier choice stays
    choose()
    await waitFor(() => expect(screen.getByRole('button', { name: 'Choose new folder' })).toBeTruthy())
    expect(confirmButton().disabled).toBe(true)

    answer = ['/data/新 店铺']
    choose()
    expect(await screen.findByText('/data/新 店铺')).toBeTruthy()
    expect(confirmButton().disabled).toBe(false)
  })

  it('stores the folder the native side answers, says so and closes', async () => {
    const calls = recordingBridge({
      get_workspace_directory: CURRENT,
      'plugin:dialog|open': '/data/shop/',
      set_workspace_directory: '/data/shop',
    })
    const onOpenChange = dialog()
    await screen.findByText(CURRENT)
    choose()
    await screen.findByText('/data/shop/')
    fireEvent.click(confirmButton())
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(false))
    expect(calls.find((call) => call.command === 'set_workspace_directory')?.args).toEqual({ path: '/data/shop/' })
    expect(toast.success).toHaveBeenCalledWith(translate('system.workspace.updateSuccess'))
  })

  it('shows the mapped save failure and stays open', async () => {
    recordingBridge({
      get_workspace_directory: null,
      'plugin:dialog|open': '/file.txt/below',
      set_workspace_directory: new Rejection('无法创建工作目录: Not a directory'),
    })
    const onOpenChange = dialog()
    expect(await screen.findByText(translate('system.workspace.notSetYet'))).toBeTruthy()
    choose()
    await screen.findByText('/file.txt/below')
    fireEvent.click(confirmButton())
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Could not create workspace folder: Not a directory'))
    expect(onOpenChange).not.toHaveBeenCalled()
  })

  it('says when the current folder cannot be read', async () => {
    recordingBridge({ get_workspace_directory: new Rejection('db locked') })
    dialog()
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(translate('system.workspace.readFailed')))
    expect(screen.getByText(translate('system.workspace.notSetYet'))).toBeTruthy()
  })
})
