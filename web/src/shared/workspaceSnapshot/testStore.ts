// For tests: a bridge that keeps workspace snapshots as the native commands
// do (a save with an expected text stores only when the stored text still
// equals it, nothing stored counting as ""), records every call, and lets a
// test act as the other writers: rewrite the stored text right after a read,
// hold saves until it lets them answer, or fail them.
import { setBridgeForTesting, type Bridge } from '../commands/bridge'
import { WORKSPACE_SNAPSHOT_CHANGED } from '../commands/library'

export interface SnapshotCall {
  command: 'get' | 'save'
  productId: string
  snapshotJson?: string
  expectedSnapshotJson?: string
}

interface HeldSave {
  call: SnapshotCall
  answer: () => void
}

// `others` answers further commands (a page test's product commands) from
// their payload; what neither answers is not available.
export function snapshotStoreBridge(
  initial: Record<string, string> = {},
  others: Record<string, (payload: Record<string, unknown>) => unknown> = {},
) {
  const stored = new Map(Object.entries(initial))
  const calls: SnapshotCall[] = []
  const afterRead: ((productId: string) => void)[] = []
  const held: HeldSave[] = []
  const failures: string[] = []
  const saveWaiters: { count: number; resolve: () => void }[] = []
  let holding = false
  let inFlight = 0
  let mostInFlight = 0

  const store = (call: SnapshotCall) => {
    const current = stored.get(call.productId) ?? ''
    if (call.expectedSnapshotJson !== undefined && call.expectedSnapshotJson !== current) throw WORKSPACE_SNAPSHOT_CHANGED
    stored.set(call.productId, call.snapshotJson ?? '')
  }

  const save = (call: SnapshotCall) =>
    new Promise<null>((resolve, reject) => {
      const answer = () => {
        inFlight -= 1
        const failure = failures.shift()
        if (failure !== undefined) return reject(failure)
        try {
          store(call)
          resolve(null)
        } catch (conflict) {
          reject(conflict)
        }
      }
      inFlight += 1
      mostInFlight = Math.max(mostInFlight, inFlight)
      if (holding) held.push({ call, answer })
      else queueMicrotask(answer)
    })

  const bridge: Bridge = {
    kind: 'serve',
    invoke: async (command, args) => {
      const payload = (args.payload ?? {}) as Record<string, string | undefined>
      const productId = payload.productId ?? ''
      if (command === 'get_product_workspace_snapshot') {
        calls.push({ command: 'get', productId })
        const text = stored.get(productId) ?? null
        afterRead.shift()?.(productId)
        return text
      }
      if (command === 'save_product_workspace_snapshot') {
        const call: SnapshotCall = {
          command: 'save',
          productId,
          snapshotJson: payload.snapshotJson,
          expectedSnapshotJson: payload.expectedSnapshotJson,
        }
        calls.push(call)
        const count = calls.filter((recorded) => recorded.command === 'save').length
        for (const waiter of saveWaiters.filter((waiting) => waiting.count <= count)) {
          saveWaiters.splice(saveWaiters.indexOf(waiter), 1)
          waiter.resolve()
        }
        return save(call)
      }
      const other = others[command]
      if (other) return other((args.payload ?? args) as Record<string, unknown>)
      throw `command \`${command}\` is not available in this build`
    },
    assetAddress: (path) => `http://127.0.0.1:9/asset/${encodeURIComponent(path)}`,
  }
  setBridgeForTesting(bridge)

  return {
    calls,
    saves: () => calls.filter((call) => call.command === 'save'),
    stored: (productId: string) => stored.get(productId),
    // Another writer stores a text, as the cloud synchronisation does.
    write: (productId: string, text: string) => stored.set(productId, text),
    // Runs once, right after the next read has taken the stored text.
    afterNextRead: (action: (productId: string) => void) => afterRead.push(action),
    failNextSave: (text: string) => failures.push(text),
    holdSaves: () => {
      holding = true
    },
    // Answers the held save at that index (0 is the oldest still held).
    answerHeld: (index = 0) => held.splice(index, 1)[0]?.answer(),
    heldCount: () => held.length,
    // Resolves once this many saves have reached the bridge.
    savesReached: (count: number) =>
      new Promise<void>((resolve) => {
        if (calls.filter((call) => call.command === 'save').length >= count) resolve()
        else saveWaiters.push({ count, resolve })
      }),
    mostInFlight: () => mostInFlight,
  }
}
