// jsdom has no 2D context and loads no pictures: a context that draws
// nothing and pictures that "decode" to the sizes given by a part of their
// address stand in for both, for tests that run the canvas engine.

type Size = { width: number; height: number }

export function installFakeCanvasMedia(sizes: Record<string, Size>, fallback: Size = { width: 640, height: 640 }) {
  const pictures: HTMLImageElement[] = []
  const getContext = HTMLCanvasElement.prototype.getContext
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')!
  const naturalWidth = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'naturalWidth')!
  const naturalHeight = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'naturalHeight')!
  const decoded = new WeakMap<HTMLImageElement, Size>()
  HTMLCanvasElement.prototype.getContext = function () {
    return new Proxy({} as Record<string, unknown>, {
      get: (target, key: string) => {
        if (key in target) return target[key]
        if (key === 'measureText') return () => ({ width: 0 })
        if (key === 'getImageData') return () => ({ data: new Uint8ClampedArray(4) })
        return () => ({ addColorStop() {} })
      },
      set: (target, key: string, value) => {
        target[key] = value
        return true
      },
    })
  } as unknown as typeof getContext
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    configurable: true,
    get(this: HTMLImageElement) {
      return this.getAttribute('src') ?? ''
    },
    set(this: HTMLImageElement, address: string) {
      this.setAttribute('src', address)
      pictures.push(this)
      const text = decodeURIComponent(address)
      const size = Object.entries(sizes).find(([part]) => text.includes(part))?.[1] ?? fallback
      queueMicrotask(() => {
        if (this.getAttribute('src') !== address) return
        decoded.set(this, size)
        this.onload?.(new Event('load'))
      })
    },
  })
  Object.defineProperty(HTMLImageElement.prototype, 'naturalWidth', { configurable: true, get() { return decoded.get(this)?.width ?? 0 } })
  Object.defineProperty(HTMLImageElement.prototype, 'naturalHeight', { configurable: true, get() { return decoded.get(this)?.height ?? 0 } })
  const restore = () => {
    HTMLCanvasElement.prototype.getContext = getContext
    Object.defineProperty(HTMLImageElement.prototype, 'src', src)
    Object.defineProperty(HTMLImageElement.prototype, 'naturalWidth', naturalWidth)
    Object.defineProperty(HTMLImageElement.prototype, 'naturalHeight', naturalHeight)
  }
  return { pictures, restore }
}
