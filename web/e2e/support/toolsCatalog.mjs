// A product catalog for the browser tests of the Tools view and the task
// records, in the cloud's wire form: local products that run on the ComfyUI
// double and cloud products that the cloud double prices and runs.
const MiB = 1024 * 1024

export const IMAGE_TOOLS = { id: 'image-tools', name: 'Image tools' }
export const CLOUD_TOOLS = { id: 'cloud-tools', name: 'Cloud tools' }

export const PRODUCTS = {
  invert: 'image.invert',
  freshInvert: 'image.invert_fresh',
  batchInvert: 'image.invert_batch',
  pricedCloud: 'cloud.photo_enhance',
  unpricedCloud: 'cloud.photo_caption',
  colorReplace: 'cloud.batch_color_replace',
}

export const NAMES = {
  invert: 'Invert colours',
  freshInvert: 'Invert colours (fresh install)',
  batchInvert: 'Invert a batch',
  pricedCloud: 'Enhance photos',
  unpricedCloud: 'Caption photos',
  colorReplace: 'Batch color replacement',
}

function product(productType, name, category, fields) {
  return {
    productType,
    version: '1.0',
    name,
    productCategory: category.name,
    productCategoryId: category.id,
    productDomain: 'ecommerce',
    executionMode: 'cloud',
    form: { fields },
  }
}

const imageField = {
  key: 'image',
  label: 'Product image',
  type: 'image_select',
  required: true,
  fileExt: ['png', 'jpg'],
  maxFileSize: 10 * MiB,
}
const outputField = { key: 'output_dir', label: 'Output folder', type: 'directory_path', required: false }
// The split field is also the one each task reads its file from: the
// creation checks required fields on every split input.
const filesField = {
  key: 'image',
  label: 'Photos',
  type: 'taskfile',
  required: true,
  multiple: true,
  fileExt: ['png', 'jpg'],
  maxFileSize: 10 * MiB,
}
const perFile = { enabled: true, splitMode: 'per_file', sourceField: 'image', inputField: 'image' }
const outputPolicy = { enabled: true, directoryField: 'output_dir' }
const cloudConfig = { provider: 'fal', operation: 'image_edit', resultMode: 'image' }

function localProduct(productType, name, packageId, fields, extra = {}) {
  return {
    ...product(productType, name, IMAGE_TOOLS, fields),
    executionMode: 'local',
    productPackageRef: `${packageId}@1.0.0`,
    outputPolicy,
    ...extra,
  }
}

function localPackage(id, productType, sources = []) {
  return {
    id,
    version: '1.0.0',
    productType,
    runtime: { kind: 'comfyui' },
    dependencies: { models: [], customNodes: [], pythonPackages: [] },
    workflow: { id: `wf-${id}`, sourceEntry: id, sources },
    preparation: { strategy: 'on_demand', allowBackgroundDownload: false },
  }
}

// `freshWorkflowUrl` is where the uninstalled twin's workflow downloads from.
export function toolsCatalog({ freshWorkflowUrl }) {
  return {
    productCategoryRefs: [IMAGE_TOOLS, CLOUD_TOOLS],
    products: [
      localProduct(PRODUCTS.invert, NAMES.invert, 'pkg-invert', [imageField, outputField], {
        description: 'Turns every colour of a photo into its opposite.',
      }),
      localProduct(PRODUCTS.freshInvert, NAMES.freshInvert, 'pkg-invert-fresh', [imageField, outputField]),
      localProduct(PRODUCTS.batchInvert, NAMES.batchInvert, 'pkg-invert-batch', [filesField, outputField], {
        batchPolicy: perFile,
      }),
      {
        ...product(PRODUCTS.pricedCloud, NAMES.pricedCloud, CLOUD_TOOLS, [filesField, outputField]),
        cloudConfig,
        batchPolicy: perFile,
        outputPolicy,
      },
      {
        ...product(PRODUCTS.unpricedCloud, NAMES.unpricedCloud, CLOUD_TOOLS, [imageField, outputField]),
        cloudConfig,
        outputPolicy,
      },
      {
        ...product(PRODUCTS.colorReplace, NAMES.colorReplace, CLOUD_TOOLS, [
          { key: 'model_display', label: 'Model photo', type: 'brush_mask_canvas', required: true },
          { key: 'color_palette', label: 'Colours', type: 'color_palette', required: true },
          outputField,
        ]),
        cloudConfig,
        outputPolicy,
      },
    ],
    productPackages: [
      localPackage('pkg-invert', PRODUCTS.invert),
      localPackage('pkg-invert-fresh', PRODUCTS.freshInvert, [{ type: 'direct', value: freshWorkflowUrl, priority: 1 }]),
      localPackage('pkg-invert-batch', PRODUCTS.batchInvert),
    ],
    pointsRules: [
      { productType: PRODUCTS.pricedCloud, modelKey: '', pointsCost: 12 },
      { productType: PRODUCTS.colorReplace, modelKey: '', pointsCost: 5 },
    ],
  }
}
