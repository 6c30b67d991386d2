import { cleanup, renderHook } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { useDialogOpening, useDialogReset } from './useDialogOpening'

afterEach(cleanup)

interface Props {
  open: boolean
  productKey: string
  other?: number
}

describe('a dialog’s openings', () => {
  it('moves the count on opening, closing and a change of product, and not on other renders', () => {
    const { result, rerender } = renderHook((props: Props) => useDialogOpening(props.open, props.productKey), {
      initialProps: { open: true, productKey: 'p1' } as Props,
    })
    const taken = result.current.take()
    rerender({ open: true, productKey: 'p1', other: 1 })
    expect(result.current.isCurrent(taken)).toBe(true)
    for (const next of [{ open: false, productKey: 'p1' }, { open: true, productKey: 'p1' }, { open: true, productKey: 'p2' }]) {
      const before = result.current.take()
      rerender(next)
      expect(result.current.isCurrent(before), JSON.stringify(next)).toBe(false)
    }
  })

  it('resets to the start values on every opening and product change while open', () => {
    let resets = 0
    const { rerender } = renderHook((props: Props) => useDialogReset(props.open, props.productKey, () => (resets += 1)), {
      initialProps: { open: false, productKey: 'p1' } as Props,
    })
    expect(resets).toBe(0)
    const steps: [Props, number][] = [
      [{ open: true, productKey: 'p1' }, 1],
      [{ open: true, productKey: 'p1', other: 2 }, 1],
      [{ open: true, productKey: 'p2' }, 2],
      [{ open: false, productKey: 'p2' }, 2],
      [{ open: false, productKey: 'p3' }, 2],
      [{ open: true, productKey: 'p3' }, 3],
    ]
    for (const [props, expected] of steps) {
      rerender(props)
      expect(resets, JSON.stringify(props)).toBe(expected)
    }
  })
})
