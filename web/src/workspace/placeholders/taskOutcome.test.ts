import { describe, expect, it } from 'vitest'
import type { Task } from '../../shared/commands/types'
import { placeholderOutcome, type PlaceholderOutcome } from './taskOutcome'

const task = (status: Task['status'], output?: Task['output']): Task => ({
  id: 't',
  productType: 'cloud.image_free_edit',
  status,
  ...(output === undefined ? {} : { output }),
})

// The output as the synchronisation stores it once the files are saved: with
// the saved file, and for a cloud result that held none.
const SAVED_WITH_FILE = { primaryAsset: { url: '/out/a.png' }, assets: [{ url: '/out/a.png' }], assetCount: 1, primaryPath: '/out/a.png', savedPaths: ['/out/a.png'] }
const SAVED_WITHOUT_FILE = { primaryAsset: null, assets: [], assetCount: 0, message: 'done', cloudTaskId: 'ct-1' }

const PENDING: PlaceholderOutcome = { kind: 'pending' }
const FAIL: PlaceholderOutcome = { kind: 'fail' }
const COMPLETE: PlaceholderOutcome = { kind: 'complete', outputPath: '/out/a.png' }

describe('what a task answer does to its card', () => {
  // Per status: the output saved with a file, saved without one, and none
  // saved yet (no output record, or none at all).
  it.each([
    ['pending', PENDING, PENDING, PENDING],
    ['queued', PENDING, PENDING, PENDING],
    // Also while its files are being saved: a path it shows is not its result yet.
    ['running', PENDING, PENDING, PENDING],
    ['success', COMPLETE, FAIL, PENDING],
    ['failed', FAIL, FAIL, FAIL],
    ['canceled', FAIL, FAIL, FAIL],
    ['partial_success', FAIL, FAIL, FAIL],
    // A status this page does not know is not an end.
    ['Running', PENDING, PENDING, PENDING],
  ] as const)('%s', (status, withFile, withoutFile, notSaved) => {
    const outcome = (output?: Task['output']) => placeholderOutcome(task(status as Task['status'], output))
    expect(outcome(SAVED_WITH_FILE)).toEqual(withFile)
    expect(outcome(SAVED_WITHOUT_FILE)).toEqual(withoutFile)
    expect(outcome(null)).toEqual(notSaved)
    expect(outcome()).toEqual(notSaved)
  })

  it('fails the card of a task that no longer exists', () => {
    expect(placeholderOutcome(null)).toEqual(FAIL)
    expect(placeholderOutcome(undefined)).toEqual(FAIL)
  })

  it.each([
    ['its primary path first', { primaryPath: '/out/a.png', savedPaths: ['/out/b.png'] }, '/out/a.png'],
    ['the first saved path that is not blank', { primaryPath: '  ', savedPaths: ['  ', '/out/b.png'] }, '/out/b.png'],
    ['the primary asset\'s local address', { primaryAsset: { url: '/out/c.png' }, assets: [] }, '/out/c.png'],
  ])('a success completes its card with %s', (_name, output, outputPath) => {
    expect(placeholderOutcome(task('success', output))).toEqual({ kind: 'complete', outputPath })
  })

  it.each([
    ['blank paths', { primaryPath: ' ', savedPaths: [' '] }],
    ['only web addresses', { primaryAsset: null, assets: [{ url: 'https://cdn.example/a.png' }] }],
    ['an empty record', {}],
  ])('a saved success with %s holds no file: its card fails', (_name, output) => {
    expect(placeholderOutcome(task('success', output))).toEqual(FAIL)
  })
})
