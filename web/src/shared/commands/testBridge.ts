// A bridge for tests that records every call and answers from a table.
import { setBridgeForTesting, type Bridge, type CommandArgs } from './bridge'

export interface RecordedCall {
  command: string
  args: CommandArgs
}

export function recordingBridge(answers: Record<string, unknown | ((args: CommandArgs) => unknown)> = {}) {
  const calls: RecordedCall[] = []
  const bridge: Bridge = {
    kind: 'serve',
    invoke: async (command, args) => {
      // What goes over the wire: undefined keys are left out.
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) })
      const answer = answers[command]
      if (typeof answer === 'function') return (answer as (a: CommandArgs) => unknown)(args)
      if (answer instanceof Rejection) throw answer.text
      return answer ?? null
    },
    assetAddress: (path) => `http://127.0.0.1:9/asset/${encodeURIComponent(path)}`,
  }
  setBridgeForTesting(bridge)
  return calls
}

// An answer that rejects with the native error text.
export class Rejection {
  constructor(readonly text: string) {}
}
