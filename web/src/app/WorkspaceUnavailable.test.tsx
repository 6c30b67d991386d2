import { afterEach, describe, expect, it } from 'vitest'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import '../shared/i18n'
import { WorkspaceUnavailable } from './WorkspaceUnavailable'

afterEach(cleanup)

function Home() {
  const location = useLocation()
  return <p>home at {location.pathname} with {JSON.stringify(location.state)}</p>
}

function open(state: unknown) {
  render(
    <MemoryRouter initialEntries={[{ pathname: '/products/p1/workspace', state }]}>
      <Routes>
        <Route path="/products/:productId/workspace" element={<WorkspaceUnavailable />} />
        <Route path="*" element={<Home />} />
      </Routes>
    </MemoryRouter>,
  )
}

describe('the workspace route of this build', () => {
  it('says the page is not available and returns to where the user came from', () => {
    open({ returnTo: { pathname: '/', search: '', hash: '', state: { activeView: 'tools', activeToolCategoryId: 'c1' } } })
    expect(screen.getByRole('status').textContent).toBe('This page does not exist or is not available yet.')
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
    expect(screen.getByText('home at / with {"activeView":"tools","activeToolCategoryId":"c1"}')).toBeTruthy()
  })

  it.each([[undefined], [{ returnTo: 'nowhere' }]])('without a usable return state (%s) goes home', (state) => {
    open(state)
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }))
    expect(screen.getByText(/^home at \/ with/)).toBeTruthy()
  })
})
