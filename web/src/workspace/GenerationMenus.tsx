// The toolbar's generation menus. Each opens while the pointer rests on it,
// and from the keyboard as any menu button does (Enter, Space or ArrowDown;
// arrows move inside; Escape closes).
import * as Menu from '@radix-ui/react-dropdown-menu'
import { ChevronUp } from 'lucide-react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { GENERATION_MENUS, featureLabelKey, type FeatureDialog } from './featureDialogs'
import { TOOL_BUTTON } from './styles'

const CONTENT =
  'z-[90] min-w-48 rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-sm text-[var(--text)] shadow-xl'
const ITEM =
  'flex cursor-pointer select-none items-center rounded px-2 py-1.5 outline-none data-[highlighted]:bg-[var(--accent-soft)]'

type GenerationMenu = (typeof GENERATION_MENUS)[number]

function HoverMenu({ menu, onOpenDialog }: { menu: GenerationMenu; onOpenDialog: (dialog: FeatureDialog) => void }) {
  const { t } = useTranslation()
  const [open, setOpen] = useState(false)

  return (
    <div
      className="relative"
      onPointerEnter={(event) => {
        if (event.pointerType !== 'touch') setOpen(true)
      }}
      onPointerLeave={(event) => {
        if (event.pointerType !== 'touch') setOpen(false)
      }}
    >
      <Menu.Root
        modal={false}
        open={open}
        onOpenChange={setOpen}
      >
        <Menu.Trigger
          className={`${TOOL_BUTTON} data-[state=open]:bg-[var(--accent-soft)]`}
          title={t(menu.titleKey)}
          onPointerDown={(event) => {
            // The pointer has opened it already; a press must not close it.
            if (event.pointerType !== 'touch' && open) event.preventDefault()
          }}
        >
          {t(menu.labelKey)}
          <ChevronUp size={14} aria-hidden="true" />
        </Menu.Trigger>
        <Menu.Content
          side="top"
          align="start"
          sideOffset={0}
          className={CONTENT}
        >
          {menu.entries.map((dialog) => (
            <Menu.Item key={dialog} className={ITEM} onSelect={() => onOpenDialog(dialog)}>
              {t(featureLabelKey(dialog))}
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Root>
    </div>
  )
}

export function GenerationMenus({ onOpenDialog }: { onOpenDialog: (dialog: FeatureDialog) => void }) {
  return (
    <>
      {GENERATION_MENUS.map((menu) => (
        <HoverMenu key={menu.id} menu={menu} onOpenDialog={onOpenDialog} />
      ))}
    </>
  )
}
