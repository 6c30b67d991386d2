// The first node: the source photo becomes a library product (named and
// described by the cloud's analysis) whose canvas starts with the photo.
import { analyzeProductImage } from '../../../shared/commands/analysis'
import { createProductWithBaseImage, getLibraryProduct } from '../../../shared/commands/library'
import type { LibraryProduct } from '../../../shared/commands/types'
import { languageDisplayName } from '../../../shared/i18n/languages'
import { appendSnapshotAssets, updateStoredSnapshot } from '../../../shared/workspaceSnapshot'
import { fileNameOf } from '../../taskDisplay'
import { workflowFailureText } from '../workflowNodes'
import type { WorkflowRun } from '../workflowRun'

const KEY = 'product_creation'

// A command's own text would say little here; an error raised inside the
// page already names what went wrong.
function stepFailure(failure: unknown, commandText: string): Error {
  return failure instanceof Error ? failure : new Error(commandText)
}

async function existingProduct(run: WorkflowRun): Promise<LibraryProduct | null> {
  const id = run.current.productId.trim()
  return id === '' ? null : getLibraryProduct(id)
}

async function createdProduct(run: WorkflowRun): Promise<LibraryProduct> {
  const imagePath = run.current.sourceImagePath
  let analysis: { productName: string; sellingPoints: string }
  try {
    analysis = await analyzeProductImage(run.accessToken, imagePath, languageDisplayName())
  } catch (failure) {
    throw stepFailure(failure, '商品图分析失败')
  }
  let product: LibraryProduct
  try {
    product = await createProductWithBaseImage(analysis.productName, analysis.sellingPoints, imagePath)
  } catch (failure) {
    throw stepFailure(failure, '商品入库失败')
  }
  // Kept at once: should anything below fail, a retry finds this product
  // instead of making a second one from the same photo.
  run.product = product
  await run.save({
    productId: product.id,
    productName: product.name.trim(),
    productBaseImagePath: product.baseImagePath,
  })
  const base = { path: product.baseImagePath, label: fileNameOf(product.baseImagePath) }
  await updateStoredSnapshot(product.id, (text) => appendSnapshotAssets(text, [base]))
  return product
}

export async function runProductCreationStep(run: WorkflowRun): Promise<void> {
  const node = run.node(KEY)
  if (node && run.isFinished(node)) {
    run.product = await existingProduct(run)
    return
  }
  await run.startNode(KEY)
  try {
    const product = (await existingProduct(run)) ?? (await createdProduct(run))
    run.product = product
    await run.succeedNode(KEY, 1, {
      productId: product.id,
      productName: product.name.trim(),
      productBaseImagePath: product.baseImagePath,
    })
  } catch (failure) {
    await run.failNode(KEY, workflowFailureText(failure))
  }
}
