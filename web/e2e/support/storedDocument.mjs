// The product's workspace document as the native side holds it. The page
// stores it on its own schedule, so a test waits for the stored text to
// satisfy what it expects; after `within` ms the wait fails showing the last.
import { serveCommand } from './command.mjs'

export async function storedDocumentUntil(serve, productId, holds, within = 90_000) {
  const end = Date.now() + within
  let document = null
  while (Date.now() < end) {
    const text = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } })
    document = text ? JSON.parse(text) : null
    if (document && holds(document)) return document
    await new Promise((resolve) => setImmediate(resolve))
  }
  throw new Error(`the stored document never held: ${JSON.stringify(document)}`)
}
