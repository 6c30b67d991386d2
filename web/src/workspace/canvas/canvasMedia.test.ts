// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest'
import { setBridgeForTesting } from '../../shared/commands/bridge'
import { recordingBridge } from '../../shared/commands/testBridge'
import '../../shared/i18n'
import { displayAddress, videoCardUrl } from './displayAddress'
import { failedCardUrl, pendingCardUrl } from './placeholderCard'
import { importKind } from './scene/media'
import { averageBrightness, probeTimes } from './videoCover'

afterEach(() => setBridgeForTesting(undefined))

const asset = (path: string) => `http://127.0.0.1:9/asset/${encodeURIComponent(path)}`

describe('what the canvas draws for an item', () => {
  it.each([
    ['a running task', { assetPath: 'generating://t1', generating: { typeLabel: 'Main image', status: 'pending' } }, pendingCardUrl('Main image')],
    ['a failed task', { assetPath: 'generating://t1', generating: { typeLabel: 'Main image', status: 'failed' } }, failedCardUrl('Main image')],
    ['a crop, before anything else', { assetPath: '/p/a.mp4', cropDataUrl: 'data:image/png;base64,AA', coverDataUrl: 'data:image/jpeg;base64,BB' }, 'data:image/png;base64,AA'],
    ['a video with a cover', { assetPath: '/p/a.MOV', coverDataUrl: 'data:image/jpeg;base64,BB' }, 'data:image/jpeg;base64,BB'],
    ['a web picture, as it is', { assetPath: 'https://cdn.example/a.png' }, 'https://cdn.example/a.png'],
    ['a web video without cover, as it is', { assetPath: 'https://cdn.example/a.webm' }, 'https://cdn.example/a.webm'],
    ['a blank crop, ignored', { assetPath: '/p/a.png', cropDataUrl: '  ' }, 'fresh:/p/a.png'],
    ['a local picture, freshly addressed', { assetPath: '/p/a.png' }, 'fresh:/p/a.png'],
    ['a local video without cover, freshly addressed', { assetPath: '/p/a.m4v' }, 'fresh:/p/a.m4v'],
  ])('%s', (_case, item, expected) => {
    recordingBridge()
    const shown = displayAddress(item)
    if (expected.startsWith('fresh:')) {
      expect(shown).toMatch(new RegExp(`^${asset(expected.slice(6)).replace(/[.?]/g, '\\$&')}\\?v=\\d+$`))
    } else {
      expect(shown).toBe(expected)
    }
  })

  it('names a video it cannot address on its card as text, never as markup', () => {
    expect(decodeURIComponent(videoCardUrl('clip </text><script>.mp4'))).toContain('clip &lt;/text&gt;&lt;script&gt;.mp4')
  })
})

describe('what may be imported', () => {
  it.each([
    ['/p/a.PNG', 'image'],
    ['C:\\p\\b.jpeg', 'image'],
    ['/p/c.avif', 'image'],
    ['/p/d.gif', 'image'],
    ['/p/e.MOV', 'video'],
    ['/p/f.m4v', 'video'],
    ['/p/notes.txt', null],
    ['/p/archive.tar.gz', null],
    ['/p/noextension', null],
    ['/p.png/file', null],
  ])('%s is %s', (path, kind) => {
    expect(importKind(path)).toBe(kind)
  })
})

describe("a video cover's frame choice", () => {
  it('averages (r + g + b) / 3 over the pixels', () => {
    expect(averageBrightness([0, 0, 0, 255, 30, 30, 30, 255])).toBe(15)
    expect(averageBrightness([9, 9, 9, 255])).toBeLessThan(10)
    expect(averageBrightness([])).toBe(0)
  })

  it.each([
    [40, [0.05, 0.2, 0.5, 1]],
    [0.3, [0.05, 0.2, 0.29, 0.29]],
    [Number.NaN, [0.05, 0.2, 0.5, 1]],
  ])('never seeks past the end of a %s s video', (duration, times) => {
    probeTimes(duration).forEach((time, index) => expect(time).toBeCloseTo(times[index], 9))
  })
})
