import { Loader2, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { recognizeText } from '../../shared/commands/composite'
import { mapNativeError } from '../../shared/messages'
import { focusRing, inputClass } from '../../home/form/styles'
import { joinPath } from '../../home/form/pathParts'
import {
  ApplyChanges,
  OptionSelect,
  editOutputExtension,
  outputBaseName,
  toolCost,
  useFieldChoice,
  useToolTask,
  type CloudToolProps,
} from './cloudToolTask'
import {
  creditsCover,
  definitionLoaded,
  holds,
  inToolOrder,
  modelChosen,
  outputNameFree,
  productFolderSet,
  productReady,
  sourceSelected,
} from './orderedChecks'
import { TEXT_EDIT_PANEL_SIZE } from './toolPlacement'
import { recognizedLines, textEditChanges, textEditOcrEdits, textEditPrompt, type RecognizedLine } from './textEditPrompt'

export const TEXT_EDIT_PRODUCT_TYPE = 'cloud.image_text_edit'

// A text area tall enough for its line without growing past eight rows.
export function textAreaRows(text: string): number {
  const breaks = (text.match(/\n/g) ?? []).length
  return Math.min(8, Math.max(2, breaks + 1 + Math.ceil(text.length / 36)))
}

export interface TextEditPanelProps extends Omit<CloudToolProps, 'onBack'> {
  // The window position from placeTool.
  position: { left: number; top: number }
  // Also after recognition failed and after a task was created.
  onClose: () => void
  // The bar's Text edit button spins while recognition runs.
  onRecognizingChange?: (recognizing: boolean) => void
}

// Mounted per opening for one image: recognition starts at once, and
// another image gets a fresh panel with no lines.
export function TextEditPanel({
  source,
  product,
  session,
  definition,
  pointsRules,
  onTasksCreated,
  position,
  onClose,
  onRecognizingChange,
}: TextEditPanelProps) {
  const { t } = useTranslation()
  const label = t('productWorkspace.features.textEdit')
  const [recognizing, setRecognizing] = useState(true)
  const [lines, setLines] = useState<RecognizedLine[]>([])
  const [edited, setEdited] = useState<string[]>([])
  const model = useFieldChoice(definition, 'model_key', {})
  const { creating, submit } = useToolTask()
  const cost = toolCost(pointsRules, TEXT_EDIT_PRODUCT_TYPE, model.value)
  const folder = product.productDirPath.trim()
  const sourcePath = source?.path.trim() ?? ''

  // The latest callbacks, without restarting recognition when the host re-renders.
  const latest = useRef({ onClose, onRecognizingChange, session })
  latest.current = { onClose, onRecognizingChange, session }

  useEffect(() => {
    let live = true
    setRecognizing(true)
    latest.current.onRecognizingChange?.(true)
    recognizeText(sourcePath, latest.current.session)
      .then((result) => {
        if (!live) return
        const found = recognizedLines(result)
        setLines(found)
        setEdited(found.map((line) => line.text))
        if (found.length === 0) toast.info(t('productWorkspace.canvas.noTextRecognized'))
      })
      .catch((failure: unknown) => {
        if (!live) return
        toast.error(mapNativeError(failure, t('productWorkspace.canvas.ocrFailed')))
        latest.current.onClose()
      })
      .finally(() => {
        if (!live) return
        setRecognizing(false)
        latest.current.onRecognizingChange?.(false)
      })
    return () => {
      live = false
      latest.current.onRecognizingChange?.(false)
    }
  }, [sourcePath, t])

  const confirm = () => {
    const changes = textEditChanges(lines, edited)
    const prompt = textEditPrompt(changes)
    let baseName = outputBaseName(sourcePath, 'productWorkspace.shared.textEditFileSuffix')
    const fallbackBaseName = baseName
    return submit({
      productType: TEXT_EDIT_PRODUCT_TYPE,
      label,
      accessToken: session.accessToken,
      frame: source?.frame ?? null,
      onTasksCreated,
      onCreated: onClose,
      checks: inToolOrder('textEdit', {
        S: sourceSelected(source?.path),
        recognising: holds(!recognizing, 'productWorkspace.canvas.recognizingText'),
        changedText: () => (prompt === null ? { text: t('productWorkspace.canvas.noTextChanged'), tone: 'info' } : null),
        T: holds((session.accessToken ?? '').trim() !== '', 'productWorkspace.shared.loginRequiredSubmit'),
        D: definitionLoaded(definition, label),
        M: modelChosen(model.value, label),
        F: productFolderSet(folder, label),
        R: productReady(TEXT_EDIT_PRODUCT_TYPE, label),
        P: creditsCover(cost, session.pointsBalance),
        N: outputNameFree({
          desiredPath: joinPath(folder, `${baseName}.${editOutputExtension(sourcePath)}`),
          fallbackBaseName,
          onBaseName: (free) => {
            baseName = free
          },
        }),
      }),
      input: () => ({
        image: sourcePath,
        model_key: model.value,
        prompt: prompt ?? '',
        custom_base_name: baseName,
        output_dir: folder,
        text_edit_ocr_edits: textEditOcrEdits(changes),
      }),
    })
  }

  const offered = definition !== null && definition !== undefined && model.options.length > 0
  return (
    <section
      aria-label={t('productWorkspace.canvas.editText')}
      style={{ left: position.left, top: position.top, width: TEXT_EDIT_PANEL_SIZE.width, height: TEXT_EDIT_PANEL_SIZE.height }}
      onPointerDown={(event) => event.stopPropagation()}
      onWheel={(event) => event.stopPropagation()}
      className="fixed z-40 flex flex-col gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] p-4 text-[var(--text)] shadow-2xl"
    >
      <header className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">{t('productWorkspace.canvas.editText')}</h2>
        <button type="button" aria-label={t('common.close')} onClick={onClose} className={`rounded-md p-1 ${focusRing}`}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
        {recognizing ? (
          <p role="status" className="inline-flex items-center gap-2 text-sm text-[var(--muted)]">
            <Loader2 className="animate-spin" size={16} aria-hidden="true" />
            {t('productWorkspace.canvas.recognizingText')}
          </p>
        ) : lines.length === 0 ? (
          <p className="text-sm text-[var(--muted)]">{t('productWorkspace.canvas.noOcrResult')}</p>
        ) : (
          lines.map((line, index) => (
            <textarea
              key={index}
              aria-label={line.text}
              rows={textAreaRows(edited[index] ?? '')}
              value={edited[index] ?? ''}
              disabled={creating}
              onChange={(event) => {
                const text = event.target.value
                setEdited((current) => current.map((value, at) => (at === index ? text : value)))
              }}
              className={`${inputClass} resize-none`}
            />
          ))
        )}
      </div>
      <footer className="flex items-center gap-2">
        <OptionSelect
          label={t('productWorkspace.canvas.textEditModelAria')}
          options={model.options}
          value={model.value}
          onChange={model.setValue}
          disabled={creating}
          emptyText={t('productWorkspace.shared.noModelOptions')}
        />
        <ApplyChanges cost={cost} creating={creating} disabled={recognizing || creating || !offered} onClick={() => void confirm()} />
      </footer>
    </section>
  )
}
