import * as Select from '@radix-ui/react-select'
import { Check, Languages } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { LANGUAGES, LANGUAGE_NAMES, currentLanguage, isLanguage, type Language } from '../i18n/languages'
import { switchLanguage } from '../i18n'

interface Props {
  className?: string
  // Called once the switch is complete: the texts changed and the native
  // side was told.
  onSwitched?: (code: Language) => void
}

export function LanguageSwitcher({ className = '', onSwitched }: Props) {
  const { t, i18n } = useTranslation()
  const active = isLanguage(i18n.language) ? i18n.language : currentLanguage()
  return (
    <Select.Root
      value={active}
      onValueChange={(code) => {
        if (isLanguage(code)) void switchLanguage(code).then(() => onSwitched?.(code))
      }}
    >
      <Select.Trigger
        aria-label={t('common.language')}
        className={`inline-flex items-center gap-2 rounded-lg border border-[var(--line)] bg-[var(--panel)] px-3 py-2 text-sm text-[var(--text)] hover:border-[var(--accent)] focus:outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)] ${className}`}
      >
        <Languages size={16} aria-hidden />
        <Select.Value>{LANGUAGE_NAMES[active]}</Select.Value>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          side="top"
          align="end"
          sideOffset={6}
          className="z-50 min-w-[10rem] overflow-hidden rounded-lg border border-[var(--line)] bg-[var(--panel)] p-1 text-sm text-[var(--text)] shadow-xl"
        >
          <Select.Viewport>
            {LANGUAGES.map((code) => (
              <Select.Item
                key={code}
                value={code}
                className="flex cursor-pointer items-center justify-between gap-4 rounded-md px-3 py-2 outline-none data-[highlighted]:bg-[var(--accent-soft)]"
              >
                <Select.ItemText>{LANGUAGE_NAMES[code]}</Select.ItemText>
                <Select.ItemIndicator>
                  <Check size={14} aria-hidden />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  )
}
