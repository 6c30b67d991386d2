// How the inspiration view reads the catalog's items: which can start a
// same-style task, and what a chosen item opens.
import type { InspirationItem, InspirationPage } from '../../shared/cloud/inspirations'
import { isRemote } from '../../shared/commands/composite'
import type { ProductDefinition } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { splitPresetList } from '../sameStyle/sameStyleHelpers'
import type { SameStyleImageSet, SameStyleReference } from '../sameStyle/sameStyleTypes'

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

// The pictures of an image set; its addresses are joined by "@@".
export function imageSetPictures(item: Pick<InspirationItem, 'mediaUrl'>): string[] {
  return splitPresetList(item.mediaUrl)
}

// An image set is used only when every picture is a public address: the
// cloud cannot fetch a path on this machine. Any other item needs the
// prompt it would be reproduced with.
export function isInspirationUsable(item: InspirationItem): boolean {
  if (item.mediaType === 'image_set') {
    const pictures = imageSetPictures(item)
    return pictures.length > 0 && pictures.every((picture) => isRemote(picture))
  }
  return text(item.presetPrompt).trim() !== ''
}

// Why the same-style button is off, or its own name when it is on.
export function sameStyleTooltip(item: InspirationItem): string {
  if (isInspirationUsable(item)) return translate('inspirationPage.sameStyle')
  return translate(item.mediaType === 'image_set' ? 'inspirationPage.imageSetMediaInvalid' : 'inspirationPage.noPresetPrompt')
}

export function inspirationToReference(item: InspirationItem, now: number = Date.now()): SameStyleReference {
  return {
    id: item.id,
    name: item.name,
    mediaType: item.mediaType === 'video' ? 'video' : 'image',
    filePath: text(item.mediaUrl).trim(),
    promptStatus: 'success',
    reusePrompt: text(item.presetPrompt),
    createdAt: now,
    updatedAt: now,
  }
}

export interface SameStyleDefinitions {
  image: ProductDefinition | undefined
  video: ProductDefinition | undefined
}

export type SameStyleOpening =
  | { dialog: 'imageSet'; item: SameStyleImageSet }
  | { dialog: 'image' | 'video'; reference: SameStyleReference; presetConfig: string | undefined }
  | { refusal: string }

// What pressing "Create same style" on a usable item opens.
export function sameStyleOpening(item: InspirationItem, definitions: SameStyleDefinitions): SameStyleOpening {
  if (item.mediaType === 'image_set') {
    if (!definitions.image) return { refusal: translate('inspirationPage.imageSameStyleConfigMissing') }
    return {
      dialog: 'imageSet',
      item: { name: item.name, mediaUrl: item.mediaUrl, presetPrompt: item.presetPrompt, presetConfig: item.presetConfig },
    }
  }
  const address = text(item.mediaUrl).trim()
  if (address === '' || !isRemote(address)) return { refusal: translate('inspirationPage.invalidMediaUrl') }
  const video = item.mediaType === 'video'
  if (!(video ? definitions.video : definitions.image)) {
    const feature = translate(video ? 'mediaSourcePicker.mediaTypeVideo' : 'mediaSourcePicker.mediaTypeImage')
    return { refusal: translate('inspirationPage.sameStyleConfigMissing', { feature }) }
  }
  const preset = text(item.presetConfig).trim()
  return {
    dialog: video ? 'video' : 'image',
    reference: inspirationToReference(item),
    presetConfig: preset === '' ? undefined : preset,
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// A page as the view keeps it: items that are not a list count as none, and
// an entry that is not an object is skipped.
export function normalizeInspirationPage(answer: unknown, requestedPage: number): InspirationPage {
  const record = isRecord(answer) ? answer : {}
  const items = Array.isArray(record.items) ? record.items : []
  const page = typeof record.page === 'number' && Number.isFinite(record.page) ? record.page : requestedPage
  return {
    items: items.filter((entry): entry is InspirationItem => isRecord(entry)),
    page,
    hasMore: record.hasMore === true,
  }
}
