// What the generation dialog tests share: a native side that records every
// call and answers from a table set up again before each test, the page's
// props around a mounted dialog, the submit hook the dialogs run, and a
// promise a test resolves when it chooses.
import { cleanup, render, renderHook } from '@testing-library/react'
import type { ComponentType } from 'react'
import { afterEach, beforeEach } from 'vitest'
import { setBridgeForTesting, type CommandArgs } from '../../shared/commands/bridge'
import { recordingBridge, type RecordedCall } from '../../shared/commands/testBridge'
import type { LibraryProduct } from '../../shared/commands/types'
import { toasts } from '../../testing/toasts'
import type { FeatureDialogProps, WorkspaceTasksCreated } from '../featureDialogs'
import { useFeatureSubmit } from './shared/useFeatureSubmit'

type Answers = Record<string, unknown>

export interface NativeSide {
  // Every call since the table was last set.
  readonly calls: RecordedCall[]
  // The native file dialog's answers, one per opening; emptied before each test.
  readonly fileAnswers: unknown[]
  // Sets the table again: the defaults with these answers over them.
  answer: (answers?: Answers) => void
  commands: () => string[]
  asked: (command: string) => RecordedCall[]
  payloads: (command: string) => Record<string, unknown>[]
  creates: () => RecordedCall[]
  // Answers for the file dialog and the file check, for a table's defaults.
  fileDialog: () => Answers
}

export interface NativeSideOptions {
  // Set the table before each test (else a test sets it itself).
  answerEachTest?: boolean
}

export function recordedNativeSide(defaults: () => Answers, { answerEachTest = true }: NativeSideOptions = {}): NativeSide {
  let calls: RecordedCall[] = []
  const fileAnswers: unknown[] = []
  const side: NativeSide = {
    get calls() {
      return calls
    },
    fileAnswers,
    answer: (answers = {}) => {
      calls = recordingBridge({ ...defaults(), ...answers })
    },
    commands: () => calls.map((call) => call.command),
    asked: (command) => calls.filter((call) => call.command === command),
    payloads: (command) => side.asked(command).map(payloadOf),
    creates: () => calls.filter((call) => call.command === 'create_task' || call.command === 'create_task_group'),
    fileDialog: () => ({
      validate_task_files: (args: CommandArgs) => (args.payload as { paths: string[] }).paths.map((path) => ({ path, name: path, size: 1 })),
      'plugin:dialog|open': () => fileAnswers.shift() ?? null,
    }),
  }
  beforeEach(() => {
    toasts.calls = []
    fileAnswers.length = 0
    if (answerEachTest) side.answer()
  })
  afterEach(() => {
    cleanup()
    setBridgeForTesting(undefined)
  })
  return side
}

// The arguments' payload of a recorded call.
export const payloadOf = (call: RecordedCall) => call.args.payload as Record<string, unknown>

// The kettle the picture set tests make pictures of, with its image.
export const kettle = (baseImagePath: string): LibraryProduct => ({
  id: 'p1',
  name: 'Kettle',
  sellingPoints: 'Light；Quiet',
  baseImagePath,
  productDirPath: '/shop/p1',
})

// A task group's answer: a root and one queued child per input.
export const taskGroupAnswer = (args: CommandArgs) => {
  const inputs = (args.payload as { inputs: unknown[] }).inputs
  return { root: { id: 'root-1', status: 'queued' }, children: inputs.map((_input, index) => ({ id: `child-${index + 1}`, status: 'queued' })) }
}

// The page's props for a dialog, signed in and open; what it made is kept.
export function mountDialog(View: ComponentType<FeatureDialogProps>, base: Omit<FeatureDialogProps, 'open' | 'baseImagePathOverride' | 'initialVideoPath' | 'onTasksCreated'>, overrides: Partial<FeatureDialogProps> = {}) {
  const created: WorkspaceTasksCreated[] = []
  const props: FeatureDialogProps = {
    open: true,
    baseImagePathOverride: null,
    initialVideoPath: null,
    onTasksCreated: (made) => void created.push(made),
    ...base,
    ...overrides,
  }
  return { ...render(<View {...props} />), created, props }
}

// The submit hook as a dialog for product p1 runs it.
export function submitHook() {
  const created: WorkspaceTasksCreated[] = []
  const { result } = renderHook(() => useFeatureSubmit({ open: true, productKey: 'p1', onTasksCreated: (made) => void created.push(made) }))
  return { result, created }
}

export function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((yes) => {
    resolve = yes
  })
  return { promise, resolve }
}
