import { FolderCog, LogOut, UserCog } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { FOCUS_RING } from '../app/styles'
import type { AuthSession } from '../shared/cloud/session'
import { pictureFor } from '../shared/ui/LocalizedImage'
import { HoverPanel, HoverPanelClose } from './HoverPanel'
import { openWebsitePage } from './websiteLinks'

interface Props {
  session: Pick<AuthSession, 'avatarUrl' | 'nickname'>
  onOpenWorkspaceFolder: () => void
  onSignOut: () => void
}

const ITEM = `flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm hover:bg-[var(--accent-soft)] ${FOCUS_RING}`

export function AccountMenu({ session, onOpenWorkspaceFolder, onSignOut }: Props) {
  const { t, i18n } = useTranslation()
  const address = session.avatarUrl?.trim() ?? ''
  const [failed, setFailed] = useState(false)
  useEffect(() => setFailed(false), [address])
  const fallback = pictureFor('default-avatar.svg', i18n.language)
  const source = address !== '' && !failed ? address : fallback
  const nickname = session.nickname?.trim() ?? ''

  return (
    <HoverPanel
      triggerLabel={nickname || t('topbar.userMenu')}
      triggerClassName={`inline-flex h-9 w-9 items-center justify-center overflow-hidden rounded-full border border-[var(--line)] hover:border-[var(--accent)] ${FOCUS_RING}`}
      trigger={
        <img
          src={source}
          alt=""
          className="h-full w-full object-cover"
          referrerPolicy="no-referrer"
          onError={() => setFailed(true)}
        />
      }
      contentLabel={nickname || t('topbar.userMenu')}
      contentClassName="w-56 p-1.5"
    >
      <div className="flex flex-col">
        {nickname && <p className="truncate px-3 py-2 text-xs text-[var(--muted)]">{nickname}</p>}
        <HoverPanelClose asChild>
          <button
            type="button"
            className={ITEM}
            onClick={() => openWebsitePage('/account')}
          >
            <UserCog size={16} aria-hidden />
            {t('topbar.accountSettings')}
          </button>
        </HoverPanelClose>
        <HoverPanelClose asChild>
          <button type="button" className={ITEM} onClick={onOpenWorkspaceFolder}>
            <FolderCog size={16} aria-hidden />
            {t('topbar.workspaceDirectory')}
          </button>
        </HoverPanelClose>
        <HoverPanelClose asChild>
          <button type="button" className={`${ITEM} text-red-500`} onClick={onSignOut}>
            <LogOut size={16} aria-hidden />
            {t('auth.logoutTitle')}
          </button>
        </HoverPanelClose>
      </div>
    </HoverPanel>
  )
}
