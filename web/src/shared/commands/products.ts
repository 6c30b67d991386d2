import { call } from './bridge'
import { currentLanguage } from '../i18n/languages'
import type { PreparationProgress, PreparationStatus, ProductCatalogSnapshot, ProductOptionSet } from './types'

export const listProducts = () => call<ProductCatalogSnapshot>('list_products')

export const syncProductsFromCloud = (locale: string = currentLanguage()) =>
  call<ProductCatalogSnapshot>('sync_products_from_cloud', { payload: { locale } })

export const fetchProductOption = (accessToken: string, optionKey: string, locale: string = currentLanguage()) =>
  call<ProductOptionSet>('fetch_product_option', { payload: { accessToken, optionKey, locale } })

export const getProductPreparationStatus = (productType: string, lightweight = false) =>
  call<PreparationStatus>('get_product_preparation_status', { payload: { productType, lightweight } })

export const prepareProduct = async (productType: string): Promise<void> => {
  await call('prepare_product', { payload: { productType } })
}

export const cancelPrepareProduct = async (productType: string): Promise<void> => {
  await call('cancel_prepare_product', { payload: { productType } })
}

export const getProductPreparationProgress = (productType: string) =>
  call<PreparationProgress>('get_product_preparation_progress', { payload: { productType } })

export const listProductPreparationHistory = (productType: string) =>
  call<unknown[]>('list_product_preparation_history', { payload: { productType } })
