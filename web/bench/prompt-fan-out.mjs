// Whether the main image dialog asks for its prompts side by side: 12 types
// picked, the cloud double answering every product set prompt request after
// 500 ms, and "Generate prompt" (the button for all types) pressed; the
// figure is the time from the press to the last of the 12 prompts shown
// (every prompt box holding this round's text, seen in a display frame).
// The baselines, in the same run and the same dialog: one type's own button,
// from its press to its prompt shown, and the command alone, the same
// request the page sent posted straight to the bridge. Aim: the 12 within
// 2× of one. So that a ratio showing queueing also shows where, it prints
// when the page called fetch for each request, how long the browser held
// each before sending it (its own request timing), and the same 12 requests
// posted together from outside the browser, a connection each, which is the
// native side and the double alone. The prompt list holds 12 types only
// through the double's option route, its own list being shorter.
//
//   VANTRO_EXECUTABLE=… VANTRO_TEST_DOUBLES=… npm run bench
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { homeShown, screenshot, serveCommand, signedInStart } from '../e2e/support/index.mjs'
import { benchLimit, within } from './benchLimit.mjs'
import { loadNote, median, ms, openWorkspace } from './workspaceBench.mjs'

const TYPES = 12
const ROUNDS = 6
const WARM_ROUNDS = 1
const OUTSIDE_ROUNDS = 3
const DELAY_MS = 500
const COMMAND = 'generate_product_set_prompts'
const PROMPTS_PATH = '/analysis/product-set-prompts-multipart'
const ARTIFACTS = join(import.meta.dirname, '..', '..', 'build', 'test', 'e2e-artifacts', 'dialogs')
const LIMIT_MINUTES = 5
// One press to its prompts shown, or one request's answer.
const ROUND_LIMIT_MS = 30_000

const types = Array.from({ length: TYPES }, (_unused, index) => ({
  value: `bench-type-${String(index + 1).padStart(2, '0')}`,
  label: `Bench type ${index + 1}`,
}))

// The double's answer for one round: a prompt for every type, marked with
// the round, so the page shows which answers are new.
function scriptRound(control, round) {
  const mainPrompts = Object.fromEntries(types.map((type) => [type.value, `round ${round}: a main image of the product, ${type.label}`]))
  return control.post('/analysis', {
    path: PROMPTS_PATH,
    json: { mainPrompts, detailPrompt: '', detailUnifiedDesign: '', detailScreenPrompts: [] },
    delayMs: DELAY_MS,
  })
}

// The page's fetch, watched: every prompt request's departure, answer and
// body while the bench runs. The page's code is untouched.
function watchRequests(page) {
  return page.evaluate((command) => {
    // eslint-disable-next-line no-restricted-properties
    const originalFetch = window.fetch
    window.__benchRequests = []
    // eslint-disable-next-line no-restricted-properties
    window.fetch = function (input, init) {
      const address = typeof input === 'string' ? input : input.url
      const answer = originalFetch.call(this, input, init)
      if (address.endsWith(`/ipc/${command}`)) {
        const record = { leftAt: performance.now(), body: init?.body }
        window.__benchRequests.push(record)
        answer.then(
          () => (record.answeredAt = performance.now()),
          () => (record.answeredAt = performance.now()),
        )
      }
      return answer
    }
  }, COMMAND)
}

// Presses `button` and resolves with the time until every one of `boxes`
// holds this round's text in a display frame, and the requests it made.
function pressUntilShown(page, button, { boxes, round }) {
  return page.evaluate(
    ([element, marker, ...boxes]) =>
      new Promise((resolve) => {
        const from = window.__benchRequests.length
        const pressedAt = performance.now()
        const frame = () => {
          if (boxes.every((box) => box.value.startsWith(marker))) {
            const shownAt = performance.now()
            const requests = window.__benchRequests.slice(from).map(({ leftAt, answeredAt, body }) => ({
              left: leftAt - pressedAt,
              answered: answeredAt - pressedAt,
              body,
            }))
            resolve({ shown: shownAt - pressedAt, requests })
            return
          }
          requestAnimationFrame(frame)
        }
        element.click()
        requestAnimationFrame(frame)
      }),
    [button, `round ${round}:`, ...boxes],
  )
}

// The same request posted straight to the bridge, from the same page.
function commandAlone(page, { body, token }) {
  return page.evaluate(
    async ({ command, body, token }) => {
      const startedAt = performance.now()
      // The bridge's own request, made here so that no page work is timed.
      // eslint-disable-next-line no-restricted-globals
      const answer = await fetch(`/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vantro-Token': token },
        body,
      })
      await answer.text()
      if (!answer.ok) throw new Error(`${command}: ${answer.status}`)
      return performance.now() - startedAt
    },
    { command: COMMAND, body, token },
  )
}

const media = mkdtempSync(join(tmpdir(), 'vantro-bench-fan-out-'))
let run = null
const end = async () => {
  await run?.stop()
  rmSync(media, { recursive: true, force: true })
}
const limit = benchLimit('prompt fan-out', LIMIT_MINUTES, end)
run = await signedInStart({
  setUp: async (control) => {
    await control.workspaceCatalog()
    // A longer list than the double's own, so that 12 types can be picked.
    await control.post('/product-options', {
      optionKey: 'main_image_types',
      options: { optionKey: 'main_image_types', name: 'Main image types', options: types },
    })
  },
})
try {
  const { page, serve, doubles } = run
  const { control } = doubles
  await homeShown(page)
  const base = join(media, 'kettle.png')
  await control.makeImage(base, { width: 400, height: 300, pixel: [40, 120, 200] })
  const product = await serveCommand(serve, 'create_product_with_base_image', {
    payload: { name: 'Fan out bench', sellingPoints: 'Boils fast', imagePath: base },
  })
  await openWorkspace(page, product.name)

  await page.getByRole('toolbar').getByRole('button', { name: '+ Images' }).click()
  await page.getByRole('menuitem', { name: 'Main product image' }).click()
  const dialog = page.getByRole('dialog', { name: 'Main image generation' })
  await dialog.waitFor()
  for (const type of types) await dialog.getByRole('checkbox', { name: type.label, exact: true }).check()
  await watchRequests(page)

  const labels = types.map((type) => type.label)
  const all = dialog.getByRole('button', { name: 'Generate prompt', exact: true })
  const oneLabel = labels[0]
  const one = dialog.getByRole('button', { name: `Generate prompt for “${oneLabel}”`, exact: true })
  const boxes = await Promise.all(labels.map((label) => dialog.getByRole('textbox', { name: `Prompt for “${label}”`, exact: true }).elementHandle()))
  const allButton = await all.elementHandle()
  const oneButton = await one.elementHandle()
  const token = new URL(serve.address).searchParams.get('token')
  const rounds = { all: [], one: [], command: [], atOnce: [], lastAnswer: [], held: [], calledWithin: [] }
  // How long the browser kept each prompt request before sending it on a
  // connection (from its own timing of the request).
  let held = []
  let heldWanted = { count: Infinity, resolve: () => {} }
  page.on('requestfinished', (request) => {
    if (!request.url().endsWith(`/ipc/${COMMAND}`)) return
    held.push(Math.max(0, request.timing().requestStart))
    if (held.length >= heldWanted.count) heldWanted.resolve()
  })
  const heldOf = (count) => new Promise((resolve) => {
    heldWanted = { count, resolve }
    if (held.length >= count) resolve()
  })
  let round = 0
  let lastFanned
  console.log(`prompt fan-out: ${TYPES} main image types, each request answered by the cloud double after ${DELAY_MS} ms, median of ${ROUNDS} rounds`)
  limit.stage(`${WARM_ROUNDS} untimed and ${ROUNDS} timed rounds: all types, one type, the command alone`)
  for (let index = 0; index < WARM_ROUNDS + ROUNDS; index += 1) {
    // All types, then one type, then the command alone, in turn.
    round += 1
    await scriptRound(control, round)
    held = []
    const fanned = await within(pressUntilShown(page, allButton, { boxes, round }), ROUND_LIMIT_MS, `round ${round}'s ${TYPES} prompts`)
    if (fanned.requests.length !== TYPES) throw new Error(`the all-types button made ${fanned.requests.length} requests, not ${TYPES}`)
    await within(heldOf(TYPES), ROUND_LIMIT_MS, `round ${round}'s ${TYPES} requests finished`)
    const fannedHeld = [...held].sort((a, b) => a - b)
    await all.and(page.locator(':enabled')).waitFor()
    if (index === WARM_ROUNDS) await screenshot(page, 'bench-prompt-fan-out-all', { folder: ARTIFACTS })

    lastFanned = fanned
    round += 1
    await scriptRound(control, round)
    const single = await within(pressUntilShown(page, oneButton, { boxes: boxes.slice(0, 1), round }), ROUND_LIMIT_MS, `round ${round}'s one prompt`)
    if (single.requests.length !== 1) throw new Error(`a type's own button made ${single.requests.length} requests`)
    await one.and(page.locator(':enabled')).waitFor()

    const alone = await within(commandAlone(page, { body: single.requests[0].body, token }), ROUND_LIMIT_MS, `round ${round}'s command alone`)
    if (index < WARM_ROUNDS) continue
    rounds.held.push(fannedHeld)
    rounds.all.push(fanned.shown)
    rounds.calledWithin.push(Math.max(...fanned.requests.map((request) => request.left)))
    rounds.lastAnswer.push(Math.max(...fanned.requests.map((request) => request.answered)))
    rounds.one.push(single.shown)
    rounds.command.push(alone)
  }
  await screenshot(page, 'bench-prompt-fan-out-one', { folder: ARTIFACTS })
  const heldMedian = (rank) => median(rounds.held.map((times) => times[rank]))
  const sentAtOnce = (times) => times.filter((time) => time < DELAY_MS / 2).length
  console.log(`  "Generate prompt" (all types) to the last prompt shown: ${ms(median(rounds.all))}`)
  console.log(`  one type's own button to its prompt shown (baseline):   ${ms(median(rounds.one))}`)
  console.log(`  ${COMMAND} alone, posted from the page:   ${ms(median(rounds.command))}`)
  console.log(`  ratio all/one: ${(median(rounds.all) / median(rounds.one)).toFixed(2)} (aim: under 2); all/command alone: ${(median(rounds.all) / median(rounds.command)).toFixed(2)}`)
  console.log('  where the time goes:')
  console.log(`    the page made all ${TYPES} fetch calls within ${ms(median(rounds.calledWithin))} of the press; the last answer came ${ms(median(rounds.lastAnswer))} after it`)
  console.log(`    the browser sent ${Math.min(...rounds.held.map(sentAtOnce))} to ${Math.max(...rounds.held.map(sentAtOnce))} of them at once; the rest waited for a free connection (fewest ${ms(heldMedian(0))}, most ${ms(heldMedian(TYPES - 1))} before being sent, medians)`)

  // The same 12 requests the page sent last, posted together from outside
  // the browser, each on a connection of its own: the native side and the
  // double without the browser's connection limit.
  limit.stage(`the same ${TYPES} requests posted together from outside the browser, ${OUTSIDE_ROUNDS} times`)
  const outside = []
  for (let index = 0; index < OUTSIDE_ROUNDS; index += 1) {
    round += 1
    await scriptRound(control, round)
    const outsideAt = performance.now()
    const answered = await within(
      Promise.all(
        lastFanned.requests.map(async (request) => {
          await serveCommand(serve, COMMAND, JSON.parse(request.body))
          return performance.now() - outsideAt
        }),
      ),
      ROUND_LIMIT_MS,
      `round ${round}'s requests from outside the browser`,
    )
    outside.push(answered.sort((x, y) => x - y))
  }
  const outsideMedian = (rank) => median(outside.map((times) => times[rank]))
  console.log(
    `    the same ${TYPES} requests posted together from outside the browser, a connection each, median of ${OUTSIDE_ROUNDS}: first answered after ${ms(outsideMedian(0))}, last after ${ms(outsideMedian(TYPES - 1))}`,
  )
  console.log(`  ${loadNote()}`)
} finally {
  limit.done()
  await end()
}
