import { fireEvent } from '@testing-library/react'

// A person's click on a tab. The tabs primitive chooses a tab as the mouse
// button goes down, not on the click that follows, so a bare click event
// would leave the tab unchosen.
export function clickTab(tab: HTMLElement) {
  fireEvent.mouseDown(tab)
  fireEvent.mouseUp(tab)
  fireEvent.click(tab)
}
