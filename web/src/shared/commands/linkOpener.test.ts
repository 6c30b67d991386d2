import { afterEach, describe, expect, it, vi } from 'vitest'
import { openExternalLink } from './composite'
import { recordingBridge } from './testBridge'
import { setBridgeForTesting } from './bridge'

afterEach(() => {
  vi.restoreAllMocks()
  setBridgeForTesting(undefined)
  delete (window as { __VANTRO_SHELL__?: unknown }).__VANTRO_SHELL__
})

describe('the link opener opens web addresses only', () => {
  const refused = ['javascript:alert(1)', ' JAVASCRIPT:alert(1)', 'file:///etc/passwd', 'data:text/html,x', 'vantro://localhost/', 'not a url']

  it.each(refused)('refuses %s in a browser and in the window', async (address) => {
    const opened = vi.spyOn(window, 'open')
    await expect(openExternalLink(address)).rejects.toThrow('Could not open the browser. Open the sign-in link manually.')
    const calls = recordingBridge()
    ;(window as { __VANTRO_SHELL__?: unknown }).__VANTRO_SHELL__ = {}
    await expect(openExternalLink(address)).rejects.toThrow('Could not open the browser. Open the sign-in link manually.')
    expect(opened).not.toHaveBeenCalled()
    expect(calls).toEqual([])
  })

  it.each(['https://example.test/a', 'HTTP://example.test/b'])('opens %s', async (address) => {
    const opened = vi.spyOn(window, 'open').mockReturnValue({ opener: window } as unknown as Window)
    await openExternalLink(address)
    expect(opened).toHaveBeenCalledWith(address, '_blank')
  })
})
