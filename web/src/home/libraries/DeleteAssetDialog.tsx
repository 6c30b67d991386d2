import { useTranslation } from 'react-i18next'
import { deleteAssetLibraryItem } from '../../shared/commands/library'
import { TwoWayDeleteDialog, type DeleteTarget, type TwoWayDeleteTexts } from './TwoWayDeleteDialog'

const TEXTS: TwoWayDeleteTexts = {
  title: 'assetLibrary.confirmDeleteTitle',
  keep: 'assetLibrary.deleteRecordOnly',
  withFiles: 'assetLibrary.deleteWithFile',
  deleting: 'assetLibrary.deleting',
  deleted: 'assetLibrary.deletedRecordOnly',
  deletedWithFiles: 'assetLibrary.deletedWithFile',
  failed: 'assetLibrary.deleteFailed',
}

interface Props {
  // `path` is the asset's file. The list reloads underneath while prompts
  // are analysed; the captured asset is what gets deleted.
  target: DeleteTarget | null
  onClose: () => void
  onDeleted: () => void
}

export function DeleteAssetDialog({ target, onClose, onDeleted }: Props) {
  const { t } = useTranslation()
  const description = `${t('assetLibrary.confirmDeletePrefix')} 「${target?.name ?? ''}」${t('libraries.assetDeleteWithFilesHint')}`
  return (
    <TwoWayDeleteDialog
      target={target}
      texts={TEXTS}
      description={description}
      remove={deleteAssetLibraryItem}
      onClose={onClose}
      onDeleted={onDeleted}
    />
  )
}
