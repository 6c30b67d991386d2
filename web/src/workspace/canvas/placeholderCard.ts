// The pictures a running or failed task shows on the canvas in place of its
// output: 640 × 640 SVG cards made in memory, so no file is written for
// them. The label is the task's type label, which can hold anything, so it
// goes into the markup escaped and can never become markup itself.

import { translate } from '../../shared/i18n'

export const PLACEHOLDER_CARD_SIZE = 640

// Characters XML cannot carry at all, and halves of broken surrogate pairs
// (which would also make the data address fail to encode), are left out.
function xmlCharacters(text: string): string {
  let kept = ''
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index)
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(index + 1)
      if (next >= 0xdc00 && next <= 0xdfff) {
        kept += text[index] + text[index + 1]
        index += 1
      }
      continue
    }
    const control = unit < 0x20 && unit !== 0x09 && unit !== 0x0a && unit !== 0x0d
    if (control || (unit >= 0xdc00 && unit <= 0xdfff) || unit === 0xfffe || unit === 0xffff) continue
    kept += text[index]
  }
  return kept
}

export function escapeXml(text: string): string {
  return xmlCharacters(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;')
}

interface CardLook {
  from: string
  to: string
  border: string
}

const PENDING: CardLook = { from: '#0f172a', to: '#1e293b', border: '#334155' }
const FAILED: CardLook = { from: '#1a0a0a', to: '#1e1215', border: '#7f1d1d' }

function card(look: CardLook, body: string): string {
  const side = PLACEHOLDER_CARD_SIZE
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}" viewBox="0 0 ${side} ${side}">`,
    '<defs><linearGradient id="card" x1="0" y1="0" x2="1" y2="1">',
    `<stop offset="0" stop-color="${look.from}"/><stop offset="1" stop-color="${look.to}"/>`,
    '</linearGradient></defs>',
    `<rect width="${side}" height="${side}" rx="20" ry="20" fill="url(#card)"/>`,
    `<rect x="16" y="16" width="${side - 32}" height="${side - 32}" rx="14" ry="14" fill="none" stroke="${look.border}" stroke-width="2" stroke-dasharray="8 4"/>`,
    body,
    '</svg>',
  ].join('')
}

const text = (y: number, size: number, fill: string, content: string, weight = 'normal') =>
  `<text x="320" y="${y}" text-anchor="middle" font-family="system-ui, -apple-system, 'Segoe UI', sans-serif" font-size="${size}" font-weight="${weight}" fill="${fill}">${escapeXml(content)}</text>`

const asDataUrl = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`

const labelOr = (label: string | null | undefined, fallbackKey: string) =>
  (label ?? '').trim() === '' ? translate(fallbackKey) : (label as string)

export function pendingCardSvg(typeLabel: string | null | undefined): string {
  return card(
    PENDING,
    [
      text(290, 28, '#e2e8f0', labelOr(typeLabel, 'productWorkspace.generating'), '600'),
      text(340, 20, '#94a3b8', translate('productWorkspace.shared.generating')),
      '<circle cx="320" cy="384" r="6" fill="#7c3aed"/>',
    ].join(''),
  )
}

export function failedCardSvg(typeLabel: string | null | undefined): string {
  return card(
    FAILED,
    [
      text(290, 28, '#fecaca', labelOr(typeLabel, 'productWorkspace.canvas.unknown'), '600'),
      text(346, 36, '#ef4444', translate('productWorkspace.canvas.generationFailedStatus'), 'bold'),
    ].join(''),
  )
}

export const pendingCardUrl = (typeLabel: string | null | undefined) => asDataUrl(pendingCardSvg(typeLabel))
export const failedCardUrl = (typeLabel: string | null | undefined) => asDataUrl(failedCardSvg(typeLabel))
