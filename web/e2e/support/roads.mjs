// The roads of a file that share one page each start where their first step
// expects, whatever the road before did: after a road that failed half-way
// (a dialog or menu open, a mode on, a press held) the page is loaded anew;
// a dialog a passed road left is closed; `open` brings the page to the
// product's canvas when it is elsewhere; and the errors the page throws
// count from the end of the last road that passed.
import { afterEach, beforeEach } from 'node:test'
import { homeShown } from './signedIn.mjs'

export function eachRoadOnCanvas(run, open) {
  let lastFailed = false
  afterEach((t) => {
    lastFailed = !t.passed
  })
  beforeEach(async () => {
    const { page, errors } = run()
    if (lastFailed) {
      // What the failed road's page threw is that road's; a passed road
      // has asserted the list empty already.
      errors.length = 0
      await page.reload()
      await homeShown(page)
    }
    const dialogs = page.getByRole('dialog').or(page.getByRole('alertdialog'))
    for (let tries = 0; tries < 3 && (await dialogs.count()) > 0; tries += 1) await page.keyboard.press('Escape')
    if (!(await page.getByRole('region', { name: 'Product canvas' }).isVisible())) await open()
  })
}
