// Runs one failed node of a finished record again, on the automation
// view's request. The record is moved to "running" only if it still has
// the status read here, so two windows or a second press never run the
// same node twice at once.
import { getWorkflowAutomationTask, isWorkflowTaskChanged, updateWorkflowAutomationTask } from '../../shared/commands/automation'
import type { WorkflowDefinitions } from './workflowConfig'
import { recordWorkflowNodes, workflowNodeCounts, type WorkflowNodeKey } from './workflowNodes'
import { runWorkflowRecord } from './runWorkflowRecord'

const BUSY = '任务执行中，请稍后再试。'

export async function rerunWorkflowNode(
  recordId: string,
  nodeKey: WorkflowNodeKey,
  accessToken: string,
  definitions: WorkflowDefinitions,
): Promise<void> {
  const record = await getWorkflowAutomationTask(recordId)
  if (!record) throw new Error('未找到该工作流任务。')
  if (record.status === 'queued' || record.status === 'running') throw new Error(BUSY)
  const nodes = recordWorkflowNodes(record)
  const node = nodes.find((candidate) => candidate.key === nodeKey)
  if (!node) throw new Error('未找到该节点。')
  if (!node.enabled) throw new Error('该节点未启用，无法重新执行。')
  if (node.status !== 'failed') throw new Error('仅失败节点可重新执行。')

  const reset = nodes.map((candidate) => {
    if (candidate.key !== nodeKey) return candidate
    return { key: candidate.key, enabled: candidate.enabled, status: 'pending' as const, generatedTotal: 0, failedTotal: 0 }
  })
  const running = {
    ...record,
    status: 'running',
    nodesStateJson: JSON.stringify(reset),
    ...workflowNodeCounts(reset),
    errorMessage: null,
    updatedAt: Date.now(),
  }
  try {
    await updateWorkflowAutomationTask(running, record.status)
  } catch (failure) {
    if (isWorkflowTaskChanged(failure)) throw new Error(BUSY, { cause: failure })
    throw failure
  }
  await runWorkflowRecord(running, accessToken, definitions, { onlyNodeKey: nodeKey, forceRerunNodeKey: nodeKey })
}
