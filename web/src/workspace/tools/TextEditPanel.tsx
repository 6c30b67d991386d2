import { Loader2 } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { recognizeText } from '../../shared/commands/composite'
import { mapNativeError } from '../../shared/messages'
import { inputClass } from '../../home/form/styles'
import { ApplyChanges, ModelSelect, editOutputExtension, useCloudTool, type CloudToolProps } from './cloudToolTask'
import { freeOutputName, holds, inToolOrder } from './orderedChecks'
import { ToolPanel } from './ToolPanel'
import { TEXT_EDIT_PANEL_SIZE } from './toolPlacement'
import { recognizedLines, textEditChanges, textEditOcrEdits, textEditPrompt, type RecognizedLine } from './textEditPrompt'

export const TEXT_EDIT_PRODUCT_TYPE = 'cloud.image_text_edit'

const TEXT_EDIT = {
  productType: TEXT_EDIT_PRODUCT_TYPE,
  order: 'textEdit',
  labelKey: 'productWorkspace.features.textEdit',
  fileSuffixKey: 'productWorkspace.shared.textEditFileSuffix',
} as const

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
export function TextEditPanel({ position, onClose, onRecognizingChange, ...props }: TextEditPanelProps) {
  const { t } = useTranslation()
  const tool = useCloudTool(props, TEXT_EDIT, onClose)
  const { creating, sourcePath, session } = tool
  const [recognizing, setRecognizing] = useState(true)
  const [lines, setLines] = useState<RecognizedLine[]>([])
  const [edited, setEdited] = useState<string[]>([])
  const cost = tool.cost()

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
    const output = freeOutputName(tool.folder, tool.outputBaseName(), editOutputExtension(sourcePath))
    return tool.submit(
      inToolOrder('textEdit', {
        ...tool.sharedChecks(cost),
        recognising: holds(!recognizing, 'productWorkspace.canvas.recognizingText'),
        changedText: () => (prompt === null ? { text: t('productWorkspace.canvas.noTextChanged'), tone: 'info' } : null),
        // This panel asks for signing in with the general submit text, not its own name.
        T: holds((session.accessToken ?? '').trim() !== '', 'productWorkspace.shared.loginRequiredSubmit'),
        N: output.check,
      }),
      () => ({
        image: sourcePath,
        model_key: tool.model.value,
        prompt: prompt ?? '',
        custom_base_name: output.baseName(),
        output_dir: tool.folder,
        text_edit_ocr_edits: textEditOcrEdits(changes),
      }),
    )
  }

  const offered = tool.definition !== null && tool.definition !== undefined && tool.model.options.length > 0
  return (
    <ToolPanel
      title={t('productWorkspace.canvas.editText')}
      position={position}
      size={TEXT_EDIT_PANEL_SIZE}
      onClose={onClose}
      footer={
        <>
          <ModelSelect model={tool.model} disabled={creating} label={t('productWorkspace.canvas.textEditModelAria')} />
          <ApplyChanges cost={cost} creating={creating} disabled={recognizing || creating || !offered} onClick={() => void confirm()} />
        </>
      }
    >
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
    </ToolPanel>
  )
}
