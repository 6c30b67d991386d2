import { Brush, Coins, Hand, Maximize, Trash2, Upload, ZoomIn, ZoomOut } from 'lucide-react'
import type { ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { FeatureDialog } from './featureDialogs'
import { GenerationMenus } from './GenerationMenus'
import { TOOL_BUTTON } from './styles'

interface Props {
  panMode: boolean
  brushMode: boolean
  pointsBalance: number | undefined
  onZoomIn: () => void
  onZoomOut: () => void
  onResetView: () => void
  onImport: () => void
  onTogglePan: () => void
  onToggleBrush: () => void
  onOpenDialog: (dialog: FeatureDialog) => void
  onDelete: () => void
}

// A negative or missing balance shows as 0.
export const shownBalance = (balance: number | undefined) =>
  typeof balance === 'number' && Number.isFinite(balance) ? Math.max(0, balance) : 0

// A view tool: an icon named by its label, which its tooltip repeats.
function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={TOOL_BUTTON} aria-label={label} title={label} onClick={onClick}>
      {children}
    </button>
  )
}

export function WorkspaceToolbar(props: Props) {
  const { panMode, brushMode, pointsBalance, onZoomIn, onZoomOut, onResetView, onImport, onTogglePan, onToggleBrush, onOpenDialog, onDelete } = props
  const { t } = useTranslation()
  return (
    <div
      role="toolbar"
      aria-orientation="horizontal"
      className="flex h-12 shrink-0 items-center gap-1 border-t border-[var(--line)] bg-[var(--panel)] px-3"
    >
      <IconButton label={t('productWorkspace.toolbar.zoomIn')} onClick={onZoomIn}>
        <ZoomIn size={16} aria-hidden="true" />
      </IconButton>
      <IconButton label={t('productWorkspace.toolbar.zoomOut')} onClick={onZoomOut}>
        <ZoomOut size={16} aria-hidden="true" />
      </IconButton>
      <IconButton label={t('productWorkspace.toolbar.resetView')} onClick={onResetView}>
        <Maximize size={16} aria-hidden="true" />
      </IconButton>
      <span className="mx-1 h-5 w-px bg-[var(--line)]" aria-hidden="true" />
      <button type="button" className={TOOL_BUTTON} title={t('productWorkspace.toolbar.importAssets')} onClick={onImport}>
        <Upload size={16} aria-hidden="true" />
        {t('productWorkspace.toolbar.import')}
      </button>
      <button type="button" className={TOOL_BUTTON} aria-pressed={panMode} title={t('productWorkspace.toolbar.panCanvas')} onClick={onTogglePan}>
        <Hand size={16} aria-hidden="true" />
        {t('productWorkspace.toolbar.pan')}
      </button>
      <button type="button" className={TOOL_BUTTON} aria-pressed={brushMode} title={t('productWorkspace.toolbar.brush')} onClick={onToggleBrush}>
        <Brush size={16} aria-hidden="true" />
        {t('productWorkspace.toolbar.brushLabel')}
      </button>
      <span className="mx-1 h-5 w-px bg-[var(--line)]" aria-hidden="true" />
      <GenerationMenus onOpenDialog={onOpenDialog} />
      <span className="mx-1 h-5 w-px bg-[var(--line)]" aria-hidden="true" />
      <button type="button" className={TOOL_BUTTON} title={t('productWorkspace.toolbar.deleteSelected')} onClick={onDelete}>
        <Trash2 size={16} aria-hidden="true" />
        {t('productWorkspace.toolbar.delete')}
      </button>
      <span
        className="ml-auto inline-flex items-center gap-1 rounded-full border border-[var(--line)] px-2.5 py-1 text-sm"
        title={t('productWorkspace.toolbar.pointsBalance')}
        aria-label={`${t('productWorkspace.toolbar.pointsBalance')}: ${shownBalance(pointsBalance)}`}
        role="status"
      >
        <Coins size={14} aria-hidden="true" />
        {shownBalance(pointsBalance)}
      </span>
    </div>
  )
}
