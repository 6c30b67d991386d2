// The generation dialogs the page offers, each given its open flag and
// preset. A feature whose dialog is not part of the page renders nothing.
import type { ComponentType } from 'react'
import { FEATURE_DIALOGS, type FeatureDialog, type FeatureDialogProps, type FeatureDialogsState } from './featureDialogs'

export type FeatureDialogViews = Partial<Record<FeatureDialog, ComponentType<FeatureDialogProps>>>

// The dialogs built so far, by feature.
export const FEATURE_DIALOG_VIEWS: FeatureDialogViews = {}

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
