import { useCallback, useRef, useState } from 'react'
import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { pageErrorMessage } from '../form/fileRules'
import { toggledTag, withTags, withoutTag, type TagMap } from './libraryItems'

export interface TagAssignments {
  map: TagMap
  // Replaces the whole map, e.g. after a load.
  replace: (map: TagMap) => void
  toggle: (itemId: string, tagId: string) => Promise<void>
  removeTag: (tagId: string) => void
}

// The tag lists of a library's items. Each toggle sends the item's complete
// new list, so two quick toggles of one item must not both start from the
// same old list (the second would undo the first): the toggles of one item
// run one after another, each on the list the last one left.
export function useTagAssignments(
  send: (itemId: string, tagIds: string[]) => Promise<void>,
  failureKey: string,
): TagAssignments {
  const [map, setMap] = useState<TagMap>({})
  const mapRef = useRef(map)
  const chains = useRef(new Map<string, Promise<void>>())

  const apply = useCallback((next: TagMap) => {
    mapRef.current = next
    setMap(next)
  }, [])

  const toggle = useCallback(
    (itemId: string, tagId: string) => {
      const previous = chains.current.get(itemId) ?? Promise.resolve()
      const run = previous.then(async () => {
        const tagIds = toggledTag(mapRef.current[itemId] ?? [], tagId)
        try {
          await send(itemId, tagIds)
          apply(withTags(mapRef.current, itemId, tagIds))
        } catch (failure) {
          toast.error(pageErrorMessage(failure, translate(failureKey)))
        }
      })
      chains.current.set(itemId, run)
      void run.finally(() => {
        if (chains.current.get(itemId) === run) chains.current.delete(itemId)
      })
      return run
    },
    [send, failureKey, apply],
  )

  const removeTag = useCallback((tagId: string) => apply(withoutTag(mapRef.current, tagId)), [apply])

  return { map, replace: apply, toggle, removeTag }
}
