import { ImageIcon } from 'lucide-react'
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react'

// How close to the visible part of the scroll area a picture must come before
// it loads, and the load-more sentinel of an endless list before the next page
// is asked for.
export const PICTURE_MARGIN_PX = 100
export const LOAD_MORE_MARGIN_PX = 200

// The scroll area the pictures of a grid are measured against. Without it
// (or before it is mounted) they are measured against the window.
const ScrollRootContext = createContext<Element | null>(null)

export function LazyScrollRoot({ root, children }: { root: Element | null; children: ReactNode }) {
  return <ScrollRootContext.Provider value={root}>{children}</ScrollRootContext.Provider>
}

// Turns true once the element (kept in state by the caller, through a
// callback ref, so that this runs once it is mounted) has come within `marginPx` (vertically) of the
// visible scroll area, and stays true: a picture that has loaded is not
// dropped again when it scrolls away. A web view without an intersection
// observer has everything near at once.
export function useNearView(element: Element | null, marginPx: number = PICTURE_MARGIN_PX): boolean {
  const root = useContext(ScrollRootContext)
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined')
  useEffect(() => {
    if (near || element === null) return
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          setNear(true)
          observer.disconnect()
        }
      },
      { root, rootMargin: `${marginPx}px 0px` },
    )
    observer.observe(element)
    return () => observer.disconnect()
  }, [near, root, marginPx, element])
  return near
}

interface LazyPictureProps {
  // The address to load (a file address made by the caller); empty shows the
  // placeholder only.
  src: string
  alt: string
  className?: string
  // Drawn in place of the picture before it is near, when there is none and
  // when it fails to load.
  placeholder?: ReactNode
}

function DefaultPlaceholder() {
  return <ImageIcon aria-hidden size={28} className="text-[var(--muted)]" />
}

// A picture that loads only when it comes near the visible scroll area.
export function LazyPicture({ src, alt, className = '', placeholder }: LazyPictureProps) {
  const [holder, setHolder] = useState<HTMLDivElement | null>(null)
  const near = useNearView(holder)
  const [failedSrc, setFailedSrc] = useState<string | null>(null)
  const show = near && src !== '' && failedSrc !== src
  return (
    <div ref={setHolder} className={`relative flex items-center justify-center overflow-hidden bg-[var(--accent-soft)] ${className}`}>
      {show ? (
        <img
          src={src}
          alt={alt}
          decoding="async"
          draggable={false}
          className="h-full w-full object-cover"
          onError={() => setFailedSrc(src)}
        />
      ) : (
        (placeholder ?? <DefaultPlaceholder />)
      )}
    </div>
  )
}
