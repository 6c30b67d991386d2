// One prompt or script the cloud writes for a dialog: one request at a
// time, its answer and its failure dropped when the dialog was closed,
// reopened or moved to another product meanwhile, and the button freed by
// every new opening even when the old request never answers.
import { useRef, useState } from 'react'
import { toast } from 'sonner'
import { translate } from '../../../shared/i18n'
import { mapNativeError } from '../../../shared/messages'
import { useDialogOpening, useDialogReset } from './useDialogOpening'

export interface PromptRequest<Answer> {
  ask: () => Promise<Answer>
  // Called with the answer while the opening it was asked under lasts.
  onAnswer: (answer: Answer) => void
  // Shown for a failure that carries no text of its own.
  failureText: string
}

export function usePromptRequest(open: boolean, productKey: string) {
  const [running, setRunning] = useState(false)
  // Held synchronously, so a second press cannot start a second request.
  const runningNow = useRef(false)
  const opening = useDialogOpening(open, productKey)
  useDialogReset(open, productKey, () => {
    runningNow.current = false
    setRunning(false)
  })

  const run = async <Answer>({ ask, onAnswer, failureText }: PromptRequest<Answer>) => {
    if (runningNow.current) return
    runningNow.current = true
    const taken = opening.take()
    setRunning(true)
    try {
      const answer = await ask()
      if (opening.isCurrent(taken)) onAnswer(answer)
    } catch (failure) {
      if (opening.isCurrent(taken)) toast.error(mapNativeError(failure, failureText))
    } finally {
      if (opening.isCurrent(taken)) {
        runningNow.current = false
        setRunning(false)
      }
    }
  }

  // Whether a request runs now, for the checks a press makes before asking.
  const isRunning = () => runningNow.current
  return { running, isRunning, run }
}

export interface PictureExtraPrompt {
  token: string
  productImage: string
  // The chosen picture the prompt is written for, and what is said
  // without one.
  picturePath: string
  missingPictureKey: string
  ask: () => Promise<{ prompt?: string | null } | null | undefined>
  successKey: string
}

// The extra prompt of a dialog that puts the product into a chosen picture:
// typed, or written by the cloud once the merchant is signed in and both
// pictures are there; a blank answer keeps what was typed.
export function usePictureExtraPrompt(open: boolean, productKey: string) {
  const [extraPrompt, setExtraPrompt] = useState('')
  const request = usePromptRequest(open, productKey)
  useDialogReset(open, productKey, () => setExtraPrompt(''))
  const generate = ({ token, productImage, picturePath, missingPictureKey, ask, successKey }: PictureExtraPrompt) => {
    if (request.isRunning()) return
    if (token === '') return void toast.error(translate('productWorkspace.shared.loginRequiredPrompt'))
    if (productImage === '') return void toast.error(translate('productWorkspace.shared.missingBaseImage'))
    if (picturePath === '') return void toast.error(translate(missingPictureKey))
    void request.run({
      ask,
      onAnswer: (answer) => {
        const prompt = (answer?.prompt ?? '').trim()
        if (prompt === '') return void toast.error(translate('productWorkspace.shared.invalidPrompt'))
        setExtraPrompt(prompt)
        toast.success(translate(successKey))
      },
      failureText: translate('productWorkspace.shared.promptGenFailed'),
    })
  }
  return { extraPrompt, setExtraPrompt, prompting: request.running, generate }
}
