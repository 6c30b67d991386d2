// The generation dialogs the page offers, each given its open flag and
// preset. A feature whose dialog is not part of the page renders nothing.
import type { ComponentType } from 'react'
import { AmazonAPlusDialog } from './dialogs/AmazonAPlusDialog'
import { DetailImageDialog } from './dialogs/DetailImageDialog'
import { MainImageDialog } from './dialogs/MainImageDialog'
import { MainProductVideoDialog } from './dialogs/MainProductVideoDialog'
import { MarketingAdDialog, MarketingContentDialog } from './dialogs/MarketingDialog'
import { ModelDisplayDialog } from './dialogs/ModelDisplayDialog'
import { PreciseVideoReplaceDialog } from './dialogs/PreciseVideoReplaceDialog'
import { SceneImageDialog } from './dialogs/SceneImageDialog'
import { SellingPointDialog } from './dialogs/SellingPointDialog'
import { SpokenCommerceVideoDialog } from './dialogs/SpokenCommerceVideoDialog'
import { VideoProductReplaceDialog } from './dialogs/VideoProductReplaceDialog'
import { ViralVideoReplicaDialog } from './dialogs/ViralVideoReplicaDialog'
import { FEATURE_DIALOGS, type FeatureDialog, type FeatureDialogProps, type FeatureDialogsState } from './featureDialogs'

export type FeatureDialogViews = Partial<Record<FeatureDialog, ComponentType<FeatureDialogProps>>>

// The dialog of each feature.
export const FEATURE_DIALOG_VIEWS: FeatureDialogViews = {
  mainImage: MainImageDialog,
  sellingPointConversion: SellingPointDialog,
  detailImage: DetailImageDialog,
  amazonAPlus: AmazonAPlusDialog,
  modelDisplay: ModelDisplayDialog,
  sceneImage: SceneImageDialog,
  marketingContent: MarketingContentDialog,
  marketingAdPlatform: MarketingAdDialog,
  mainProductVideo: MainProductVideoDialog,
  spokenCommerceVideo: SpokenCommerceVideoDialog,
  viralVideoReplica: ViralVideoReplicaDialog,
  videoProductReplace: VideoProductReplaceDialog,
  videoProductPreciseReplace: PreciseVideoReplaceDialog,
}

interface Props extends Omit<FeatureDialogProps, 'open' | 'onOpenChange' | 'baseImagePathOverride' | 'initialVideoPath'> {
  state: FeatureDialogsState
  onClose: (dialog: FeatureDialog) => void
}

export function FeatureDialogHost({ state, onClose, ...shared }: Props) {
  return (
    <>
      {FEATURE_DIALOGS.map((dialog) => {
        const View = FEATURE_DIALOG_VIEWS[dialog]
        if (!View) return null
        const { open, preset } = state[dialog]
        return (
          <View
            key={dialog}
            {...shared}
            open={open}
            onOpenChange={(next) => {
              if (!next) onClose(dialog)
            }}
            baseImagePathOverride={preset?.baseImagePathOverride ?? null}
            initialVideoPath={preset?.initialVideoPath ?? null}
          />
        )
      })}
    </>
  )
}
