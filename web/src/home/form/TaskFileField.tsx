import { useState } from 'react'
import * as AlertDialog from '@radix-ui/react-alert-dialog'
import * as Tooltip from '@radix-ui/react-tooltip'
import { FilePlus, FolderPlus, Trash2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { TASK_FILE_TOOLTIP_DELAY_MS } from '../../shared/commands/polls'
import { openDialog } from '../../shared/commands/shell'
import { scanTaskFilesInDirectory, validateTaskFiles } from '../../shared/commands/tasks'
import type { FormValue, TaskFileEntry, TaskFormField } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { fileNameOf, formatByteSize } from '../taskDisplay'
import { chosenPaths, countLimitOf, dottedList, listValue, normaliseExtensions, pageErrorMessage } from './fileRules'
import { buttonClass, focusRing, hintClass, primaryButtonClass } from './styles'

interface Props {
  field: TaskFormField
  value: FormValue | undefined
  onChange: (value: FormValue) => void
}

export const DEFAULT_TASK_FILE_LIMIT = 50
const TOOLTIP_GAP_PX = 8

// The lower-cased text after the last dot of the file name; "-" when there
// is none or the dot is first or last.
export function extensionColumn(path: string): string {
  const name = fileNameOf(path)
  const dot = name.lastIndexOf('.')
  if (dot <= 0 || dot === name.length - 1) return '-'
  return name.slice(dot + 1).toLowerCase()
}

function tooltipWidth(): number {
  return Math.min(680, Math.floor(window.innerWidth * 0.8))
}

export function TaskFileField({ field, value, onChange }: Props) {
  const { t } = useTranslation()
  const [sizes, setSizes] = useState<Record<string, number>>({})
  const [confirming, setConfirming] = useState(false)
  const multiple = field.multiple === true
  const extensions = normaliseExtensions(field.fileExt)
  const limit = multiple ? countLimitOf(field, DEFAULT_TASK_FILE_LIMIT) : 1
  const maxFileSize = typeof field.maxFileSize === 'number' ? field.maxFileSize : undefined
  const paths = listValue(value)

  const accept = (entries: TaskFileEntry[], emptyKey: string) => {
    if (entries.length === 0) {
      toast.warning(translate(emptyKey))
      return
    }
    setSizes((known) => {
      const next = { ...known }
      for (const entry of entries) next[entry.path] = entry.sizeBytes
      return next
    })
    const added = entries.map((entry) => entry.path)
    if (!multiple) {
      onChange([added[0]])
      return
    }
    const merged = [...paths]
    for (const path of added) if (!merged.includes(path)) merged.push(path)
    if (merged.length > limit) toast.warning(translate('task.taskFile.maxFilesLimit', { count: limit }))
    onChange(merged.slice(0, limit))
  }

  const addFiles = async () => {
    try {
      const filters = extensions.length > 0 ? [{ name: translate('task.taskFile.allowedFiles'), extensions }] : undefined
      const chosen = chosenPaths(await openDialog({ multiple, filters }))
      if (chosen.length === 0) return
      accept(await validateTaskFiles(chosen, extensions, maxFileSize), 'task.taskFile.noMatchingFiles')
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.taskFile.addFilesFailed')))
    }
  }

  const addFolder = async () => {
    try {
      const chosen = chosenPaths(await openDialog({ directory: true, multiple: false }))
      if (chosen.length === 0) return
      accept(await scanTaskFilesInDirectory(chosen[0], extensions, maxFileSize), 'task.taskFile.noMatchingFilesInFolder')
    } catch (failure) {
      toast.error(pageErrorMessage(failure, translate('task.taskFile.addFolderFailed')))
    }
  }

  const sizeLimit = typeof field.maxFileSize === 'number' && field.maxFileSize > 0 ? field.maxFileSize : undefined
  return (
    <Tooltip.Provider delayDuration={TASK_FILE_TOOLTIP_DELAY_MS}>
      <div className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-2">
          <button type="button" className={buttonClass} onClick={() => void addFiles()}>
            <FilePlus size={14} aria-hidden />
            {t('task.taskFile.addFile')}
          </button>
          {multiple ? (
            <button type="button" className={buttonClass} onClick={() => void addFolder()}>
              <FolderPlus size={14} aria-hidden />
              {t('task.taskFile.addFolder')}
            </button>
          ) : null}
          <button type="button" className={buttonClass} disabled={paths.length === 0} onClick={() => setConfirming(true)}>
            {t('task.taskFile.clearAll')}
          </button>
        </div>
        <p className={hintClass}>
          {extensions.length > 0 ? <span>{t('task.taskFile.supportedExtensions')}{dottedList(extensions)} </span> : null}
          {sizeLimit !== undefined ? <span>{t('task.taskFile.sizeLimit')}{formatByteSize(sizeLimit)} </span> : null}
          {multiple ? <span>{t('task.taskFile.maxFilesHint', { count: limit })}</span> : null}
        </p>
        <div className="max-h-64 overflow-auto rounded-lg border border-[var(--line)]">
          <table className="w-full table-fixed text-left text-sm" aria-label={t('task.taskFile.selectedFilesTable')}>
            <thead className="bg-[var(--accent-soft)] text-xs text-[var(--muted)]">
              <tr>
                <th className="w-[55%] px-2 py-1.5 font-medium">{t('task.taskFile.columnPath')}</th>
                <th className="px-2 py-1.5 font-medium">{t('task.taskFile.columnExtension')}</th>
                <th className="px-2 py-1.5 font-medium">{t('task.taskFile.columnSize')}</th>
                <th className="px-2 py-1.5 font-medium">{t('task.taskFile.columnActions')}</th>
              </tr>
            </thead>
            <tbody>
              {paths.length === 0 ? (
                <tr>
                  <td colSpan={4} className="px-2 py-4 text-center text-[var(--muted)]">
                    {t('task.taskFile.empty')}
                  </td>
                </tr>
              ) : (
                paths.map((path) => (
                  <tr key={path} className="border-t border-[var(--line)]">
                    <td className="px-2 py-1.5">
                      <Tooltip.Root>
                        <Tooltip.Trigger asChild>
                          <span tabIndex={0} className={`block truncate rounded ${focusRing}`}>
                            {path}
                          </span>
                        </Tooltip.Trigger>
                        <Tooltip.Portal>
                          <Tooltip.Content
                            side="bottom"
                            align="start"
                            sideOffset={TOOLTIP_GAP_PX}
                            collisionPadding={TOOLTIP_GAP_PX}
                            style={{ maxWidth: tooltipWidth() }}
                            className="z-[100] rounded-md bg-[var(--text)] px-2 py-1 text-xs break-all text-[var(--panel)] shadow-lg"
                          >
                            {path}
                          </Tooltip.Content>
                        </Tooltip.Portal>
                      </Tooltip.Root>
                    </td>
                    <td className="px-2 py-1.5">{extensionColumn(path)}</td>
                    <td className="px-2 py-1.5">{path in sizes ? formatByteSize(sizes[path]) : '-'}</td>
                    <td className="px-2 py-1.5">
                      <button
                        type="button"
                        className={`rounded p-1 text-[var(--muted)] hover:text-red-500 ${focusRing}`}
                        aria-label={t('task.taskFile.deleteFile')}
                        onClick={() => onChange(paths.filter((entry) => entry !== path))}
                      >
                        <Trash2 size={14} aria-hidden />
                      </button>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        </div>
        <p className={hintClass}>{t('task.taskFile.totalAdded', { count: paths.length })}</p>
      </div>
      <AlertDialog.Root open={confirming} onOpenChange={setConfirming}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="fixed inset-0 z-[90] bg-black/40" />
          <AlertDialog.Content className="fixed top-1/2 left-1/2 z-[91] w-[min(420px,90vw)] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-[var(--panel)] p-5 text-[var(--text)] shadow-2xl">
            <AlertDialog.Title className="text-base font-semibold">{t('task.taskFile.confirmClearAllTitle')}</AlertDialog.Title>
            <AlertDialog.Description className="mt-2 text-sm text-[var(--muted)]">
              {t('task.taskFile.confirmClearAllDesc', { count: paths.length })}
            </AlertDialog.Description>
            <div className="mt-5 flex justify-end gap-2">
              <AlertDialog.Cancel className={buttonClass}>{t('common.cancel')}</AlertDialog.Cancel>
              <AlertDialog.Action className={primaryButtonClass} onClick={() => onChange([])}>
                {t('task.taskFile.confirmClear')}
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </Tooltip.Provider>
  )
}
