// How often each screen polls the native side, named once.
export const POLL_INTERVALS_MS = {
  ffmpegSetupProgress: 400,
  runtimeBundleProgress: 800,
  automationClaim: 1_600,
  taskDialogPreparation: 2_000,
  canvasPlaceholders: 2_000,
  modelSceneGeneration: 2_500,
  assetPromptAnalysis: 4_000,
  automationBadge: 5_000,
  homeDashboard: 8_000,
  videoPreciseWatcher: 12_000,
  videoPreciseTaskWait: 5_000,
  diagnosticsHeartbeat: 15_000,
} as const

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
