// jsdom has no 2D canvas and loads no pictures. For the mask export this
// stands in for both: pictures "decode" to the sizes a test gives, every
// canvas context records its drawing calls, and a canvas larger than the
// given pixel budget stays blank, the way a web view leaves a canvas it
// cannot back.

export interface DrawingCall {
  name: string
  args: unknown[]
  // The context's line width when the call was made.
  lineWidth: number
}

export interface EncodedCanvas {
  width: number
  height: number
  calls: DrawingCall[]
}

export interface FakeMaskCanvas {
  // Canvases encoded to JPEG, in order.
  encoded: EncodedCanvas[]
  // The picture addresses asked for.
  loaded: string[]
  restore: () => void
}

export function installFakeMaskCanvas(options: {
  // Natural size by source path (matched inside the address); absent: the load fails.
  pictures: Record<string, { width: number; height: number }>
  maxPixels?: number
}): FakeMaskCanvas {
  const maxPixels = options.maxPixels ?? 268_435_456
  const calls = new WeakMap<HTMLCanvasElement, DrawingCall[]>()
  const fake: FakeMaskCanvas = { encoded: [], loaded: [], restore: () => {} }

  const originalGetContext = HTMLCanvasElement.prototype.getContext
  const originalToBlob = HTMLCanvasElement.prototype.toBlob
  const OriginalImage = globalThis.Image

  function recordingContext(canvas: HTMLCanvasElement) {
    const list: DrawingCall[] = []
    calls.set(canvas, list)
    const state: Record<string, unknown> = { lineWidth: 1 }
    const backed = () => canvas.width * canvas.height <= maxPixels
    return new Proxy(state, {
      get(target, key: string) {
        if (key in target) return target[key]
        if (key === 'getImageData') {
          return () => ({ data: backed() ? new Uint8ClampedArray([0, 0, 0, 255]) : new Uint8ClampedArray(4) })
        }
        return (...args: unknown[]) => {
          list.push({ name: key, args, lineWidth: Number(target.lineWidth) })
        }
      },
      set(target, key: string, value) {
        target[key] = value
        return true
      },
    }) as unknown as CanvasRenderingContext2D
  }
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
    return recordingContext(this)
  } as unknown as typeof HTMLCanvasElement.prototype.getContext

  HTMLCanvasElement.prototype.toBlob = function (this: HTMLCanvasElement, callback: BlobCallback) {
    fake.encoded.push({ width: this.width, height: this.height, calls: calls.get(this) ?? [] })
    queueMicrotask(() => callback(new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: 'image/jpeg' })))
  }

  class FakeImage {
    naturalWidth = 0
    naturalHeight = 0
    onload: (() => void) | null = null
    onerror: (() => void) | null = null
    set src(address: string) {
      fake.loaded.push(address)
      const decoded = decodeURIComponent(address)
      const match = Object.entries(options.pictures).find(([path]) => decoded.includes(path))
      queueMicrotask(() => {
        if (!match) return this.onerror?.()
        this.naturalWidth = match[1].width
        this.naturalHeight = match[1].height
        this.onload?.()
      })
    }
  }
  globalThis.Image = FakeImage as unknown as typeof Image

  fake.restore = () => {
    HTMLCanvasElement.prototype.getContext = originalGetContext
    HTMLCanvasElement.prototype.toBlob = originalToBlob
    globalThis.Image = OriginalImage
  }
  return fake
}
