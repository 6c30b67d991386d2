// The merge dialog's width choice: the widest or narrowest source, or a typed width.

export type WidthMode = 'max' | 'min' | 'custom'

export interface MeasuredWidths {
  max: number
  min: number
}

// The widest and narrowest positive widths; 0 when none is known.
export function widthRange(widths: readonly (number | null | undefined)[]): MeasuredWidths {
  const known = widths.filter((width): width is number => typeof width === 'number' && Number.isFinite(width) && width > 0)
  return known.length === 0 ? { max: 0, min: 0 } : { max: Math.max(...known), min: Math.min(...known) }
}

// The width the merged image gets; 0 means none can be chosen.
export function targetWidth(mode: WidthMode, measured: MeasuredWidths, customText: string): number {
  if (mode === 'max') return measured.max
  if (mode === 'min') return measured.min
  const text = customText.trim()
  const typed = text === '' ? Number.NaN : Number(text)
  return Number.isFinite(typed) && typed > 0 ? Math.round(typed) : 0
}
