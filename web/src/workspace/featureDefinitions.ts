// The catalog products the workspace offers: its generation dialogs, the
// canvas's edit tools and the same-style tasks of the inspiration catalog.
// They are read from the local catalog, else from the cloud; a product the
// catalog lacks stays missing, so the feature that needs it says it is not
// loaded instead of guessing a form.
import { useCallback, useEffect, useRef, useState } from 'react'
import { listProducts, syncProductsFromCloud } from '../shared/commands/products'
import type { ProductCatalogSnapshot, ProductDefinition, ProductPointsRuleRow } from '../shared/commands/types'

export const WORKSPACE_PRODUCT_TYPES = [
  'cloud.product_set_image',
  'cloud.product_detail_image',
  'cloud.amazon_a_plus_image',
  'cloud.product_scene_image',
  'cloud.ecom_model_display_image',
  'cloud.selling_point_conversion_image',
  'cloud.marketing_ad_image_generate',
  'cloud.product_image_video',
  'cloud.spoken_commerce_video',
  'cloud.video_product_replace',
  'cloud.video_product_replace_pre_analysis',
  'cloud.video_product_replace_precise_analysis',
  'cloud.video_script_storyboard',
  'cloud.storyboard_to_video',
  'cloud.ecom_remove_background',
  'cloud.ecom_image_angle_adjust',
  'cloud.image_translate',
  'cloud.product_image_enhance',
  'cloud.content_erase',
  'cloud.content_replace',
  'cloud.image_text_edit',
  'cloud.image_free_edit',
  'cloud.image_same_style',
  'cloud.video_same_style',
] as const

export type WorkspaceProductType = (typeof WORKSPACE_PRODUCT_TYPES)[number]

// Every workspace type, each the catalog's product or null.
export type WorkspaceDefinitions = Record<WorkspaceProductType, ProductDefinition | null>

export interface WorkspaceCatalog {
  definitions: WorkspaceDefinitions
  pointsRules: ProductPointsRuleRow[]
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value)

export function emptyWorkspaceCatalog(): WorkspaceCatalog {
  const definitions = {} as WorkspaceDefinitions
  for (const type of WORKSPACE_PRODUCT_TYPES) definitions[type] = null
  return { definitions, pointsRules: [] }
}

// Products are matched by their exact type: a near name is another product.
export function workspaceCatalogOf(snapshot: ProductCatalogSnapshot | null | undefined): WorkspaceCatalog {
  const catalog = emptyWorkspaceCatalog()
  const products = Array.isArray(snapshot?.products) ? snapshot.products : []
  for (const type of WORKSPACE_PRODUCT_TYPES) {
    const found = products.find((product): product is ProductDefinition => isRecord(product) && product.productType === type)
    catalog.definitions[type] = found ?? null
  }
  const rules = snapshot?.pointsRules
  catalog.pointsRules = Array.isArray(rules) ? rules.filter(isRecord).map((rule) => rule as ProductPointsRuleRow) : []
  return catalog
}

// The local catalog first; the cloud's (in the interface language) when the
// local one cannot be read; nothing at all when neither answers.
export async function loadWorkspaceCatalog(): Promise<WorkspaceCatalog> {
  try {
    return workspaceCatalogOf(await listProducts())
  } catch {
    try {
      return workspaceCatalogOf(await syncProductsFromCloud())
    } catch {
      return emptyWorkspaceCatalog()
    }
  }
}

export function anyDefinitionMissing(definitions: WorkspaceDefinitions, types: readonly WorkspaceProductType[]): boolean {
  return types.some((type) => definitions[type] === null)
}

export interface WorkspaceCatalogState extends WorkspaceCatalog {
  // Reads the catalog again; the newest answer wins.
  reload: () => void
}

// Read whenever the product changes, and on demand.
export function useWorkspaceCatalog(productId: string): WorkspaceCatalogState {
  const [catalog, setCatalog] = useState<WorkspaceCatalog>(emptyWorkspaceCatalog)
  const latest = useRef(0)
  const alive = useRef(true)

  const reload = useCallback(() => {
    const ticket = ++latest.current
    void loadWorkspaceCatalog().then((loaded) => {
      if (alive.current && ticket === latest.current) setCatalog(loaded)
    })
  }, [])

  useEffect(() => {
    alive.current = true
    reload()
    return () => {
      alive.current = false
    }
  }, [productId, reload])

  return { ...catalog, reload }
}
