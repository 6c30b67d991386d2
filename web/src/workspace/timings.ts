// The product workspace's delays, named once. Polls live with the others in
// POLL_INTERVALS_MS.
export const WORKSPACE_TIMINGS = {
  // A wheel gesture is many events: the view is saved once it has rested.
  wheelSaveDelayMs: 220,
  // Tool bars follow a changed selection for this many display frames.
  selectionRefreshFrames: 12,
  // A product without a usable document: its base image is placed, the view
  // fitted to it, and only then may interaction changes be saved.
  baseImageFitDelayMs: 300,
  baseImageLoadedDelayMs: 350,
  // After the first load, running tasks are found again and the stored
  // document read once more.
  placeholderRestoreDelayMs: 500,
  // The credits balance is read again at these offsets after a task starts
  // or ends, as the cloud books the points.
  profileRefreshOffsetsMs: [0, 900, 1800] as readonly number[],
  searchDelayMs: 300,
  // Error notices of long operations stay this long.
  longNoticeMs: 12_000,
  // Canvas emissions gathered before the newest is stored.
  snapshotSaveCoalesceMs: 250,
  // An AI plan ticks its types one after another, this far apart.
  aiPlanStepMs: 130,
} as const
