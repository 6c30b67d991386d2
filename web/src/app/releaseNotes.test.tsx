import { afterEach, describe, expect, it, vi } from 'vitest'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { renderReleaseNotes } from './releaseNotes'
import { formatPublishedAt } from './AppUpdateDialog'

afterEach(cleanup)

function show(html: string) {
  const openLink = vi.fn()
  const { container } = render(<div>{renderReleaseNotes(html, openLink)}</div>)
  return { container: container.firstElementChild as HTMLElement, openLink }
}

describe('release notes', () => {
  it('keep formatting and drop scripts, event attributes and non-web links', () => {
    const { container } = show(
      '<script>window.ran = 1</script><h2 style="color:red">New</h2><p onclick="window.ran = 2">Faster <strong>uploads</strong><br>' +
        '<img src="x" onerror="window.ran = 3"><a href="javascript:alert(1)" onmouseover="x()">bad</a></p>' +
        '<ul><li><em>one</em></li></ul><iframe src="https://evil.test"></iframe><svg onload="x()"><text>svg</text></svg>',
    )
    expect(container.innerHTML).toBe(
      '<h2>New</h2><p>Faster <strong>uploads</strong><br><span></span><span>bad</span></p><ul><li><em>one</em></li></ul>',
    )
    expect((window as { ran?: number }).ran).toBeUndefined()
  })

  it('open web links through the link opener, never in the page', () => {
    const { container, openLink } = show('<p>See <a href="https://example.test/notes" target="_top">the notes</a></p>')
    const link = screen.getByRole('link', { name: 'the notes' })
    expect(link.getAttribute('target')).toBeNull()
    expect(fireEvent.click(link)).toBe(false)
    expect(openLink).toHaveBeenCalledWith('https://example.test/notes')
    expect(container.querySelectorAll('[target], [onclick]')).toHaveLength(0)
  })

  it('show plain text as text', () => {
    const { container } = show('Just <b>text</b> & more')
    expect(container.textContent).toBe('Just text & more')
  })
})

describe('publication time', () => {
  it('is written the zh-CN way whatever the language, and an unreadable one as given', () => {
    expect(formatPublishedAt('2026-03-04T05:06:00')).toBe('2026/3/4 05:06')
    expect(formatPublishedAt('soon')).toBe('soon')
  })
})
