import * as Dialog from '@radix-ui/react-dialog'
import { FolderOpen, X } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { toast } from 'sonner'
import { openDirectory, revealPathInFileManager } from '../../shared/commands/files'
import type { Task } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { folderOf } from '../form/pathParts'
import { buttonClass, focusRing } from '../form/styles'
import {
  formatTaskTime,
  taskInputDisplay,
  taskInputPath,
  taskOutputCount,
  taskOutputPath,
  taskPointsShown,
  taskProgressPercent,
} from '../taskDisplay'

interface Props {
  task: Task | null
  open: boolean
  onClose: () => void
}

export function isLocalPath(path: string | undefined): path is string {
  if (!path || path.trim() === '') return false
  if (/^https?:\/\//i.test(path.trim())) return false
  return /[\\/]/.test(path)
}

// The folder holding a path; undefined when nothing stands before its last
// separator.
export function parentFolderOf(path: string): string | undefined {
  const folder = folderOf(path)
  return folder === '' ? undefined : folder
}

// Shows the file in the file manager; where that fails, opens its folder.
export async function revealInFileManager(
  path: string,
  failureText: string = translate('task.records.openDirectoryFailed'),
): Promise<void> {
  const target = path.trim()
  try {
    await revealPathInFileManager(target)
    return
  } catch (failure) {
    const parent = parentFolderOf(target)
    if (parent === undefined) {
      toast.error(pageErrorMessage(failure, failureText))
      return
    }
    try {
      await openDirectory(parent)
    } catch (second) {
      toast.error(pageErrorMessage(second, failureText))
    }
  }
}

function outputMessage(task: Task): string | undefined {
  const message = task.output && typeof task.output.message === 'string' ? task.output.message.trim() : ''
  return message === '' ? undefined : message
}

function PathLine({ text, path }: { text: string; path: string | undefined }) {
  const { t } = useTranslation()
  if (!isLocalPath(path)) return <p className="break-all">{text}</p>
  return (
    <button
      type="button"
      title={t('task.records.revealInFileManager')}
      aria-label={`${t('task.records.revealInFileManager')}: ${text}`}
      className={`flex w-full items-start gap-2 rounded-lg px-2 py-1 text-left break-all hover:bg-[var(--accent-soft)] ${focusRing}`}
      onClick={() => void revealInFileManager(path)}
    >
      <FolderOpen size={14} className="mt-0.5 shrink-0" aria-hidden />
      {text}
    </button>
  )
}

export function TaskDetailDialog({ task, open, onClose }: Props) {
  const { t } = useTranslation()
  const cloud = task?.executorType === 'cloud'
  const outputPath = task ? taskOutputPath(task) : undefined
  const cloudTaskId = task?.output && typeof task.output.cloudTaskId === 'string' && task.output.cloudTaskId.trim() !== '' ? task.output.cloudTaskId : '-'
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/40" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-[81] flex max-h-[85vh] w-[min(640px,92vw)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-auto rounded-2xl bg-[var(--panel)] p-6 text-sm text-[var(--text)] shadow-2xl"
        >
          <div className="flex items-start justify-between gap-4">
            <div>
              <Dialog.Title className="text-lg font-semibold">{t('task.records.detailTitle')}</Dialog.Title>
              {task ? <p className="mt-1 font-mono text-xs text-[var(--muted)]">{task.id}</p> : null}
            </div>
            <Dialog.Close className={`rounded-lg p-1 text-[var(--muted)] hover:bg-[var(--accent-soft)] ${focusRing}`} aria-label={t('common.close')}>
              <X size={16} aria-hidden />
            </Dialog.Close>
          </div>
          {!task ? (
            <p>{t('task.records.detailLoadFailed')}</p>
          ) : (
            <>
              <p className="flex flex-wrap gap-x-4 gap-y-1 text-[var(--muted)]">
                <span>{cloud ? t('task.executionMode.cloud') : t('task.executionMode.local')}</span>
                {cloud ? <span>{t('task.records.pointsConsumed', { count: taskPointsShown(task) })}</span> : null}
                <span>{t('task.records.detailCreated', { time: formatTaskTime(task.createdAt) })}</span>
                <span>{t('task.records.detailProgress', { percent: taskProgressPercent(task) })}</span>
              </p>
              <section className="flex flex-col gap-1">
                <h3 className="font-medium">{t('task.records.detailInput')}</h3>
                <PathLine text={taskInputDisplay(task)} path={taskInputPath(task)} />
              </section>
              <section className="flex flex-col gap-1">
                <h3 className="font-medium">{t('task.records.detailOutput')}</h3>
                <PathLine text={outputPath ?? outputMessage(task) ?? t('task.records.notGenerated')} path={outputPath} />
              </section>
              {cloud ? <p className="text-[var(--muted)]">{t('task.records.cloudTaskId', { id: cloudTaskId })}</p> : null}
              {taskOutputCount(task) > 1 ? <p className="text-[var(--muted)]">{t('task.records.outputCount', { count: taskOutputCount(task) })}</p> : null}
              {!cloud && typeof task.error === 'string' && task.error.trim() !== '' ? (
                <p role="alert" className="rounded-lg bg-red-500/10 px-3 py-2 text-red-600 dark:text-red-400">
                  {task.error}
                </p>
              ) : null}
            </>
          )}
          <div className="flex justify-end">
            <button type="button" className={buttonClass} onClick={onClose}>
              {t('common.close')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  )
}
