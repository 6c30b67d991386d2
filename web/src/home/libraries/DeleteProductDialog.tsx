import { useTranslation } from 'react-i18next'
import { deleteLibraryProduct } from '../../shared/commands/library'
import { TwoWayDeleteDialog, type DeleteTarget, type TwoWayDeleteTexts } from './TwoWayDeleteDialog'

const TEXTS: TwoWayDeleteTexts = {
  title: 'productLibrary.confirmDeleteTitle',
  keep: 'productLibrary.deleteProduct',
  withFiles: 'productLibrary.deleteProductAndDir',
  deleting: 'productLibrary.deleting',
  deleted: 'productLibrary.productDeleted',
  deletedWithFiles: 'productLibrary.productDeletedWithDir',
  failed: 'productLibrary.deleteFailed',
}

interface Props {
  // `path` is the product's folder.
  target: DeleteTarget | null
  onClose: () => void
  onDeleted: () => void
}

export function DeleteProductDialog({ target, onClose, onDeleted }: Props) {
  const { t } = useTranslation()
  const hasFolder = (target?.path ?? '').trim() !== ''
  const description = t(hasFolder ? 'productLibrary.confirmDeleteWithDir' : 'productLibrary.confirmDeleteDbOnly', {
    name: target?.name ?? '',
  })
  return (
    <TwoWayDeleteDialog
      target={target}
      texts={TEXTS}
      description={description}
      remove={deleteLibraryProduct}
      onClose={onClose}
      onDeleted={onDeleted}
    />
  )
}
