// For tests of the in-page video probes: the video elements the page makes
// report what `next` says, in its events, once their address is set. jsdom
// plays nothing itself. Undone by `vi.restoreAllMocks()`.
import { vi } from 'vitest'

export interface VideoStand {
  duration: number
  width: number
  height: number
  events: string[]
}

export interface StoodVideos {
  // What the next element made will report.
  next: VideoStand
  made: HTMLVideoElement[]
  // Every address an element was given, in order.
  addresses: string[]
}

export function standInVideoElements(initial: VideoStand): StoodVideos {
  const videos: StoodVideos = { next: { ...initial }, made: [], addresses: [] }
  const realCreate = document.createElement.bind(document)
  vi.spyOn(document, 'createElement').mockImplementation((tag: string, options?: ElementCreationOptions) => {
    const element = realCreate(tag, options)
    if (tag !== 'video') return element
    const video = element as HTMLVideoElement
    const own = { ...videos.next }
    Object.defineProperty(video, 'duration', { get: () => own.duration })
    Object.defineProperty(video, 'videoWidth', { get: () => own.width })
    Object.defineProperty(video, 'videoHeight', { get: () => own.height })
    Object.defineProperty(video, 'load', { value: () => {} })
    Object.defineProperty(video, 'src', {
      set: (address: string) => {
        videos.addresses.push(address)
        video.setAttribute('src', address)
        queueMicrotask(() => {
          for (const name of own.events) video.dispatchEvent(new Event(name))
        })
      },
    })
    videos.made.push(video)
    return video
  })
  return videos
}
