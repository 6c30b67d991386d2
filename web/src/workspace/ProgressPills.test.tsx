import { cleanup, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import '../shared/i18n'
import { ProgressPills, type VideoFlowBusy } from './ProgressPills'

afterEach(cleanup)

const flows = (preciseReplace: boolean, viralReplica: boolean): VideoFlowBusy => ({ preciseReplace, viralReplica })

describe('the progress pills', () => {
  it.each([
    ['nothing running', flows(false, false), flows(false, false), []],
    ['the precise replace analysing, its dialog closed', flows(true, false), flows(false, false), ['Analyzing video…']],
    ['the precise replace analysing, its dialog open', flows(true, false), flows(true, false), []],
    ['the replica writing its storyboard, its dialog closed', flows(false, true), flows(false, false), ['Generating viral video storyboard…']],
    ['both running, the replica dialog open', flows(true, true), flows(false, true), ['Analyzing video…']],
    ['both running, both dialogs closed', flows(true, true), flows(false, false), ['Analyzing video…', 'Generating viral video storyboard…']],
  ])('with %s', (_case, busy, dialogOpen, shown) => {
    render(<ProgressPills busy={busy} dialogOpen={dialogOpen} />)
    expect(screen.queryAllByRole('status').map((pill) => pill.textContent)).toEqual(shown)
  })
})
