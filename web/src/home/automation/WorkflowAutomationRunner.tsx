import { useEffect, useRef } from 'react'
import type { WorkflowDefinitions } from './workflowConfig'
import { pageWorkflowRunner } from './workflowClaimLoop'

interface WorkflowAutomationRunnerProps {
  accessToken: string | null | undefined
  enabled: boolean
  definitions: WorkflowDefinitions
  onCycle?: () => void
}

// Claims and runs queued workflow records while the home page is shown and
// the user is signed in. It renders nothing; the runs themselves belong to
// the page and go on when this unmounts.
export function WorkflowAutomationRunner({ accessToken, enabled, definitions, onCycle }: WorkflowAutomationRunnerProps) {
  const latest = useRef({ definitions, onCycle })
  useEffect(() => {
    latest.current = { definitions, onCycle }
  }, [definitions, onCycle])

  // The catalog is read again now and then; only a definition that really
  // changed restarts the loop.
  const definitionsKey = JSON.stringify(definitions)
  const token = accessToken?.trim() ?? ''
  useEffect(() => {
    if (!enabled || token === '') return
    return pageWorkflowRunner.start({
      accessToken: token,
      definitions: latest.current.definitions,
      onCycle: () => latest.current.onCycle?.(),
    })
  }, [enabled, token, definitionsKey])

  return null
}
