// `npm run lint`: ESLint over the page, and the lint config's own tests
// beside it. Each is one process that keeps one core busy, so on a
// two-core machine running them side by side costs little more than the
// longer of the two. Each one's output is printed whole once it ends, so
// the two never interleave; the run fails if either fails.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const require = createRequire(import.meta.url)
const eslintPackage = require.resolve('eslint/package.json')
const eslintBin = join(dirname(eslintPackage), require(eslintPackage).bin.eslint)
const page = fileURLToPath(new URL('..', import.meta.url))

function run(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { cwd: page, stdio: ['ignore', 'pipe', 'pipe'] })
    const output = []
    child.stdout.on('data', (chunk) => output.push([process.stdout, chunk]))
    child.stderr.on('data', (chunk) => output.push([process.stderr, chunk]))
    child.on('error', (error) => {
      output.push([process.stderr, `${error.stack ?? error}\n`])
      resolve({ code: 1, output })
    })
    child.on('close', (code, signal) => resolve({ code: code ?? (signal ? 1 : 0), output }))
  })
}

const results = await Promise.all([run([eslintBin, '--max-warnings=0', '.']), run(['--test', 'lint/'])])
for (const { output } of results) for (const [stream, chunk] of output) stream.write(chunk)
process.exitCode = results.some(({ code }) => code !== 0) ? 1 : 0
