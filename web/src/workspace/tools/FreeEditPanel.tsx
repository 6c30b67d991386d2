import { ImagePlus } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { fileAddress } from '../../shared/commands/bridge'
import { buttonClass, focusRing } from '../../home/form/styles'
import { fileNameOf } from '../../home/taskDisplay'
import { ApplyChanges, ModelSelect, editOutputExtension, pickImageFile, useCloudTool, type CloudToolProps } from './cloudToolTask'
import { freeOutputName, holds, inToolOrder } from './orderedChecks'
import { ToolPanel } from './ToolPanel'
import { FREE_EDIT_PANEL_SIZE } from './toolPlacement'

export const FREE_EDIT_PRODUCT_TYPE = 'cloud.image_free_edit'
export const MAX_FREE_EDIT_REFERENCES = 3

const FREE_EDIT = {
  productType: FREE_EDIT_PRODUCT_TYPE,
  order: 'freeEdit',
  labelKey: 'productWorkspace.features.freeEdit',
  fileSuffixKey: 'productWorkspace.shared.freeEditFileSuffix',
} as const

// Keeps the caret able to stand after a chip at the end of a line.
const CARET_SPACER = '\u200B'
const CHIP_NAME_LENGTH = 10

// The chip's caption: the file name, cut short, or a generic word.
export function chipCaption(path: string): string {
  const name = fileNameOf(path.trim())
  if (name === '') return '图片'
  return [...name].length > CHIP_NAME_LENGTH ? `${[...name].slice(0, CHIP_NAME_LENGTH).join('')}…` : name
}

// The prompt as the cloud reads it: each chip stands as "图2", "图3", … (the
// source image is the first picture), and the chips' files in that order.
export function extractFreeEditPrompt(area: Node): { prompt: string; referenceImages: string[] } {
  const referenceImages: string[] = []
  let text = ''
  const walk = (node: Node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        text += child.textContent ?? ''
      } else if (child instanceof HTMLElement) {
        const path = child.dataset.referencePath
        if (path !== undefined) {
          referenceImages.push(path)
          text += `图${referenceImages.length + 1}`
        } else if (child.tagName === 'BR') {
          text += '\n'
        } else {
          // A line the editor wrapped in its own block.
          if (text !== '' && !text.endsWith('\n')) text += '\n'
          walk(child)
        }
      }
    }
  }
  walk(area)
  return { prompt: text.split(CARET_SPACER).join('').trim(), referenceImages }
}

function makeChip(path: string): HTMLElement {
  const chip = document.createElement('span')
  chip.contentEditable = 'false'
  chip.dataset.referencePath = path
  chip.className = 'mx-0.5 inline-flex items-center gap-1 rounded-md bg-[var(--accent-soft)] px-1 align-middle text-xs'
  const picture = document.createElement('img')
  picture.src = fileAddress(path)
  picture.alt = ''
  picture.className = 'h-5 w-5 rounded object-cover'
  const caption = document.createElement('span')
  caption.textContent = chipCaption(path)
  chip.append(picture, caption)
  return chip
}

export interface FreeEditPanelProps extends Omit<CloudToolProps, 'onBack'> {
  position: { left: number; top: number }
  onClose: () => void
}

export function FreeEditPanel({ position, onClose, ...props }: FreeEditPanelProps) {
  const { t } = useTranslation()
  const tool = useCloudTool(props, FREE_EDIT, onClose)
  const { creating } = tool
  const area = useRef<HTMLDivElement>(null)
  // Where the caret last stood inside the area; the insert button takes focus away.
  const caret = useRef<Range | null>(null)
  const cost = tool.cost()

  useEffect(() => {
    const remember = () => {
      const selection = document.getSelection()
      if (!selection || selection.rangeCount === 0 || !area.current) return
      const range = selection.getRangeAt(0)
      if (area.current.contains(range.commonAncestorContainer)) caret.current = range.cloneRange()
    }
    document.addEventListener('selectionchange', remember)
    return () => document.removeEventListener('selectionchange', remember)
  }, [])

  const insertReference = async () => {
    const target = area.current
    if (!target) return
    if (extractFreeEditPrompt(target).referenceImages.length >= MAX_FREE_EDIT_REFERENCES) {
      toast.error(t('productWorkspace.shared.freeEditMaxRefs', { max: MAX_FREE_EDIT_REFERENCES }))
      return
    }
    const picked = await pickImageFile()
    const path = (Array.isArray(picked) ? picked[0] : picked)?.trim() ?? ''
    if (path === '' || !area.current) return
    const chip = makeChip(path)
    const spacer = document.createTextNode(CARET_SPACER)
    const range = caret.current && target.contains(caret.current.commonAncestorContainer) ? caret.current : null
    if (range) {
      range.deleteContents()
      range.insertNode(spacer)
      range.insertNode(chip)
    } else {
      target.append(chip, spacer)
    }
    // The caret goes after the chip, ready to type on.
    const after = document.createRange()
    after.setStartAfter(spacer)
    after.collapse(true)
    caret.current = after
    const selection = document.getSelection()
    selection?.removeAllRanges()
    selection?.addRange(after)
  }

  const confirm = () => {
    const { prompt, referenceImages } = area.current ? extractFreeEditPrompt(area.current) : { prompt: '', referenceImages: [] }
    const output = freeOutputName(tool.folder, tool.outputBaseName(), editOutputExtension(tool.sourcePath))
    return tool.submit(
      inToolOrder('freeEdit', {
        ...tool.sharedChecks(cost),
        prompt: holds(prompt !== '', 'productWorkspace.canvas.enterEditPrompt'),
        N: output.check,
      }),
      () => ({
        image: tool.sourcePath,
        model_key: tool.model.value,
        prompt,
        custom_base_name: output.baseName(),
        output_dir: tool.folder,
        ...(referenceImages.length > 0 ? { reference_images: referenceImages } : {}),
      }),
    )
  }

  return (
    <ToolPanel
      title={tool.label}
      position={position}
      size={FREE_EDIT_PANEL_SIZE}
      onClose={onClose}
      footer={
        <>
          <button type="button" className={buttonClass} disabled={creating} onClick={() => void insertReference()}>
            <ImagePlus size={16} aria-hidden="true" />
            {t('productWorkspace.shared.freeEditInsertRef')}
          </button>
          <ApplyChanges cost={cost} creating={creating} disabled={creating} onClick={() => void confirm()} />
        </>
      }
    >
      <ModelSelect
        model={tool.model}
        disabled={creating}
        label={t('productWorkspace.shared.freeEditModelAria')}
        emptyText={t('productWorkspace.shared.noModel')}
        placeholder={t('productWorkspace.shared.selectModel')}
      />
      <div
        ref={area}
        role="textbox"
        aria-multiline="true"
        aria-label={t('productWorkspace.shared.freeEditPromptAria')}
        aria-placeholder={t('productWorkspace.shared.freeEditPromptPlaceholder')}
        data-placeholder={t('productWorkspace.shared.freeEditPromptPlaceholder')}
        contentEditable={!creating}
        suppressContentEditableWarning
        className={`min-h-0 flex-1 overflow-y-auto rounded-lg border border-[var(--line)] p-2 text-sm whitespace-pre-wrap empty:before:text-[var(--muted)] empty:before:content-[attr(data-placeholder)] ${focusRing}`}
      />
    </ToolPanel>
  )
}
