import { useCallback, useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { FormValue, FormValues } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { applyFieldChange, countTasksForSubmit } from '../form/schema'
import { TaskForm } from '../form/TaskForm'
import { SameStyleDialogFrame } from './SameStyleDialogFrame'
import {
  estimateText,
  initialReferenceValues,
  referenceRefusal,
  referenceTaskInputs,
  sameStyleEstimate,
  shownReferenceFields,
  type ReferenceKind,
} from './sameStyleHelpers'
import { pickFolder, submitSameStyle, useGuardedSubmit } from './sameStyleSubmission'
import { IMAGE_SAME_STYLE, VIDEO_SAME_STYLE, type SameStyleDialogProps } from './sameStyleTypes'

const KINDS: Record<
  ReferenceKind,
  { productType: string; title: string; missing: string; notReady: string; created: string; createdMany: string }
> = {
  image: {
    productType: IMAGE_SAME_STYLE,
    title: 'inspirationPage.imageSameStyle',
    missing: 'inspirationPage.imageSameStyleConfigMissingSync',
    notReady: 'inspirationPage.imageSameStyleNotReady',
    created: 'inspirationPage.imageSameStyleTaskCreated',
    createdMany: 'inspirationPage.imageSameStyleTasksCreated',
  },
  video: {
    productType: VIDEO_SAME_STYLE,
    title: 'inspirationPage.videoSameStyle',
    missing: 'inspirationPage.videoSameStyleConfigMissingSync',
    notReady: 'inspirationPage.videoSameStyleNotReady',
    created: 'inspirationPage.videoSameStyleTaskCreated',
    createdMany: 'inspirationPage.videoSameStyleTasksCreated',
  },
}

interface Props extends SameStyleDialogProps {
  kind: ReferenceKind
}

// The image and video same-style dialogs: one reference, the product's
// reduced form pre-filled from it, one task or one group per submission.
export function ReferenceSameStyleDialog(props: Props) {
  const { kind, open, onOpenChange, definition, reference, presetConfig, session, pointsRules, workspaceContext } = props
  const { t } = useTranslation()
  const texts = KINDS[kind]
  const formId = `same-style-${kind}-${useId()}`
  const [values, setValues] = useState<FormValues>({})
  const { submitting, run } = useGuardedSubmit()

  // Rebuilt on every opening and whenever what they come from changes; the
  // workspace is compared by what it fixes, not by the object its page
  // makes anew on each render.
  const productImagePath = workspaceContext?.productImagePath
  const outputDir = workspaceContext?.outputDir
  const workspaceRef = useRef(workspaceContext)
  workspaceRef.current = workspaceContext
  useEffect(() => {
    if (!open || !definition || !reference) return
    setValues(initialReferenceValues(definition, kind, reference, presetConfig, workspaceRef.current))
  }, [open, definition, reference, presetConfig, kind, productImagePath, outputDir])

  const shownFields = shownReferenceFields(definition, kind, workspaceContext)
  const units = definition ? (workspaceContext ? 1 : countTasksForSubmit(definition, values)) : 0
  const estimate = definition ? sameStyleEstimate(definition, values, pointsRules, units) : undefined

  const valuesRef = useRef(values)
  valuesRef.current = values
  const changeField = useCallback(
    (key: string, value: FormValue) => setValues(applyFieldChange(shownFields, valuesRef.current, key, value)),
    [shownFields],
  )

  const submit = () =>
    run(() => {
      const refusal = referenceRefusal({
        kind,
        definition,
        reference,
        accessToken: session.accessToken,
        shownFields,
        values,
        workspace: workspaceContext,
        estimate: estimate ?? { perTask: 0, units: 0, total: 0 },
        pointsBalance: session.pointsBalance,
      })
      return submitSameStyle({
        // A missing definition or reference is always refused first.
        refusal,
        productType: texts.productType,
        notReadyKey: texts.notReady,
        inputs: () => (definition && reference ? referenceTaskInputs(definition, kind, values, reference, workspaceContext) : []),
        accessToken: session.accessToken,
        workspace: workspaceContext,
        typeLabel: translate(texts.title),
        createdKey: texts.created,
        createdManyKey: texts.createdMany,
        onTaskCreated: props.onTaskCreated,
        close: () => onOpenChange(false),
      })
    })

  return (
    <SameStyleDialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t(texts.title)}
      missingHint={definition ? undefined : t(texts.missing)}
      formId={formId}
      estimate={estimate ? estimateText(estimate) : ''}
      submitting={submitting}
      canSubmit={definition !== undefined && reference !== null}
    >
      <TaskForm
        fields={shownFields}
        formId={formId}
        values={values}
        onChange={changeField}
        onPickFile={() => undefined}
        onPickDirectory={(key) => void pickFolder((folder) => changeField(key, folder))}
        onSubmit={() => void submit()}
      />
    </SameStyleDialogFrame>
  )
}
