import { GeneratedLibraryView, type GeneratedLibraryViewProps } from './GeneratedLibraryView'
import { MODEL_LIBRARY } from './generatedLibrary'

export function ModelLibraryView(props: GeneratedLibraryViewProps) {
  return <GeneratedLibraryView library={MODEL_LIBRARY} {...props} />
}
