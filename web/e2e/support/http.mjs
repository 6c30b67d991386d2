// JSON over loopback HTTP for the test process itself (the control
// endpoints), through node:http: the page's own fetch rules do not apply to
// the harness, and it needs no browser.
import { request } from 'node:http'

export function httpJson(method, address, body) {
  const url = new URL(address)
  const payload = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body)
  return new Promise((resolve, reject) => {
    const sent = request(
      url,
      {
        method,
        headers: payload === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
      },
      (answer) => {
        let text = ''
        answer.setEncoding('utf8')
        answer.on('data', (chunk) => (text += chunk))
        answer.on('end', () => {
          if (answer.statusCode < 200 || answer.statusCode > 299) {
            reject(new Error(`${method} ${address}: ${answer.statusCode} ${text}`))
            return
          }
          resolve(text === '' ? null : JSON.parse(text))
        })
      },
    )
    sent.on('error', reject)
    if (payload !== undefined) sent.write(payload)
    sent.end()
  })
}
