// The video features whose tasks a reopened workspace finds again by name.
// A task keeps the name it was given when it was created, in whatever
// language the page spoke then, or one of the fixed Chinese names the
// cloud flows use; either way it stands for the feature, and is shown in
// the language spoken now.
import { languageTexts, translate } from '../../shared/i18n'
import { LANGUAGES } from '../../shared/i18n/languages'

export const FEATURE_CHINESE_NAMES = {
  spokenCommerceVideo: '口播带货视频',
  videoProductReplace: '视频主体替换',
  videoProductPreciseReplace: '视频商品精准替换',
  viralVideoReplica: '爆款视频复刻',
} as const

export type VideoFeature = keyof typeof FEATURE_CHINESE_NAMES

const FEATURES = Object.keys(FEATURE_CHINESE_NAMES) as VideoFeature[]

// Trimmed name -> the feature it names.
export type FeatureLabels = ReadonlyMap<string, VideoFeature>

export function featureTextKey(feature: VideoFeature): string {
  return `productWorkspace.features.${feature}`
}

let loading: Promise<FeatureLabels> | null = null

// Every language's text of every feature, and the fixed names, read once
// per page: the other languages' texts are chunks of their own.
export function loadFeatureLabels(): Promise<FeatureLabels> {
  loading ??= readFeatureLabels()
  return loading
}

// A language whose texts cannot be loaded is left out rather than failing
// the search.
async function readFeatureLabels(): Promise<FeatureLabels> {
  const labels = new Map<string, VideoFeature>()
  for (const feature of FEATURES) labels.set(FEATURE_CHINESE_NAMES[feature], feature)
  const loaded = await Promise.all(LANGUAGES.map((language) => languageTexts(language).catch(() => null)))
  for (const texts of loaded) {
    const features = (texts as { productWorkspace?: { features?: Record<string, unknown> } } | null)?.productWorkspace?.features
    if (!features) continue
    for (const feature of FEATURES) {
      const text = features[feature]
      if (typeof text === 'string' && text.trim() !== '') labels.set(text.trim(), feature)
    }
  }
  return labels
}

export function featureOfName(labels: FeatureLabels, name: unknown): VideoFeature | undefined {
  return typeof name === 'string' ? labels.get(name.trim()) : undefined
}

// A feature's name in the language spoken now; any other non-blank name as
// it is; the fallback for none.
export function shownTaskLabel(labels: FeatureLabels, name: unknown, fallback: VideoFeature): string {
  const feature = featureOfName(labels, name)
  if (feature) return translate(featureTextKey(feature))
  if (typeof name === 'string' && name.trim() !== '') return name.trim()
  return translate(featureTextKey(fallback))
}
