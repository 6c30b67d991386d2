import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import '../shared/i18n'
import { recordingBridge } from '../shared/commands/testBridge'
import { setBridgeForTesting } from '../shared/commands/bridge'
import { configureCloud, resetCloudForTesting } from '../shared/cloud/cloudRequest'
import { HomePage } from './HomePage'

vi.mock('sonner', () => ({ toast: { error: vi.fn(), success: vi.fn() } }))
vi.mock('../shared/cloud/profile', async (original) => ({
  ...(await original<typeof import('../shared/cloud/profile')>()),
  getProfile: vi.fn(() => new Promise(() => undefined)),
}))

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

Element.prototype.scrollIntoView ??= () => undefined
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const CATALOG = {
  products: [
    { productType: 'cloud.a', name: 'A', executionMode: 'cloud', productCategoryId: 'img' },
    { productType: 'cloud.b', name: 'B', executionMode: 'cloud', productCategoryId: 'vid' },
  ],
  productPackages: [],
  categories: [],
  productCategoryRefs: [
    { id: 'img', name: 'Images' },
    { id: 'vid', name: 'Videos' },
  ],
  pointsRules: [],
}

function nativeSide(overrides: Record<string, unknown> = {}) {
  return recordingBridge({
    list_products: CATALOG,
    sync_products_from_cloud: CATALOG,
    task_summary_counts: { total: 0, pending: 0, queued: 0, running: 0, success: 0, failed: 0, canceled: 0, partialSuccess: 0 },
    list_tasks_recent: [],
    get_runtime_status: { state: 'ready' },
    count_workflow_automation_queued_running_tasks: 0,
    'plugin:app|version': '1.0.0',
    ...overrides,
  })
}

function WorkspaceStandIn() {
  const location = useLocation()
  return <pre data-testid="workspace">{JSON.stringify({ path: location.pathname, state: location.state })}</pre>
}

function home(state?: unknown) {
  const onSignOut = vi.fn()
  render(
    <MemoryRouter initialEntries={[{ pathname: '/', state }]}>
      <Routes>
        <Route path="/products/:productId/workspace" element={<WorkspaceStandIn />} />
        <Route
          path="*"
          element={
            <HomePage
              session={{ authPhase: 'signed_in', accessToken: 'access.token.x', pointsBalance: 320 }}
              theme="dark"
              onSignOut={onSignOut}
              onPatchSession={() => undefined}
              onToggleTheme={() => undefined}
            />
          }
        />
      </Routes>
    </MemoryRouter>,
  )
  return { onSignOut, nav: () => screen.getByRole('navigation', { name: 'Main navigation' }) }
}

beforeEach(() => configureCloud({ cloudBaseUrl: 'http://127.0.0.1:9/api', websiteBaseUrl: 'http://127.0.0.1:9' }))
afterEach(() => {
  cleanup()
  setBridgeForTesting(undefined)
  resetCloudForTesting()
})

describe('the home page', () => {
  it('opens on the start view with its shell around it', async () => {
    nativeSide()
    const { nav } = home()
    expect(within(nav()).getByRole('button', { name: 'Home' }).getAttribute('aria-current')).toBe('page')
    expect(await within(nav()).findByText('Version: 1.0.0')).toBeTruthy()
    expect(screen.getByRole('region', { name: 'Home' })).toBeTruthy()
    expect(screen.getByRole('group', { name: 'Credits: 320' })).toBeTruthy()
    expect(await within(nav()).findByRole('button', { name: 'Videos' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Tasks' }))
    expect(await screen.findByText('No tasks yet.')).toBeTruthy()
  })

  it.each([
    [{ activeView: 'works' }, '作品'],
    [{ activeView: 'ideas' }, 'Curated inspiration from VANTRO for your reference'],
    [{ activeView: 'nonsense' }, 'This page does not exist or is not available yet.'],
  ])('shows the view the router state names: %j', async (state, text) => {
    nativeSide()
    home(state)
    // A view whose chunk loads on first use may take a while on a busy machine.
    expect(await screen.findByText(text, undefined, { timeout: 20_000 })).toBeTruthy()
  })

  it('restores the tools view and its category on the way back from a workspace', async () => {
    nativeSide()
    const { nav } = home({ activeView: 'tools', activeToolCategoryId: ' vid ' })
    const videos = await within(nav()).findByRole('button', { name: 'Videos' })
    expect(videos.getAttribute('aria-current')).toBe('page')
    expect(within(nav()).getByRole('button', { name: 'Images' }).getAttribute('aria-current')).toBeNull()
  })

  it('opens a created product in its workspace with the way back in the router state', async () => {
    nativeSide({
      'plugin:dialog|open': '/photos/mug.png',
      analyze_product_image: { productName: 'Mug', sellingPoints: '' },
      create_product_with_base_image: { id: 'prod-7', name: 'Mug', sellingPoints: '', baseImagePath: '/lib/base.png', productDirPath: '/lib' },
      save_product_workspace_snapshot: null,
    })
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0))
    home()
    fireEvent.click(screen.getByRole('button', { name: /Upload a product image to start/ }))
    const shown = JSON.parse((await screen.findByTestId('workspace', undefined, { timeout: 20_000 })).textContent ?? '{}')
    expect(shown).toEqual({
      path: '/products/prod-7/workspace',
      state: { returnTo: { pathname: '/', search: '', hash: '', state: { activeView: 'start' } } },
    })
    vi.unstubAllGlobals()
  })

  it('shows the automation badge and signs out only once confirmed', async () => {
    nativeSide({ count_workflow_automation_queued_running_tasks: 150 })
    const { onSignOut, nav } = home()
    expect(await within(nav()).findByText('99+')).toBeTruthy()
    expect(within(nav()).getByLabelText('150 workflows queued or running')).toBeTruthy()

    fireEvent.click(screen.getByRole('button', { name: 'User menu' }))
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out' }))
    const confirm = await screen.findByRole('alertdialog', { name: 'Sign out' })
    expect(onSignOut).not.toHaveBeenCalled()
    fireEvent.click(within(confirm).getByRole('button', { name: 'Sign out' }))
    await waitFor(() => expect(onSignOut).toHaveBeenCalledTimes(1))
  })

  it('opens the support page of the website instead of a view', async () => {
    const opened = vi.spyOn(window, 'open').mockReturnValue({ opener: null } as Window)
    nativeSide()
    const { nav } = home()
    fireEvent.click(within(nav()).getByRole('button', { name: 'Support' }))
    expect(opened).toHaveBeenCalledWith('http://127.0.0.1:9/contact', '_blank')
    expect(within(nav()).getByRole('button', { name: 'Home' }).getAttribute('aria-current')).toBe('page')
    opened.mockRestore()
  })
})
