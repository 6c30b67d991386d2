import * as Popover from '@radix-ui/react-popover'
import { useEffect, useRef, useState, type ReactNode } from 'react'

// Leaving the trigger for the panel crosses a small gap; the panel waits this
// long before it closes so the pointer can get there.
const CLOSE_AFTER_LEAVE_MS = 150

interface Props {
  // The trigger's own content; it is rendered inside the one button.
  trigger: ReactNode
  triggerLabel?: string
  triggerTitle?: string
  triggerClassName: string
  triggerDisabled?: boolean
  children: ReactNode
  align?: 'start' | 'center' | 'end'
  contentLabel?: string
  contentClassName?: string
}

// Wraps a control of the panel (asChild) so that using it closes the panel.
export const HoverPanelClose = Popover.Close

// A drop-down of the top bar: it opens while the pointer is over its trigger
// or itself, and from the keyboard with Enter or Space on the trigger (focus
// then moves into it); Escape closes it and gives the focus back.
export function HoverPanel({
  trigger,
  triggerLabel,
  triggerTitle,
  triggerClassName,
  triggerDisabled,
  children,
  align = 'end',
  contentLabel,
  contentClassName = '',
}: Props) {
  const [open, setOpen] = useState(false)
  const [fromKeyboard, setFromKeyboard] = useState(false)
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)

  const cancelClose = () => {
    if (closeTimer.current !== undefined) clearTimeout(closeTimer.current)
    closeTimer.current = undefined
  }
  const openByPointer = () => {
    cancelClose()
    if (open) return
    setFromKeyboard(false)
    setOpen(true)
  }
  const closeSoon = () => {
    if (fromKeyboard) return
    cancelClose()
    closeTimer.current = setTimeout(() => setOpen(false), CLOSE_AFTER_LEAVE_MS)
  }
  useEffect(() => cancelClose, [])

  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        cancelClose()
        setOpen(next)
      }}
    >
      <Popover.Trigger
        aria-label={triggerLabel}
        title={triggerTitle}
        disabled={triggerDisabled}
        className={triggerClassName}
        onPointerEnter={(event) => {
          if (event.pointerType !== 'touch') openByPointer()
        }}
        onPointerLeave={closeSoon}
        onClick={(event) => {
          event.preventDefault()
          // A click made by Enter or Space has no pointer detail: toggle and
          // let the focus follow into the panel.
          if (event.detail === 0) {
            setFromKeyboard(true)
            setOpen((current) => !current)
          } else {
            openByPointer()
          }
        }}
      >
        {trigger}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          align={align}
          sideOffset={8}
          aria-label={contentLabel}
          onPointerEnter={cancelClose}
          onPointerLeave={closeSoon}
          onOpenAutoFocus={(event) => {
            if (!fromKeyboard) event.preventDefault()
          }}
          // Only a panel opened from the keyboard gives the focus back: a
          // hover panel taking it on close would dismiss the one now hovered.
          onCloseAutoFocus={(event) => {
            if (!fromKeyboard) event.preventDefault()
          }}
          className={`z-40 rounded-xl border border-[var(--line)] bg-[var(--panel)] p-3 text-sm text-[var(--text)] shadow-xl outline-none ${contentClassName}`}
        >
          {children}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  )
}
