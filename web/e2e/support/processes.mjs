// The processes of a browser test: the cloud doubles (`vantro_test_doubles`)
// and the application in serve mode, each started and stopped by the test.
import { spawn } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { DoublesControl } from './control.mjs'

export function requiredEnvironment(name) {
  const value = process.env[name]
  if (!value) throw new Error(`set ${name} (scripts/test.sh does)`)
  return value
}

// Resolves with the first line the child prints; rejects when it ends first.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let output = ''
    let errors = ''
    child.stderr.on('data', (chunk) => (errors += chunk))
    const onExit = (code) => reject(new Error(`${what} ended with ${code} before it was ready: ${output}${errors}`))
    child.once('exit', onExit)
    child.once('error', (error) => reject(new Error(`${what} could not start: ${error.message}`)))
    child.stdout.on('data', (chunk) => {
      output += chunk
      const end = output.indexOf('\n')
      if (end < 0) return
      child.off('exit', onExit)
      resolve(output.slice(0, end))
    })
  })
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  const exited = new Promise((resolve) => child.once('exit', resolve))
  child.kill('SIGTERM')
  await exited
}

// A TCP port nothing listened on a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// The cloud doubles as a process; `runtimeBundle` also serves a zipped
// runtime whose server is the ComfyUI stand-in, and `comfyui` runs the
// ComfyUI double over that folder (its input and output folders below it).
export async function startDoubles({ runtimeBundle = false, comfyui } = {}) {
  const program = requiredEnvironment('VANTRO_TEST_DOUBLES')
  const args = [...(runtimeBundle ? ['--runtime-bundle'] : []), ...(comfyui ? ['--comfyui', comfyui] : [])]
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  const addresses = JSON.parse(await firstLine(child, 'vantro_test_doubles'))
  return {
    addresses,
    control: new DoublesControl(addresses),
    stop: () => stopChild(child),
  }
}

// `vantro --serve` on a fresh or given per-user folder. `dialogAnswers`
// answers the native file dialog in turn (null is a cancelled dialog).
export async function startServe({ folder, cloudBaseUrl, port, comfyPort, dialogAnswers = [], environment = {} }) {
  const executable = requiredEnvironment('VANTRO_EXECUTABLE')
  mkdirSync(join(folder, 'work'), { recursive: true })
  const child = spawn(executable, ['--serve', ...(port ? ['--port', String(port)] : [])], {
    cwd: join(folder, 'work'),
    env: {
      ...process.env,
      APPDATA: join(folder, 'appdata'),
      CLOUD_API_BASE_URL: cloudBaseUrl,
      COMFYUI_PORT: String(comfyPort ?? (await freePort())),
      VANTRO_TEST_DIALOG_ANSWERS: JSON.stringify(dialogAnswers),
      ...environment,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  child.stderr.resume()
  const line = await firstLine(child, 'vantro --serve')
  const match = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/\?token=[0-9a-f]{64})$/.exec(line)
  if (!match) throw new Error(`unexpected serve line: ${line}`)
  const address = match[1]
  return {
    address,
    origin: new URL(address).origin,
    port: Number(match[2]),
    appRoot: join(folder, 'appdata', 'com.quorvel.ai'),
    logFile: join(folder, 'appdata', 'com.quorvel.ai', '.local', 'data', 'logs', 'app.log'),
    stop: () => stopChild(child),
  }
}
