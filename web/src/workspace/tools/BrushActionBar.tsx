import { Eraser, ImagePlus, Replace, Trash2, Undo2 } from 'lucide-react'
import { useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { BrushEditSquareAssets, LibraryProduct, ProductDefinition } from '../../shared/commands/types'
import { chosenPaths } from '../../home/form/fileRules'
import { buttonClass, inputClass } from '../../home/form/styles'
import { extensionOf } from '../../home/form/pathParts'
import type { Rect, Size } from '../canvas/scene/geometry'
import { actionBarPlacement, type BrushStroke } from './brushStrokes'
import {
  BackButton,
  ConfirmWithCost,
  ModelSelect,
  outputBaseName,
  pickImageFile,
  toolCost,
  useFieldChoice,
  type TasksCreatedHandler,
  type ToolSession,
  type useToolTask,
} from './cloudToolTask'
import { maskExported, paddedInput, squarePadded, type WrittenMask } from './maskExport'
import {
  creditsCover,
  definitionLoaded,
  freeOutputName,
  holds,
  inToolOrder,
  modelChosen,
  productReady,
  signedIn,
  sourceSelected,
} from './orderedChecks'

export const CONTENT_ERASE_PRODUCT_TYPE = 'cloud.content_erase'
export const CONTENT_REPLACE_PRODUCT_TYPE = 'cloud.content_replace'

export type BrushAction = 'idle' | 'erase' | 'replace'

export interface BrushTarget {
  path: string
  // In px of the canvas area.
  screenFrame: Rect
  // In canvas units, where the result card stands.
  frame: Rect
}

export interface BrushActionBarProps {
  target: BrushTarget
  strokes: readonly BrushStroke[]
  action: BrushAction
  onAction: (action: BrushAction) => void
  replacement: string
  onReplacement: (path: string) => void
  extraPrompt: string
  onExtraPrompt: (text: string) => void
  onUndo: () => void
  onClear: () => void
  product: Pick<LibraryProduct, 'productDirPath'>
  session: ToolSession
  definitions: Partial<Record<string, ProductDefinition | null>>
  pointsRules: unknown[]
  task: ReturnType<typeof useToolTask>
  onTasksCreated: TasksCreatedHandler
  onCreated: () => void
}

// Brush edits keep the source's own extension; png when it has none.
export function brushOutputExtension(sourcePath: string): string {
  return extensionOf(sourcePath.trim()) || 'png'
}

export function BrushActionBar(props: BrushActionBarProps) {
  const { t } = useTranslation()
  const { target, strokes, action, onAction, replacement, extraPrompt, product, session, definitions, pointsRules, task } = props
  const eraseDefinition = definitions[CONTENT_ERASE_PRODUCT_TYPE] ?? null
  const replaceDefinition = definitions[CONTENT_REPLACE_PRODUCT_TYPE] ?? null
  const eraseModel = useFieldChoice(eraseDefinition, 'model_key', {})
  const replaceModel = useFieldChoice(replaceDefinition, 'model_key', {})
  const folder = product.productDirPath.trim()
  const sourcePath = target.path.trim()
  const eraseCost = toolCost(pointsRules, CONTENT_ERASE_PRODUCT_TYPE, eraseModel.value)
  const replaceCost = toolCost(pointsRules, CONTENT_REPLACE_PRODUCT_TYPE, replaceModel.value, { extra_prompt: extraPrompt.trim() })

  const chooseReplacement = async () => {
    const [path] = chosenPaths(await pickImageFile())
    if (path) props.onReplacement(path.trim())
  }

  const confirm = (kind: 'erase' | 'replace') => {
    const replacing = kind === 'replace'
    const productType = replacing ? CONTENT_REPLACE_PRODUCT_TYPE : CONTENT_ERASE_PRODUCT_TYPE
    const label = t(replacing ? 'productWorkspace.features.contentReplace' : 'productWorkspace.features.contentErase')
    const definition = replacing ? replaceDefinition : eraseDefinition
    const modelKey = (replacing ? replaceModel : eraseModel).value
    const cost = replacing ? replaceCost : eraseCost
    const replacementImage = replacement.trim()
    const output = freeOutputName(
      folder,
      outputBaseName(sourcePath, replacing ? 'productWorkspace.shared.contentReplaceFileSuffix' : 'productWorkspace.shared.contentEraseFileSuffix'),
      brushOutputExtension(sourcePath),
    )
    let mask: WrittenMask | undefined
    let padded: BrushEditSquareAssets | undefined
    const shared = {
      S: sourceSelected(sourcePath),
      D: definitionLoaded(definition, label, 'productWorkspace.canvas.configNotLoaded'),
      T: signedIn(session.accessToken, label),
      mask: maskExported({
        sourcePath,
        strokes,
        frame: target.screenFrame,
        productFolder: folder,
        label,
        onMask: (written) => {
          mask = written
        },
      }),
      P: creditsCover(cost, session.pointsBalance),
      M: modelChosen(modelKey, label, 'productWorkspace.canvas.modelUnavailable'),
      R: productReady(productType, label),
      N: output.check,
      padding: squarePadded({
        sourcePath,
        mask: () => mask,
        productFolder: folder,
        onPadded: (assets) => {
          padded = assets
        },
      }),
    }
    const common = () => ({
      ...paddedInput(sourcePath, padded as BrushEditSquareAssets),
      model_key: modelKey,
      custom_base_name: output.baseName(),
      output_dir: folder,
    })
    return task.submit({
      productType,
      label,
      accessToken: session.accessToken,
      frame: target.frame,
      onTasksCreated: props.onTasksCreated,
      onCreated: props.onCreated,
      checks: replacing
        ? inToolOrder('contentReplace', { ...shared, replacementImage: holds(replacementImage !== '', 'productWorkspace.canvas.selectReplaceImage') })
        : inToolOrder('contentErase', shared),
      input: () => (replacing ? { ...common(), replacement_image: replacementImage, extra_prompt: extraPrompt.trim() } : common()),
    })
  }

  // The bar is placed by its own size, measured after each render.
  const barRef = useRef<HTMLDivElement>(null)
  const [barSize, setBarSize] = useState<Size>({ width: 0, height: 0 })
  useLayoutEffect(() => {
    const bar = barRef.current
    if (!bar) return
    const measured = { width: bar.offsetWidth, height: bar.offsetHeight }
    if (measured.width !== barSize.width || measured.height !== barSize.height) setBarSize(measured)
  })
  const placement = actionBarPlacement(strokes, target.screenFrame, barSize) ?? { left: 0, top: 0 }

  const busy = task.creating
  return (
    <div
      ref={barRef}
      role="toolbar"
      aria-label={t('productWorkspace.canvas.brush')}
      onPointerDown={(event) => event.stopPropagation()}
      style={placement}
      className="absolute z-30 flex items-center whitespace-nowrap gap-1.5 rounded-xl border border-[var(--line)] bg-[var(--panel)] p-1.5 text-[var(--text)] shadow-lg"
    >
      {action === 'idle' && (
        <>
          <button type="button" className={buttonClass} onClick={() => onAction('erase')}>
            <Eraser size={16} aria-hidden="true" />
            {t('productWorkspace.features.contentErase')}
          </button>
          <button type="button" className={buttonClass} onClick={() => onAction('replace')}>
            <Replace size={16} aria-hidden="true" />
            {t('productWorkspace.features.contentReplace')}
          </button>
          <button type="button" className={buttonClass} disabled={strokes.length === 0} onClick={props.onUndo}>
            <Undo2 size={16} aria-hidden="true" />
            {t('productWorkspace.canvas.undo')}
          </button>
          <button type="button" className={buttonClass} disabled={strokes.length === 0} onClick={props.onClear}>
            <Trash2 size={16} aria-hidden="true" />
            {t('productWorkspace.canvas.clear')}
          </button>
        </>
      )}
      {action === 'erase' && (
        <>
          <BackButton onClick={() => onAction('idle')} disabled={busy} />
          <ModelSelect model={eraseModel} disabled={busy} />
          <ConfirmWithCost cost={eraseCost} creating={busy} onClick={() => void confirm('erase')} />
        </>
      )}
      {action === 'replace' && (
        <>
          <BackButton onClick={() => onAction('idle')} disabled={busy} />
          <ModelSelect model={replaceModel} disabled={busy} />
          <button type="button" className={buttonClass} disabled={busy} onClick={() => void chooseReplacement()}>
            <ImagePlus size={16} aria-hidden="true" />
            {replacement.trim() !== '' ? t('productWorkspace.canvas.replaceImageSelected') : t('productWorkspace.canvas.replaceImage')}
          </button>
          <input
            type="text"
            value={extraPrompt}
            disabled={busy}
            placeholder={t('productWorkspace.canvas.supplementPromptOptional')}
            aria-label={t('productWorkspace.canvas.supplementPromptOptional')}
            onChange={(event) => props.onExtraPrompt(event.target.value)}
            className={`${inputClass} !w-48`}
          />
          <ConfirmWithCost cost={replaceCost} creating={busy} onClick={() => void confirm('replace')} />
        </>
      )}
    </div>
  )
}
