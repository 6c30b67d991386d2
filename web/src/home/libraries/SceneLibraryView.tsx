import { GeneratedLibraryView, type GeneratedLibraryViewProps } from './GeneratedLibraryView'
import { SCENE_LIBRARY } from './generatedLibrary'

// The model library's design; scenes can also be imported as they are, and an
// imported one has nothing to regenerate.
export function SceneLibraryView(props: GeneratedLibraryViewProps) {
  return <GeneratedLibraryView library={SCENE_LIBRARY} {...props} />
}
