import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import '../../../shared/i18n'
import { StartGenerationButton } from './StartGenerationButton'

afterEach(cleanup)

const button = (name: RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement

describe('the start generation button', () => {
  it('shows the estimate, presses while enabled, and says it is submitting while it runs', () => {
    let presses = 0
    const press = () => void (presses += 1)
    const { rerender } = render(<StartGenerationButton estimate={40} submitting={false} enabled onClick={press} />)
    expect(button(/^Start generation/).textContent).toBe('Start generation40')
    fireEvent.click(button(/^Start generation/))
    expect(presses).toBe(1)
    rerender(<StartGenerationButton estimate={40} submitting enabled onClick={press} />)
    expect(button(/^Submitting…/).disabled).toBe(true)
    rerender(<StartGenerationButton estimate={null} submitting={false} enabled={false} onClick={press} />)
    expect(button(/^Start generation/).textContent).toBe('Start generation')
    fireEvent.click(button(/^Start generation/))
    expect(presses).toBe(1)
    rerender(<StartGenerationButton estimate={12} submitting enabled onClick={press} busyText="Analyzing video…" />)
    expect(button(/^Analyzing video…/).disabled).toBe(true)
  })
})
