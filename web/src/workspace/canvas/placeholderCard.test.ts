import { describe, expect, it } from 'vitest'
import { failedCardSvg, failedCardUrl, pendingCardSvg, pendingCardUrl } from './placeholderCard'

const parse = (svg: string) => new DOMParser().parseFromString(svg, 'image/svg+xml')
const texts = (svg: string) => [...parse(svg).querySelectorAll('text')].map((node) => node.textContent)
const fromDataUrl = (url: string) => {
  expect(url.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true)
  return decodeURIComponent(url.slice(url.indexOf(',') + 1))
}

describe('task cards', () => {
  it.each([
    ['a plain label', 'Main product image'],
    ['markup in the label', '</text><script>alert(1)</script><text>'],
    ['quotes and ampersands', `Tom & "Jerry's" <b>`],
    ['CJK and an emoji', '主图生成 🎨'],
  ])('shows %s as text and stays well-formed', (_, label) => {
    for (const svg of [pendingCardSvg(label), failedCardSvg(label)]) {
      const document = parse(svg)
      expect(document.querySelector('parsererror')).toBeNull()
      expect(document.querySelector('script')).toBeNull()
      expect(document.querySelectorAll('text')[0].textContent).toBe(label)
    }
  })

  it('drops characters XML cannot hold, so the card still loads', () => {
    const label = 'A\u0000B\u001FC\uD800D'
    for (const url of [pendingCardUrl(label), failedCardUrl(label)]) {
      const svg = fromDataUrl(url)
      expect(parse(svg).querySelector('parsererror')).toBeNull()
      expect(texts(svg)[0]).toBe('ABCD')
    }
  })

  it('says "Generating…" under the label of a running task, "Generating" when it has none', () => {
    expect(texts(pendingCardSvg('Scene image'))).toEqual(['Scene image', 'Generating…'])
    expect(texts(pendingCardSvg('  '))).toEqual(['Generating', 'Generating…'])
  })

  it('says "Generation failed" under the label of a failed task, "Unknown" when it has none', () => {
    expect(texts(failedCardSvg('Scene image'))).toEqual(['Scene image', 'Generation failed'])
    expect(texts(failedCardSvg(undefined))).toEqual(['Unknown', 'Generation failed'])
  })

  it('draws a 640 × 640 card in its tones', () => {
    const pending = parse(pendingCardSvg('x')).documentElement
    expect([pending.getAttribute('width'), pending.getAttribute('height')]).toEqual(['640', '640'])
    expect(pendingCardSvg('x')).toContain('#0f172a')
    expect(pendingCardSvg('x')).toContain('stroke-dasharray="8 4"')
    expect(failedCardSvg('x')).toContain('#7f1d1d')
    expect(parse(failedCardSvg('x')).querySelectorAll('text')[1].getAttribute('fill')).toBe('#ef4444')
  })
})
