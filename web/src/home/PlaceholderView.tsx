import { Sparkles } from 'lucide-react'

// Views that are planned but not built yet keep their place in the product
// with a short card; the texts are fixed.
const PLACEHOLDERS = {
  works: { title: '作品', description: '这里将集中展示生成结果、历史版本与导出入口。' },
  assets: { title: '素材', description: '这里会放置素材管理、模型文件与资源包入口。' },
  customer_service: { title: '客服', description: '如需帮助，请联系官方客服（功能完善中）。' },
} as const

export type PlaceholderKey = keyof typeof PLACEHOLDERS

export function isPlaceholderView(view: string): view is PlaceholderKey {
  return Object.hasOwn(PLACEHOLDERS, view)
}

const NEXT_STAGE = '这一页会在下一阶段继续完善，当前先保留产品结构与导航体验。'

export function PlaceholderView({ view }: { view: PlaceholderKey }) {
  const { title, description } = PLACEHOLDERS[view]
  return (
    <section aria-labelledby="placeholder-title" className="flex flex-1 items-center justify-center p-8">
      <div className="flex max-w-md flex-col items-center gap-3 rounded-2xl border border-[var(--line)] bg-[var(--panel)] px-10 py-10 text-center shadow">
        <Sparkles size={28} aria-hidden className="text-[var(--accent)]" />
        <h2 id="placeholder-title" className="text-xl font-semibold">
          {title}
        </h2>
        <p className="text-sm text-[var(--text)]">{description}</p>
        <p className="text-xs text-[var(--muted)]">{NEXT_STAGE}</p>
      </div>
    </section>
  )
}
