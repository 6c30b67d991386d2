// The workspace snapshot: the document, the pure changes the home page and
// the merge apply to it, and the one ordered road by which the page stores it.
export * from './document'
export * from './helpers'
export { updateStoredSnapshot, STORED_SNAPSHOT_ATTEMPTS, type SnapshotChange } from './updateStoredSnapshot'
export { createSnapshotSaver, SNAPSHOT_SAVE_ATTEMPTS, type SnapshotSaver, type SnapshotSaverOptions } from './saver'
export { mergeWorkspaceSnapshots, type MergedSnapshot } from './merge'
