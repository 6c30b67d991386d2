// How often each screen polls the native side, named once.
export const POLL_INTERVALS_MS = {
  ffmpegSetupProgress: 400,
  runtimeBundleProgress: 800,
  automationClaim: 1_600,
  automationTaskWait: 2_000,
  taskDialogPreparation: 2_000,
  canvasPlaceholders: 2_000,
  modelSceneGeneration: 2_500,
  assetPromptAnalysis: 4_000,
  automationBadge: 5_000,
  homeDashboard: 8_000,
  videoPreciseWatcher: 12_000,
  videoPreciseTaskWait: 5_000,
  // Another caller is creating a precise task: how often to look for it.
  videoPreciseTaskLookup: 500,
  // The viral replica's storyboard task, waited on before its video task.
  viralStoryboardWait: 2_000,
  diagnosticsHeartbeat: 15_000,
} as const

// A workflow node waits this many rounds for one task before giving up on it,
// and one page runs at most this many workflow records at once.
export const WORKFLOW_TASK_WAIT_ROUNDS = 900
export const WORKFLOW_RUN_LIMIT = 2

// A precise task another caller is creating is looked for this many times
// before the page says it is still on its way.
export const VIDEO_PRECISE_LOOKUP_ROUNDS = 40

// Catalog refresh on demand: only when the last attempt and the last success
// are this old.
export const CATALOG_REFRESH_AFTER_ATTEMPT_MS = 60_000
export const CATALOG_REFRESH_AFTER_SUCCESS_MS = 300_000

// A cloud request still unanswered after this long is given up.
export const CLOUD_REQUEST_TIMEOUT_MS = 15_000
// The browser sign-in poll never asks more often than the floor, whatever
// interval the cloud names, and gives up after the total.
export const LOGIN_POLL_MIN_INTERVAL_MS = 5_000
export const LOGIN_POLL_TOTAL_MS = 300_000

// The splash stays at least this long, so a quick restore does not flash,
// and at most this long, so a restore that hangs still reaches sign-in.
export const SPLASH_MIN_MS = 650
export const SPLASH_CAP_MS = 28_000

export interface PollRound {
  // Aborted when the poll stops; a round still waiting should drop its answer.
  signal: AbortSignal
  // Ends the poll from inside a round, e.g. when a download completes.
  stop(): void
}

export interface PollOptions {
  intervalMs: number
  // The login poll runs on while the user is in the browser; every other
  // poll waits until the window is shown again.
  pauseWhileHidden?: boolean
  // A paused poll normally waits for its next due round; with this it runs a
  // round as soon as the window is shown again, so a view shown after a while
  // away is up to date at once.
  tickWhenShown?: boolean
  // The first round waits one interval instead of running at once, for a
  // screen that has just read what the round would read.
  delayFirstRound?: boolean
  // A failed round is reported here; the poll goes on unless it is stopped.
  onError?: (error: unknown, round: PollRound) => void
  // Stops the poll when aborted (sign-out, a screen going away).
  signal?: AbortSignal
}

export interface PollHandle {
  stop(): void
  // A round at once, or right after the one in flight.
  runNow(): void
  readonly stopped: boolean
}

function windowHidden(): boolean {
  return typeof document !== 'undefined' && document.hidden
}

// Runs `round` now and then every `intervalMs` after the previous round has
// finished, so two rounds never overlap. While the window is hidden no round
// starts; when it is shown again one runs at once.
export function startPoll(round: (context: PollRound) => unknown, options: PollOptions): PollHandle {
  const { intervalMs, pauseWhileHidden = true, tickWhenShown = false, delayFirstRound = false, onError, signal } = options
  const controller = new AbortController()
  let timer: ReturnType<typeof setTimeout> | undefined
  let running = false
  let dueWhileHidden = false
  let againAfterRound = false

  const context: PollRound = { signal: controller.signal, stop: () => handle.stop() }

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  const schedule = () => {
    clearTimer()
    if (controller.signal.aborted) return
    timer = setTimeout(due, intervalMs)
  }

  function due() {
    timer = undefined
    if (controller.signal.aborted || running) return
    if (pauseWhileHidden && windowHidden()) {
      dueWhileHidden = true
      return
    }
    void runRound()
  }

  async function runRound() {
    running = true
    againAfterRound = false
    try {
      await round(context)
    } catch (error) {
      if (!controller.signal.aborted) onError?.(error, context)
    } finally {
      running = false
    }
    if (controller.signal.aborted) return
    if (againAfterRound) due()
    else schedule()
  }

  const onVisibility = () => {
    if (windowHidden() || (!dueWhileHidden && !tickWhenShown)) return
    dueWhileHidden = false
    if (running) return
    clearTimer()
    due()
  }

  const handle: PollHandle = {
    stop() {
      if (controller.signal.aborted) return
      controller.abort()
      clearTimer()
      if (pauseWhileHidden) document.removeEventListener('visibilitychange', onVisibility)
      signal?.removeEventListener('abort', handle.stop)
    },
    runNow() {
      if (controller.signal.aborted) return
      if (running) {
        againAfterRound = true
        return
      }
      clearTimer()
      due()
    },
    get stopped() {
      return controller.signal.aborted
    },
  }

  if (signal?.aborted) {
    controller.abort()
    return handle
  }
  signal?.addEventListener('abort', handle.stop, { once: true })
  if (pauseWhileHidden) document.addEventListener('visibilitychange', onVisibility)
  if (delayFirstRound) schedule()
  else due()
  return handle
}

// Delays of the task screens: the records search waits for typing to pause,
// the task dialog keeps its content through the closing animation, and a
// task file's full path shows after a short hover.
export const RECORDS_SEARCH_DEBOUNCE_MS = 300
export const TASK_DIALOG_CLOSE_MS = 280
export const TASK_FILE_TOOLTIP_DELAY_MS = 200

// The inspiration catalog: a search is sent once typing has paused this long,
// and the list grows by pages of this many items.
export const INSPIRATION_SEARCH_DEBOUNCE_MS = 300
export const INSPIRATION_PAGE_SIZE = 30
