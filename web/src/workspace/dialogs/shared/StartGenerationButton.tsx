// Every generation dialog's submit button: "Start generation" with the
// credits it will cost, "Submitting…" while the submission runs. It is
// enabled only while the dialog's required inputs are there; the checks
// behind it still decide what happens on a press.
import { Coins, Loader2 } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { primaryButtonClass } from '../../../home/form/styles'

export interface StartGenerationButtonProps {
  // Nothing while it cannot be known yet (a video whose length is unread).
  estimate: number | null
  submitting: boolean
  enabled: boolean
  onClick: () => void
  // A dialog's own wording while it works, such as "Analyzing video…".
  busyText?: string
}

export function StartGenerationButton({ estimate, submitting, enabled, onClick, busyText }: StartGenerationButtonProps) {
  const { t } = useTranslation()
  return (
    <button type="button" className={primaryButtonClass} disabled={!enabled || submitting} onClick={onClick}>
      {submitting && <Loader2 className="animate-spin" size={16} aria-hidden="true" />}
      {submitting ? (busyText ?? t('productWorkspace.shared.submitting')) : t('productWorkspace.shared.startGenerate')}
      {estimate !== null && (
        <>
          <Coins size={14} aria-hidden="true" />
          <span>{estimate}</span>
        </>
      )}
    </button>
  )
}
