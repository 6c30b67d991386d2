import { afterEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import '../shared/i18n'
import { CreditsPill, formatCredits } from './CreditsPill'

// Role queries over Radix's portals are slow on a busy machine.
vi.setConfig({ testTimeout: 15_000 })

afterEach(cleanup)

describe('the credits pill', () => {
  it.each([
    [12345.6, 'en', '12,346'],
    [12345, 'fr', new Intl.NumberFormat('fr', { maximumFractionDigits: 0 }).format(12345)],
    [0, 'en', '0'],
    [undefined, 'en', '—'],
    [Number.NaN, 'en', '—'],
    ['40', 'en', '—'],
  ])('writes %s in %s as %s', (amount, language, text) => {
    expect(formatCredits(amount, language)).toBe(text)
  })

  it('shows "—" and no drop-down without a balance or points', () => {
    render(<CreditsPill session={{}} />)
    const pill = screen.getByRole('group', { name: 'Credits: —' })
    expect(pill.getAttribute('title')).toBe('Credits balance (cloud tasks)')
    expect(pill.textContent).toContain('—')
    expect(pill.textContent).toContain('Credits')
    expect(screen.queryByRole('button')).toBeNull()
  })

  it('opens the membership and recharge rows when the session has points', () => {
    render(<CreditsPill session={{ pointsBalance: 1500, points: { membership: 1200 } }} />)
    const trigger = screen.getByRole('button', { name: 'Credits: 1,500' })
    fireEvent.click(trigger)
    const rows = screen.getByRole('dialog', { name: 'Credits balance (cloud tasks)' })
    expect(rows.textContent).toContain('Membership bonus1,200')
    expect(rows.textContent).toContain('Recharge—')
    fireEvent.keyDown(rows, { key: 'Escape' })
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})
