import { useEffect, useState } from 'react'
import { extractAssetLibraryVideoPoster } from '../../shared/commands/library'

// Posters asked for or made, per file and version, for as long as the page
// lives: a card that remounts (a reload, a new page, the view chosen again)
// finds its poster here instead of running ffmpeg once more. A failed
// extraction is forgotten, so a later mount may try again.
const posters = new Map<string, Promise<string>>()

function posterOf(videoPath: string, version: string | number): Promise<string> {
  const key = `${videoPath}\n${version}`
  let poster = posters.get(key)
  if (poster === undefined) {
    poster = extractAssetLibraryVideoPoster(videoPath).then((path) => {
      if (typeof path !== 'string' || path.trim() === '') throw new Error('no poster')
      return path
    })
    posters.set(key, poster)
    poster.catch(() => {
      if (posters.get(key) === poster) posters.delete(key)
    })
  }
  return poster
}

export type PosterState = { phase: 'idle' } | { phase: 'loading' } | { phase: 'ready'; path: string } | { phase: 'failed' }

// The poster of a video asset, asked for only once `wanted` holds (the card
// has come near view) and again when the file, its kind or its version change.
export function useAssetPoster(videoPath: string, isVideo: boolean, version: string | number, wanted: boolean): PosterState {
  const [state, setState] = useState<PosterState>({ phase: 'idle' })
  const path = videoPath.trim()
  useEffect(() => {
    if (!isVideo || !wanted || path === '') {
      setState({ phase: 'idle' })
      return
    }
    let current = true
    setState({ phase: 'loading' })
    posterOf(path, version).then(
      (poster) => {
        if (current) setState({ phase: 'ready', path: poster })
      },
      () => {
        if (current) setState({ phase: 'failed' })
      },
    )
    return () => {
      current = false
    }
  }, [path, isVideo, version, wanted])
  return state
}

export function forgetPostersForTesting(): void {
  posters.clear()
}
