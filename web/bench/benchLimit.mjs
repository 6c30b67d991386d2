// What keeps a bench from holding the run: every wait has a limit, the
// whole bench has one, and however it ends (its limit, an interrupt, a
// failure) it ends what it started first; the browser runs in a session of
// its own and the serve process and the doubles are plain children, so
// none of them would end with the bench by themselves.
import { performance } from 'node:perf_hooks'

// `promise`, or a failure naming `what` once `limit` ms have passed.
export function within(promise, limit, what) {
  let timer
  const late = new Promise((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not within ${limit / 1000} s`)), limit)
  })
  return Promise.race([promise, late]).finally(() => clearTimeout(timer))
}

// The whole bench's limit. Once `minutes` have passed, or on SIGINT or
// SIGTERM, it says what the bench was doing, runs `stop` (which ends what
// the bench started) and exits failed. `stage(text)` names what comes next
// and prints it with the seconds since the start, so that a run shows where
// its time goes; `done()` is called once the bench has ended by itself.
export function benchLimit(name, minutes, stop) {
  const startedAt = performance.now()
  let doing = 'starting'
  let ending = null
  const seconds = () => `${((performance.now() - startedAt) / 1000).toFixed(0)} s`
  const end = (why) => {
    if (ending) return ending
    console.error(`${name}: ${why} after ${seconds()}, while ${doing}; ending what it started`)
    // An end that hangs as well still ends the bench.
    setTimeout(() => process.exit(1), 60_000).unref()
    ending = Promise.resolve()
      .then(stop)
      .catch((failure) => console.error(`${name}: ending failed: ${failure?.message ?? failure}`))
      .finally(() => process.exit(1))
    return ending
  }
  const timer = setTimeout(() => end(`gave up at its limit of ${minutes} min`), minutes * 60_000)
  const interrupted = (signal) => () => end(`stopped by ${signal}`)
  const onInt = interrupted('SIGINT')
  const onTerm = interrupted('SIGTERM')
  process.on('SIGINT', onInt)
  process.on('SIGTERM', onTerm)
  return {
    seconds,
    stage(text) {
      doing = text
      console.log(`  [${seconds()}] ${text}`)
    },
    done() {
      clearTimeout(timer)
      process.off('SIGINT', onInt)
      process.off('SIGTERM', onTerm)
    },
  }
}
