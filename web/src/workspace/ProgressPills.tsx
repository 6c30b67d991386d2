// The page's long video flows keep running after their dialog is closed;
// a pill at the bottom centre says so until they end.
import { Loader2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'

export interface VideoFlowBusy {
  // The precise product replace: its videos are being analysed.
  preciseReplace: boolean
  // The viral replica: its storyboard is being written.
  viralReplica: boolean
}

export const IDLE_VIDEO_FLOWS: VideoFlowBusy = { preciseReplace: false, viralReplica: false }

interface Props {
  busy: VideoFlowBusy
  // An open dialog shows its own progress.
  dialogOpen: VideoFlowBusy
}

// The texts of the pills to show, in order.
function shownPills({ busy, dialogOpen }: Props): string[] {
  const pills: string[] = []
  if (busy.preciseReplace && !dialogOpen.preciseReplace) pills.push('productWorkspace.shared.analyzingVideo')
  if (busy.viralReplica && !dialogOpen.viralReplica) pills.push('productWorkspace.page.viralStoryboardGenerating')
  return pills
}

export function ProgressPills(props: Props) {
  const { t } = useTranslation()
  const pills = shownPills(props)
  if (pills.length === 0) return null
  return (
    <div className="pointer-events-none absolute bottom-4 left-1/2 z-40 flex -translate-x-1/2 flex-col items-center gap-2">
      {pills.map((key) => (
        <p
          key={key}
          role="status"
          className="inline-flex items-center gap-2 rounded-full border border-[var(--line)] bg-[var(--panel)] px-4 py-1.5 text-sm text-[var(--text)] shadow-lg"
        >
          <Loader2 className="animate-spin" size={14} aria-hidden="true" />
          {t(key)}
        </p>
      ))}
    </div>
  )
}
