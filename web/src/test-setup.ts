import '@testing-library/react'

// jsdom has no layout, so no ResizeObserver; Radix's popper and the
// libraries' grids ask for one. Nothing is ever measured in these tests.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver
