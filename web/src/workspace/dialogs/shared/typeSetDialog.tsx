// What the dialogs that plan a set of types into one design (A+ modules,
// detail page screens) share: the wide frame
// with the type list's column beside the prompts, the reference that
// starts an empty prompt and the state their submissions read.
import type { ReactNode } from 'react'
import type { LibraryProduct, ProductDefinition } from '../../../shared/commands/types'
import { DialogFrame } from './dialogParts'
import { withReferencePrompt } from './detailPrompts'

// A reference picked for a dialog's inputs: a fresh one starts the prompt
// under `promptKey` with the reference rule when it is empty.
export const withReference =
  <Inputs extends { referencePath: string }, Key extends keyof Inputs>(promptKey: Key, referencePath: string) =>
  (current: Inputs): Inputs => ({
    ...current,
    referencePath,
    [promptKey]: referencePath !== '' ? withReferencePrompt(current[promptKey] as string) : current[promptKey],
  })

// What both submissions read besides their own prompts.
export interface TypeSetSubmitBase {
  accessToken: string | null | undefined
  balance: number | null | undefined
  definition: ProductDefinition | null | undefined
  productImage: string
  outputDir: string
  modelKey: string
  language: string
  referencePath: string
  extraImages: readonly string[]
  estimate: number
}

export interface TypeSetFrameProps {
  open: boolean
  onOpenChange: (open: boolean) => void
  title: string
  product: LibraryProduct
  productImage: string
  // The column of the type list and the selects, and the prompts beside it.
  inputs: ReactNode
  children: ReactNode
  promptsClassName: string
}

export function TypeSetFrame({ open, onOpenChange, title, product, productImage, inputs, children, promptsClassName }: TypeSetFrameProps) {
  return (
    <DialogFrame width="widest" open={open} onOpenChange={onOpenChange} title={title} product={product} productImage={productImage}>
      <div className="grid gap-6 md:grid-cols-[18rem_1fr]">
        <div className="flex flex-col gap-4">{inputs}</div>
        <div className={promptsClassName}>{children}</div>
      </div>
    </DialogFrame>
  )
}
