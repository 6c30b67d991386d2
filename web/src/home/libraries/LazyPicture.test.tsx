import { afterEach, describe, expect, it, vi } from 'vitest'
import { act, cleanup, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { LazyPicture, LazyScrollRoot, PICTURE_MARGIN_PX } from './LazyPicture'

// An intersection observer the test drives: it records what it watches, in
// which root and with which margin, and reports entries when told.
class FakeObserver {
  static made: FakeObserver[] = []
  readonly watched: Element[] = []
  disconnected = false
  constructor(
    private readonly report: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.made.push(this)
  }
  observe(element: Element) {
    this.watched.push(element)
  }
  disconnect() {
    this.disconnected = true
  }
  enter(intersecting: boolean) {
    const entries = this.watched.map((target) => ({ target, isIntersecting: intersecting }) as IntersectionObserverEntry)
    this.report(entries, this as unknown as IntersectionObserver)
  }
}

afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
  FakeObserver.made = []
})

function Grid() {
  const [root, setRoot] = useState<HTMLDivElement | null>(null)
  return (
    <div ref={setRoot} data-testid="scroll">
      <LazyScrollRoot root={root}>
        <LazyPicture src="asset://a.png?v=1" alt="Cup" />
      </LazyScrollRoot>
    </div>
  )
}

describe('LazyPicture', () => {
  it('loads at once where the web view has no intersection observer', () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    render(<LazyPicture src="asset://a.png?v=1" alt="Cup" />)
    expect(screen.getByRole('img', { name: 'Cup' }).getAttribute('src')).toBe('asset://a.png?v=1')
  })

  it('waits until the card comes within the margin of the scroll area, then stays loaded', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver)
    render(<Grid />)
    expect(screen.queryByRole('img', { name: 'Cup' })).toBeNull()
    const observer = FakeObserver.made.at(-1)!
    expect(observer.options.root).toBe(screen.getByTestId('scroll'))
    expect(observer.options.rootMargin).toBe(`${PICTURE_MARGIN_PX}px 0px`)
    act(() => observer.enter(false))
    expect(screen.queryByRole('img', { name: 'Cup' })).toBeNull()
    act(() => observer.enter(true))
    expect(screen.getByRole('img', { name: 'Cup' })).toBeTruthy()
    expect(observer.disconnected).toBe(true)
  })

  it('falls back to the placeholder for an empty address and a picture that fails', () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    const view = render(<LazyPicture src="" alt="None" placeholder={<span>no picture</span>} />)
    expect(screen.getByText('no picture')).toBeTruthy()
    view.rerender(<LazyPicture src="asset://broken.png" alt="Broken" placeholder={<span>no picture</span>} />)
    act(() => {
      screen.getByRole('img', { name: 'Broken' }).dispatchEvent(new Event('error'))
    })
    expect(screen.getByText('no picture')).toBeTruthy()
    // A new address is tried again.
    view.rerender(<LazyPicture src="asset://fixed.png" alt="Fixed" placeholder={<span>no picture</span>} />)
    expect(screen.getByRole('img', { name: 'Fixed' })).toBeTruthy()
  })
})
