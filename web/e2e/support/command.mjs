// A command of the running application called the way the page calls it:
// `POST /ipc/<name>` with the run's token. Resolves with the result, rejects
// with the command's own error text.
import { request } from 'node:http'

export function serveCommand(serve, name, body = {}) {
  const token = new URL(serve.address).searchParams.get('token')
  const payload = JSON.stringify(body)
  return new Promise((resolve, reject) => {
    const sent = request(
      `${serve.origin}/ipc/${name}`,
      {
        method: 'POST',
        // A connection of its own: one kept from an earlier call may be
        // closed by the server's idle limit just as it is reused.
        agent: false,
        headers: {
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(payload),
          'X-Vantro-Token': token,
        },
      },
      (answer) => {
        let text = ''
        answer.setEncoding('utf8')
        answer.on('data', (chunk) => (text += chunk))
        answer.on('end', () => {
          if (answer.statusCode === 200) resolve(JSON.parse(text))
          else if (answer.statusCode === 400) reject(new Error(JSON.parse(text)))
          else reject(new Error(`${name}: ${answer.statusCode} ${text}`))
        })
      },
    )
    sent.on('error', reject)
    sent.end(payload)
  })
}

// Calls `get_task` until `done` holds for the task (or its failure ends
// the wait), each call after the previous answer.
export async function waitForTask(serve, taskId, done = (task) => ['success', 'failed', 'canceled', 'partial_success'].includes(task.status)) {
  for (;;) {
    const task = await serveCommand(serve, 'get_task', { payload: { taskId } })
    if (task && done(task)) return task
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// Waits until the catalog the application synchronised at start holds every
// one of `productTypes`.
export async function waitForProducts(serve, productTypes) {
  for (;;) {
    const products = await serveCommand(serve, 'list_products')
    const known = new Set((Array.isArray(products) ? products : (products?.products ?? [])).map((product) => product.productType))
    if (productTypes.every((type) => known.has(type))) return
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}
