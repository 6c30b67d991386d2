// A reopened product finds the tasks its canvas still waits for: the pending
// cards it holds, and the long video tasks started for its folder whose
// cards were never placed or were lost (they are started by flows that can
// outlive the page).
import { useEffect, useRef } from 'react'
import { listTasks, syncCloudTasks } from '../../shared/commands/tasks'
import type { Task } from '../../shared/commands/types'
import { translate } from '../../shared/i18n'
import { PLACEHOLDER_PREFIX, isPlaceholderPath, parseWorkspaceSnapshot } from '../../shared/workspaceSnapshot'
import { WORKSPACE_TIMINGS } from '../timings'
import { featureOfName, featureTextKey, loadFeatureLabels, shownTaskLabel, type FeatureLabels } from './featureLabels'
import type { NewPlaceholder } from './placeholderDocument'
import { placeholderOutcome } from './taskOutcome'
import type { TrackedTask } from './usePlaceholderTracker'

export const PRECISE_ANALYSIS_TASK = 'cloud.video_product_replace_precise_analysis'
export const STORYBOARD_VIDEO_TASK = 'cloud.storyboard_to_video'

// A card the canvas shows as waiting: {childTaskId, typeLabel, parentTaskId}.
export interface GeneratingItem {
  childTaskId: string
  typeLabel: string
  parentTaskId?: string
}

export interface RestoreInput {
  productDirPath: string
  // The document the page holds.
  documentText: string
  // The canvas's waiting cards, when a canvas shows the document.
  canvasGenerating?: readonly GeneratingItem[]
}

export interface RestoredPlaceholders {
  // Cards to place (without frame) for tasks nothing showed yet.
  added: NewPlaceholder[]
  // Everything to track: the waiting cards found, and the added ones.
  tracked: TrackedTask[]
}

const UNFINISHED = new Set(['pending', 'queued', 'running'])

// Folders compare without surrounding blanks, with "/" for "\", and without
// trailing separators.
export function sameFolder(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') return false
  const normal = (text: string) => text.trim().replace(/\\/g, '/').replace(/\/+$/, '')
  const left = normal(a)
  return left !== '' && left === normal(b)
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

// The waiting cards of a document: a "generating://" item whose record has
// not failed. A failed card is the user's to regenerate or delete.
export function pendingCardsOf(documentText: string): GeneratingItem[] {
  let items: unknown[]
  try {
    items = parseWorkspaceSnapshot(documentText).items
  } catch {
    return []
  }
  const cards: GeneratingItem[] = []
  for (const item of items) {
    if (item === null || typeof item !== 'object') continue
    const fields = item as Record<string, unknown>
    const path = text(fields.assetPath)
    const record = fields.generating
    if (!isPlaceholderPath(path) || record === null || typeof record !== 'object' || Array.isArray(record)) continue
    const generating = record as Record<string, unknown>
    if (generating.status === 'failed') continue
    const childTaskId = text(generating.childTaskId).trim() || path.slice(PLACEHOLDER_PREFIX.length)
    if (childTaskId.trim() === '') continue
    const typeLabel = text(generating.typeLabel).trim() || text(fields.assetName).trim() || translate('productWorkspace.generating')
    cards.push({ childTaskId, typeLabel, parentTaskId: text(generating.parentTaskId) || childTaskId })
  }
  return cards
}

// Every task id a document names in a card, failed or not.
function cardTaskIds(documentText: string): Set<string> {
  const ids = new Set<string>()
  try {
    for (const item of parseWorkspaceSnapshot(documentText).items) {
      const path = text(item?.assetPath)
      if (isPlaceholderPath(path)) ids.add(path.slice(PLACEHOLDER_PREFIX.length))
      const child = text((item?.generating as Record<string, unknown> | undefined)?.childTaskId)
      if (child !== '') ids.add(child)
    }
  } catch {
    // A document that does not parse shows no card.
  }
  return ids
}

// A success is waited for only while its output is not saved yet: one whose
// final output holds no file would come back as a card on every opening.
function stillWaiting(task: Task): boolean {
  return UNFINISHED.has(task.status) || (task.status === 'success' && placeholderOutcome(task).kind === 'pending')
}

// The label of a task of this product that should have a card, or undefined
// when it is not one of the kinds found again.
export function restoredTaskLabel(task: Task, productDirPath: string, labels: FeatureLabels): string | undefined {
  const input = (task.input ?? {}) as Record<string, unknown>
  if (!sameFolder(input.output_dir, productDirPath) || !stillWaiting(task)) return undefined
  if (task.productType === PRECISE_ANALYSIS_TASK) {
    return shownTaskLabel(labels, input.custom_base_name, 'videoProductPreciseReplace')
  }
  if (task.productType === STORYBOARD_VIDEO_TASK && featureOfName(labels, input.custom_base_name) === 'viralVideoReplica') {
    return translate(featureTextKey('viralVideoReplica'))
  }
  return undefined
}

export async function restorePlaceholders(
  { productDirPath, documentText, canvasGenerating = [] }: RestoreInput,
  labels?: FeatureLabels,
): Promise<RestoredPlaceholders> {
  const tracked: TrackedTask[] = []
  const shown = cardTaskIds(documentText)
  for (const card of [...canvasGenerating, ...pendingCardsOf(documentText)]) {
    shown.add(card.childTaskId)
    if (!tracked.some((entry) => entry.childTaskId === card.childTaskId)) {
      tracked.push({ childTaskId: card.childTaskId, typeLabel: card.typeLabel })
    }
  }
  const added: NewPlaceholder[] = []
  try {
    await syncCloudTasks()
  } catch {
    // The stored tasks are still worth looking at.
  }
  let tasks: Task[]
  try {
    const answer = await listTasks()
    tasks = Array.isArray(answer) ? answer : []
  } catch {
    return { added, tracked }
  }
  const known = labels ?? (await loadFeatureLabels())
  for (const task of tasks) {
    if (typeof task?.id !== 'string' || shown.has(task.id)) continue
    const typeLabel = restoredTaskLabel(task, productDirPath, known)
    if (typeLabel === undefined) continue
    shown.add(task.id)
    added.push({ parentTaskId: task.id, childTaskId: task.id, typeLabel })
    tracked.push({ childTaskId: task.id, typeLabel })
  }
  return { added, tracked }
}

export interface RestoreOptions {
  productId: string
  productDirPath: string
  // The product and its document have loaded.
  loaded: boolean
  // Read when the restore runs, not when it was scheduled.
  current: () => Omit<RestoreInput, 'productDirPath'>
  add: (placeholder: NewPlaceholder) => unknown
  track: (entries: readonly TrackedTask[]) => void
  // The document is read again afterwards: the synchronisation may have
  // rewritten it meanwhile.
  reread: () => unknown
}

// Once per product, a moment after it has loaded, so the canvas has placed
// what the document holds first.
export function useRestorePlaceholders(options: RestoreOptions): void {
  const { productId, loaded } = options
  const latest = useRef(options)
  latest.current = options
  const doneFor = useRef<string | null>(null)

  useEffect(() => {
    if (!loaded || productId === '' || doneFor.current === productId) return
    let live = true
    const timer = setTimeout(() => {
      doneFor.current = productId
      const { productDirPath, current } = latest.current
      void restorePlaceholders({ productDirPath, ...current() }).then(async ({ added, tracked }) => {
        if (!live) return
        for (const placeholder of added) await latest.current.add(placeholder)
        if (!live) return
        if (tracked.length > 0) latest.current.track(tracked)
        await latest.current.reread()
      }).catch(() => {
        // Nothing is tracked again; the cards stay as the document holds them.
      })
    }, WORKSPACE_TIMINGS.placeholderRestoreDelayMs)
    return () => {
      live = false
      clearTimeout(timer)
    }
  }, [productId, loaded])
}
