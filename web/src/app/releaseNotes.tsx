// Release notes come from the cloud as HTML. They are rebuilt from an
// allow-list of plain formatting, so no script, event attribute or style of
// the fragment ever reaches the document.
import { createElement, type ReactNode } from 'react'
import { isWebAddress } from '../shared/commands/composite'
import { FOCUS_RING } from './styles'

const KEPT_TAGS = new Set(['p', 'br', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'u'])
// Dropped with everything inside: their text is not meant to be read.
const DROPPED_TAGS = new Set(['script', 'style', 'template', 'noscript', 'iframe', 'object', 'embed', 'svg', 'math', 'head', 'title'])

function rebuild(node: Node, key: string, openLink: (address: string) => void): ReactNode {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent
  if (node.nodeType !== Node.ELEMENT_NODE) return null
  const element = node as Element
  const tag = element.tagName.toLowerCase()
  if (DROPPED_TAGS.has(tag)) return null
  const children = Array.from(element.childNodes).map((child, index) => rebuild(child, `${key}.${index}`, openLink))
  if (tag === 'a') {
    const href = element.getAttribute('href') ?? ''
    if (!isWebAddress(href)) return createElement('span', { key }, ...children)
    return createElement(
      'a',
      {
        key,
        href,
        rel: 'noopener noreferrer',
        className: `rounded text-[var(--accent)] underline ${FOCUS_RING}`,
        onClick: (event: MouseEvent) => {
          // Links leave for the system browser; the page never navigates away.
          event.preventDefault()
          openLink(href)
        },
      },
      ...children,
    )
  }
  if (tag === 'br') return createElement('br', { key })
  if (KEPT_TAGS.has(tag)) return createElement(tag, { key }, ...children)
  return createElement('span', { key }, ...children)
}

export function renderReleaseNotes(html: string, openLink: (address: string) => void): ReactNode[] {
  // A parsed document that is never attached runs no script and loads nothing.
  const parsed = new DOMParser().parseFromString(html, 'text/html')
  return Array.from(parsed.body.childNodes).map((node, index) => rebuild(node, String(index), openLink))
}
