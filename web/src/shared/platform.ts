// The platform class on the document element, from the web view's user agent.
export function platformClassOf(userAgent: string): string | null {
  if (/windows/i.test(userAgent)) return 'platform-windows'
  if (/mac/i.test(userAgent)) return 'platform-mac'
  return null
}

export function applyPlatformClass(): void {
  const name = platformClassOf(navigator.userAgent)
  if (name) document.documentElement.classList.add(name)
}
