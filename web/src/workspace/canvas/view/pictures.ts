// The pictures an item's Konva image draws: one drawn at a time, those
// still loading known to the item until they answer, so a removed item can
// let go of every one.

import type Konva from 'konva'

export interface PictureHolder {
  image: Konva.Image
  // Pictures still loading for this item; emptied when it is removed.
  pictures: Set<HTMLImageElement>
  disposed: boolean
}

export function trackPicture(holder: PictureHolder): HTMLImageElement {
  const picture = new window.Image()
  holder.pictures.add(picture)
  return picture
}

export function settlePicture(holder: PictureHolder, picture: HTMLImageElement) {
  picture.onload = null
  picture.onerror = null
  holder.pictures.delete(picture)
}

// An empty address, not a removed attribute: Chromium keeps an image whose
// src attribute was removed alive for as long as the page (it registers a
// viewport listener for it that is never dropped), so every deleted item
// would stay in memory.
export const emptyPicture = (picture: CanvasImageSource | undefined) => {
  if (!(picture instanceof HTMLImageElement)) return
  picture.onload = null
  picture.onerror = null
  picture.src = ''
}

// The picture drawn before lets go of its data.
export function drawPicture(holder: PictureHolder, picture: HTMLImageElement) {
  const before = holder.image.image()
  holder.image.image(picture)
  if (before !== picture) emptyPicture(before)
}

// A removed item: its late loads and measurements are ignored, its
// pictures emptied, its engine listeners and shape gone.
export function releasePictures(holder: PictureHolder) {
  holder.disposed = true
  for (const picture of holder.pictures) emptyPicture(picture)
  holder.pictures.clear()
  emptyPicture(holder.image.image())
  holder.image.off()
  holder.image.destroy()
}
