// A video's cover: the first frame among a few early moments that is not
// almost black, with a play badge, as a JPEG data address. The canvas draws
// it in place of the video, so a long list of videos decodes no video.

export const COVER_PROBE_SECONDS = [0.05, 0.2, 0.5, 1] as const
export const COVER_LIMIT_MS = 5_000
export const COVER_MIN_BRIGHTNESS = 10
const SAMPLE_SIDE = 24
const FALLBACK_WIDTH = 640
const FALLBACK_HEIGHT = 360

// The average of (r + g + b) / 3 over RGBA pixels.
export function averageBrightness(pixels: ArrayLike<number>): number {
  let sum = 0
  let count = 0
  for (let at = 0; at + 3 < pixels.length; at += 4) {
    sum += (pixels[at] + pixels[at + 1] + pixels[at + 2]) / 3
    count += 1
  }
  return count === 0 ? 0 : sum / count
}

// The moments tried, never past the end of a short video.
export function probeTimes(duration: number): number[] {
  const last = Number.isFinite(duration) && duration > 0 ? Math.max(0, duration - 0.01) : Infinity
  return COVER_PROBE_SECONDS.map((seconds) => Math.min(seconds, last))
}

function drawBadge(context: CanvasRenderingContext2D, width: number, height: number) {
  const radius = Math.max(22, Math.round(0.11 * Math.min(width, height)))
  const cx = width / 2
  const cy = height / 2
  context.beginPath()
  context.arc(cx, cy, radius, 0, Math.PI * 2)
  context.fillStyle = 'rgba(17,24,39,0.72)'
  context.fill()
  context.lineWidth = 2
  context.strokeStyle = 'rgba(226,232,240,0.95)'
  context.stroke()
  context.beginPath()
  context.moveTo(cx - radius * 0.3, cy - radius * 0.45)
  context.lineTo(cx + radius * 0.5, cy)
  context.lineTo(cx - radius * 0.3, cy + radius * 0.45)
  context.closePath()
  context.fillStyle = 'rgba(226,232,240,0.95)'
  context.fill()
}

// Resolves to null when no bright frame is found, the video fails, or the
// limit passes; `cancelled` lets a removed item stop the work early.
export function makeVideoCover(address: string, cancelled: () => boolean = () => false, limitMs = COVER_LIMIT_MS): Promise<string | null> {
  return new Promise((resolve) => {
    const video = document.createElement('video')
    let done = false
    const finish = (cover: string | null) => {
      if (done) return
      done = true
      clearTimeout(timer)
      video.onloadedmetadata = null
      video.onseeked = null
      video.onerror = null
      video.removeAttribute('src')
      video.load()
      resolve(cancelled() ? null : cover)
    }
    const timer = setTimeout(() => finish(null), limitMs)
    let times: number[] = []
    let next = 0
    const seekNext = () => {
      if (cancelled() || next >= times.length) return finish(null)
      video.currentTime = times[next]
      next += 1
    }
    video.crossOrigin = 'anonymous'
    video.muted = true
    video.playsInline = true
    video.preload = 'metadata'
    video.onerror = () => finish(null)
    video.onloadedmetadata = () => {
      times = probeTimes(video.duration)
      seekNext()
    }
    video.onseeked = () => {
      try {
        const width = video.videoWidth || FALLBACK_WIDTH
        const height = video.videoHeight || FALLBACK_HEIGHT
        const sample = document.createElement('canvas')
        sample.width = SAMPLE_SIDE
        sample.height = SAMPLE_SIDE
        const small = sample.getContext('2d')
        if (!small) return finish(null)
        small.drawImage(video, 0, 0, SAMPLE_SIDE, SAMPLE_SIDE)
        if (averageBrightness(small.getImageData(0, 0, SAMPLE_SIDE, SAMPLE_SIDE).data) < COVER_MIN_BRIGHTNESS) return seekNext()
        const frame = document.createElement('canvas')
        frame.width = width
        frame.height = height
        const context = frame.getContext('2d')
        if (!context) return finish(null)
        context.drawImage(video, 0, 0, width, height)
        drawBadge(context, width, height)
        finish(frame.toDataURL('image/jpeg', 0.86))
      } catch {
        finish(null)
      }
    }
    video.src = address
  })
}
