// Files that run without a DOM (`@vitest-environment node`) render nothing,
// so they skip the testing library and the React DOM it loads.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react')

  // findBy… and waitFor wait for what they look for; the bound only decides
  // how long a failing wait takes, so it is set for a slow, busy machine.
  configure({ asyncUtilTimeout: 10_000 })

  // jsdom has no layout, so no ResizeObserver; Radix's popper and the
  // libraries' grids ask for one. Nothing is ever measured in these tests.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver
}

export {}
