import { toast } from 'sonner'
import { translate } from '../../shared/i18n'
import { Pager, type PagerTexts } from '../pager/Pager'
import { PAGE_SIZES } from './pager'

interface Props {
  total: number
  page: number
  totalPages: number
  pageSize: number
  onPage: (page: number) => void
  onPageSize: (size: number) => void
}

const TEXTS: PagerTexts = {
  aria: 'task.records.paginationAria',
  summary: 'task.records.paginationSummary',
  perPage: 'task.records.perPage',
  sizeLabel: 'task.records.perPageCount',
  prev: 'task.records.prevPage',
  next: 'task.records.nextPage',
  jump: {
    aria: 'task.records.goToPageAria',
    placeholder: 'task.records.pageNumberPlaceholder',
    button: 'task.records.goToPage',
    onInvalid: () => toast.error(translate('task.records.invalidPageNumber')),
  },
}

export function RecordsPager(props: Props) {
  return <Pager id="records" texts={TEXTS} sizes={PAGE_SIZES} {...props} />
}
