import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { Rejection, recordingBridge } from '../../shared/commands/testBridge'
import type { BrushEditSquareAssets } from '../../shared/commands/types'
import '../../shared/i18n'
import { installFakeMaskCanvas, type FakeMaskCanvas } from '../../testing/maskCanvas'
import type { BrushStroke } from './brushStrokes'
import { maskExported, paddedInput, paddingFitsMask, squarePadded, type WrittenMask } from './maskExport'

const SOURCE = '/shop/p1/Front view.png'
// The picture is 1200 × 800 pixels but stands 300 × 200 on screen.
const FRAME = { x: 50, y: 40, width: 300, height: 200 }
const stroke = (points: [number, number][], size: number): BrushStroke => ({
  points: points.map(([x, y]) => ({ x, y })),
  size,
  color: '#7c3aed',
  opacity: 0.45,
})

let canvas: FakeMaskCanvas
beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(1700)
})
afterEach(() => {
  canvas?.restore()
  vi.restoreAllMocks()
  setBridgeForTesting(undefined)
})

async function exportFor(strokes: BrushStroke[], options: { folder?: string; pictures?: Record<string, { width: number; height: number }>; maxPixels?: number } = {}) {
  canvas = installFakeMaskCanvas({ pictures: options.pictures ?? { [SOURCE]: { width: 1200, height: 800 } }, maxPixels: options.maxPixels })
  const calls = recordingBridge({ save_binary_file: null })
  let mask: WrittenMask | undefined
  const refusal = await maskExported({
    sourcePath: SOURCE,
    strokes,
    frame: FRAME,
    productFolder: options.folder ?? '/shop/p1/',
    label: 'Content erase',
    onMask: (written) => {
      mask = written
    },
  })()
  return { refusal, mask, saves: calls.filter((call) => call.command === 'save_binary_file') }
}

describe('the brush mask', () => {
  it('is painted at the decoded picture size, with points and widths scaled to it, into the product .tmp', async () => {
    const { refusal, mask, saves } = await exportFor([
      // 25 px drawn on a 200 px shorter side.
      stroke([[0.1, 0.2], [0.5, 0.6]], 25 / 200),
      // A single click: kept on screen but not painted.
      stroke([[0.9, 0.9]], 0.1),
      // An old stroke whose size was kept in screen pixels.
      stroke([[0, 0], [1, 1]], 40),
    ])
    expect(refusal).toBeNull()
    expect(mask).toEqual({ path: '/shop/p1/.tmp/Front view_mask_1700.jpg', width: 1200, height: 800 })
    expect(saves).toEqual([{ command: 'save_binary_file', args: { payload: { filePath: '/shop/p1/.tmp/Front view_mask_1700.jpg', bytes: [0xff, 0xd8, 0xff] } } }])
    expect(canvas.encoded).toHaveLength(1)
    const [painted] = canvas.encoded
    expect([painted.width, painted.height]).toEqual([1200, 800])
    const lines = painted.calls.filter((call) => ['fillRect', 'moveTo', 'lineTo'].includes(call.name))
    expect(lines.map((call) => [call.name, ...call.args, call.lineWidth])).toEqual([
      ['fillRect', 0, 0, 1200, 800, 1],
      // 0.125 of the picture's 800 px shorter side, not of the frame's 200.
      ['moveTo', 120, 160, 100],
      ['lineTo', 600, 480, 100],
      // 40 screen px on a 200 px side are 0.2 of the side: 160 px.
      ['moveTo', 0, 0, 160],
      ['lineTo', 1200, 800, 160],
    ])
    // The picture is read from the file as it is now.
    expect(canvas.loaded[0]).toMatch(/\?.*1700/)
  })

  it.each([
    ['only single clicks were made', [stroke([[0.4, 0.4]], 0.1)], {}, 'Paint a mask on the current image first.'],
    ['nothing was painted', [], {}, 'Paint a mask on the current image first.'],
    ['the picture cannot be loaded', [stroke([[0, 0], [1, 1]], 0.1)], { pictures: {} }, 'Paint a mask on the current image first.'],
    // No smaller mask is made in its place.
    ['the picture is too large to draw', [stroke([[0, 0], [1, 1]], 0.1)], { maxPixels: 1200 * 800 - 1 }, 'Paint a mask on the current image first.'],
    ['the product folder is blank', [stroke([[0, 0], [1, 1]], 0.1)], { folder: '  ' }, 'Invalid product folder. Cannot save Content erase output.'],
  ])('is not written when %s', async (_case, strokes, options, text) => {
    const { refusal, mask, saves } = await exportFor(strokes, options)
    expect(refusal).toBe(text)
    expect(mask).toBeUndefined()
    expect(saves).toEqual([])
  })

  it('reports a failed write with its text', async () => {
    canvas = installFakeMaskCanvas({ pictures: { [SOURCE]: { width: 10, height: 10 } } })
    recordingBridge({ save_binary_file: new Rejection('disk full') })
    const run = maskExported({ sourcePath: SOURCE, strokes: [stroke([[0, 0], [1, 1]], 0.1)], frame: FRAME, productFolder: '/shop/p1', label: 'x', onMask: () => {} })
    expect(await run()).toBe('disk full')
  })
})

const assets = (width: number, height: number, paths = { image: '/shop/p1/.tmp/pad.png', mask: '/shop/p1/.tmp/pad_mask.png' }): BrushEditSquareAssets => ({
  paddedImagePath: paths.image,
  paddedMaskPath: paths.mask,
  squarePad: { originalWidth: width, originalHeight: height, padX: 0, padY: 200, squareSize: 1200, applied: true },
})

describe('the square padding', () => {
  const mask: WrittenMask = { path: '/shop/p1/.tmp/Front view_mask_1700.jpg', width: 1200, height: 800 }

  it.each([
    ['the mask size', assets(1200, 800), true],
    ['another width', assets(1199, 800), false],
    ['another height', assets(1200, 801), false],
    ['no padded image', assets(1200, 800, { image: ' ', mask: '/m.png' }), false],
  ])('fits the mask only with %s', (_case, padded, fits) => {
    expect(paddingFitsMask(padded, mask)).toBe(fits)
  })

  it('asks the native side with the written mask and hands on the padded files in snake_case', async () => {
    const calls = recordingBridge({ prepare_brush_edit_square_assets: assets(1200, 800) })
    let padded: BrushEditSquareAssets | undefined
    const refusal = await squarePadded({ sourcePath: SOURCE, mask: () => mask, productFolder: ' /shop/p1 ', onPadded: (got) => (padded = got) })()
    expect(refusal).toBeNull()
    expect(calls).toEqual([
      { command: 'prepare_brush_edit_square_assets', args: { payload: { sourceImagePath: SOURCE, maskPath: mask.path, outputDir: '/shop/p1' } } },
    ])
    expect(paddedInput(SOURCE, padded!)).toEqual({
      image: '/shop/p1/.tmp/pad.png',
      reference_image: '/shop/p1/.tmp/pad_mask.png',
      source_image: SOURCE,
      square_pad: { original_width: 1200, original_height: 800, pad_x: 0, pad_y: 200, square_size: 1200, applied: true },
    })
  })

  it.each([
    ['a padding of another size', assets(600, 400), 'Padding failed'],
    ['a failure with a text', new Rejection('cannot read mask'), 'cannot read mask'],
    ['a failure without a text', new Rejection(''), 'Padding failed'],
  ])('refuses %s', async (_case, answer, text) => {
    recordingBridge({ prepare_brush_edit_square_assets: answer })
    const onPadded = vi.fn()
    expect(await squarePadded({ sourcePath: SOURCE, mask: () => mask, productFolder: '/shop/p1', onPadded })()).toBe(text)
    expect(onPadded).not.toHaveBeenCalled()
  })
})
