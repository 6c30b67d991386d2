// Batch build on the real executable: product photos become workflow
// records that the page itself runs, through the cloud double's analysis,
// plans, prompts and tasks, into library products whose canvases hold the
// generated images.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve, sep } from 'node:path'
import { test } from 'node:test'
import {
  screenshot,
  serveCommand,
  signedInStart,
  skipEngineSetupIfAsked,
  watchPage,
} from './support/index.mjs'

const MAIN_IMAGE = 'cloud.product_set_image'
const AUTOMATION_CATEGORY = { id: 'automation', name: 'Automation' }
const PLAN_PATH = '/analysis/main-image-types-plan-multipart'
const ANALYSIS_PATH = '/analysis/product-image'

// The six automation products in the cloud's wire form, each with its
// model and language choices, priced by the catalog's points rules.
function automationCatalog() {
  const choices = (...values) => values.map((value) => ({ label: value, value }))
  const product = (productType, name, fields) => ({
    productType,
    version: '1.0',
    name,
    productCategory: AUTOMATION_CATEGORY.name,
    productCategoryId: AUTOMATION_CATEGORY.id,
    productDomain: 'ecommerce',
    executionMode: 'cloud',
    listShow: false,
    cloudConfig: { provider: 'fal', operation: 'image_edit', resultMode: 'image' },
    outputPolicy: { enabled: true, directoryField: 'output_dir' },
    form: {
      fields: [
        { key: 'image', label: 'Product image', type: 'image_select', required: true },
        { key: 'output_dir', label: 'Output folder', type: 'directory_path', required: false },
        { key: 'model_key', label: 'Model', type: 'select', required: true, options: choices('seedream-4'), default: 'seedream-4' },
        ...fields,
      ],
    },
  })
  const language = (key) => ({ key, label: 'Language', type: 'select', required: true, options: choices('English', '简体中文') })
  return {
    productCategoryRefs: [AUTOMATION_CATEGORY],
    products: [
      product(MAIN_IMAGE, 'Main images', [language('image_text_language')]),
      product('cloud.product_detail_image', 'Detail images', [language('image_text_language')]),
      product('cloud.selling_point_conversion_image', 'Selling point images', [language('generation_language')]),
      product('cloud.amazon_a_plus_image', 'Amazon A+', [language('image_text_language')]),
      product('cloud.product_image_video', 'Main product video', [language('generation_language')]),
      product('cloud.spoken_commerce_video', 'Spoken commerce video', [language('generation_language')]),
    ],
    productPackages: [],
    pointsRules: [
      { productType: MAIN_IMAGE, modelKey: '', pointsCost: 10 },
      { productType: 'cloud.product_detail_image', modelKey: '', pointsCost: 10 },
      { productType: 'cloud.selling_point_conversion_image', modelKey: '', pointsCost: 10 },
    ],
  }
}

// The cloud's option lists; the main image types hold what the double's
// plan answers ("white-background" first) and its prompts know.
const OPTION_LISTS = {
  main_image_types: [
    { label: 'White background', value: 'white-background' },
    { label: 'Scene', value: 'scene' },
  ],
  detail_image_types: [{ label: 'Hero', value: 'hero' }],
  amazon_a_plus_modules: [{ label: 'Comparison chart', value: 'comparison-chart' }],
  main_video_types: [{ label: 'Opening', value: 'opening' }],
}

async function setUpCloud(control) {
  await control.catalog(automationCatalog())
  for (const [optionKey, options] of Object.entries(OPTION_LISTS)) {
    await control.always('GET', `/products/options/${optionKey}`, { json: { optionKey, name: optionKey, options } })
  }
  await control.post('/tasks/results', {})
  await control.profile({ startingBalance: 1000 })
}

function writePhotos(folder, count) {
  const photos = join(folder, 'photos')
  mkdirSync(photos, { recursive: true })
  const colours = ['red', 'green', 'blue', 'yellow']
  return Array.from({ length: count }, (_, index) => {
    const photo = join(photos, `photo ${index + 1}.png`)
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${colours[index % colours.length]}:s=320x240`, '-frames:v', '1', photo])
    return photo
  })
}

// The doubles, the serve process and a signed-in page on the home page;
// the file dialog answers the workspace folder, then each list of photos.
const automationStart = (photoLists) => signedInStart({ dialogAnswers: photoLists, setUp: setUpCloud })

async function openBatchBuild(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Batch build/ }).click()
  await page.getByRole('heading', { name: 'Batch build' }).waitFor()
}

// Main images only, in AI plan with one image: the plan's first type.
async function createMainImageWorkflows(page, expectedCount) {
  await page.getByRole('button', { name: 'New workflow' }).click()
  const dialog = page.getByRole('dialog', { name: 'New product import workflow' })
  await dialog.waitFor()
  for (const section of ['Selling point conversion', 'Detail images (multi-screen)']) {
    const toggle = dialog.getByRole('switch', { name: section })
    if ((await toggle.getAttribute('aria-checked')) === 'true') await toggle.click()
  }
  await dialog.getByLabel('Main image count').fill('1')
  await dialog.getByRole('button', { name: 'Add file' }).click()
  await dialog.getByRole('row').nth(expectedCount).waitFor()
  const run = dialog.getByRole('button', { name: 'Run' })
  await page.waitForFunction((button) => !button.disabled, await run.elementHandle())
  await screenshot(page, `automation-dialog-${expectedCount}`)
  await run.click()
  await page.getByText(`Created ${expectedCount} automation task(s).`).waitFor()
  await dialog.waitFor({ state: 'detached' })
}

const records = (serve) => serveCommand(serve, 'list_workflow_automation_tasks')

// Asks again after every answer until `done` holds for the records.
async function waitForRecords(serve, done) {
  for (;;) {
    const list = await records(serve)
    if (done(list)) return list
    await new Promise((resolveLater) => setTimeout(resolveLater, 200))
  }
}

const finished = (record) => record.status.startsWith('completed_')

async function analysesSeen(control) {
  return (await control.requests()).filter((request) => request.method === 'POST' && request.path === ANALYSIS_PATH).length
}

function inside(child, parent) {
  return resolve(child).startsWith(resolve(parent) + sep)
}

test('two photos with main images only become two products with their images on the canvas', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'vantro-e2e-photos-'))
  const photos = writePhotos(scratch, 2)
  const run = await automationStart([photos])
  const { page, serve } = run
  try {
    await openBatchBuild(page)
    await page.getByText('No automation tasks yet. Click New workflow in the top right to start.').waitFor()
    await createMainImageWorkflows(page, 2)

    const done = await waitForRecords(serve, (list) => list.length === 2 && list.every(finished))
    assert.deepEqual(done.map((record) => record.status), ['completed_success', 'completed_success'], JSON.stringify(done))
    await page.getByText('All succeeded').nth(1).waitFor()
    await screenshot(page, 'automation-succeeded')

    for (const record of done) {
      const nodes = JSON.parse(record.nodesStateJson)
      assert.deepEqual(
        nodes.filter((node) => node.enabled).map((node) => [node.key, node.status, node.generatedTotal]),
        [
          ['product_creation', 'success', 1],
          ['main_image', 'success', 1],
        ],
      )
      const product = await serveCommand(serve, 'get_library_product', { payload: { id: record.productId } })
      assert.equal(product.name, '双层保温杯')
      const snapshot = JSON.parse(await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } }))
      const paths = snapshot.items.map((item) => item.assetPath)
      assert.ok(paths.includes(product.baseImagePath), JSON.stringify(paths))
      assert.ok(!paths.some((path) => path.startsWith('generating://')), JSON.stringify(paths))
      const generated = paths.filter((path) => path !== product.baseImagePath)
      assert.equal(generated.length, 1, JSON.stringify(paths))
      assert.ok(existsSync(generated[0]), generated[0])
      assert.ok(inside(generated[0], product.productDirPath), `${generated[0]} in ${product.productDirPath}`)
    }

    assert.deepEqual(run.errors, [])
  } finally {
    await run.stop()
    rmSync(scratch, { recursive: true, force: true })
  }
})

test('two pages share three records: each photo is analysed once', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'vantro-e2e-photos-'))
  const photos = writePhotos(scratch, 3)
  const run = await automationStart([photos])
  const { page, serve, context, doubles } = run
  try {
    const second = await context.newPage()
    const secondErrors = watchPage(second)
    await second.goto(serve.address)
    await skipEngineSetupIfAsked(second)

    await openBatchBuild(page)
    await createMainImageWorkflows(page, 3)
    const done = await waitForRecords(serve, (list) => list.length === 3 && list.every(finished))
    assert.deepEqual(done.map((record) => record.status), ['completed_success', 'completed_success', 'completed_success'])
    assert.equal(await analysesSeen(doubles.control), 3)
    const products = await serveCommand(serve, 'list_library_products')
    assert.equal(products.length, 3)
    assert.equal(new Set(done.map((record) => record.productId)).size, 3)
    await openBatchBuild(second)
    await second.getByText('All succeeded').nth(2).waitFor()
    await screenshot(second, 'automation-two-pages')
    assert.deepEqual([...run.errors, ...secondErrors], [])
  } finally {
    await run.stop()
    rmSync(scratch, { recursive: true, force: true })
  }
})

test('a record whose page reloads mid-run stays running and is never run again', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'vantro-e2e-photos-'))
  const [first, later] = writePhotos(scratch, 2)
  const run = await automationStart([[first], [later]])
  const { page, serve, doubles } = run
  try {
    // The first analysis answers only after the page has gone.
    await doubles.control.queue('POST', ANALYSIS_PATH, [
      { delayMs: 20_000, json: { productName: '慢速商品', sellingPoints: '一；二' } },
    ])
    await openBatchBuild(page)
    await createMainImageWorkflows(page, 1)
    const [held] = await waitForRecords(serve, (list) => list.length === 1 && list[0].status === 'running')
    for (;;) {
      if ((await analysesSeen(doubles.control)) === 1) break
      await new Promise((resolveLater) => setTimeout(resolveLater, 100))
    }
    await page.reload()
    await skipEngineSetupIfAsked(page)

    // A record created after the reload is claimed and runs to its end;
    // the held one is not claimed again.
    await openBatchBuild(page)
    await createMainImageWorkflows(page, 1)
    const list = await waitForRecords(serve, (all) => all.length === 2 && all.some((record) => record.id !== held.id && finished(record)))
    const stillHeld = list.find((record) => record.id === held.id)
    assert.equal(stillHeld.status, 'running')
    assert.equal(await analysesSeen(doubles.control), 2)
    await page.getByText('Running', { exact: true }).first().waitFor()
    await screenshot(page, 'automation-reloaded')
    assert.deepEqual(run.errors, [])
  } finally {
    await run.stop()
    rmSync(scratch, { recursive: true, force: true })
  }
})

test('a node whose plan the cloud refused runs again from Retry', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'vantro-e2e-photos-'))
  const photos = writePhotos(scratch, 1)
  const run = await automationStart([photos])
  const { page, serve, doubles } = run
  try {
    await doubles.control.queue('POST', PLAN_PATH, [{ status: 500, json: { message: 'planner unavailable' } }])
    await openBatchBuild(page)
    await createMainImageWorkflows(page, 1)
    const [refused] = await waitForRecords(serve, (list) => list.length === 1 && finished(list[0]))
    assert.equal(refused.status, 'completed_partial')
    const mainNode = JSON.parse(refused.nodesStateJson).find((node) => node.key === 'main_image')
    assert.equal(mainNode.status, 'failed')
    assert.ok(mainNode.errorMessage.startsWith('主图类型 AI 规划失败：'), mainNode.errorMessage)

    await page.getByText('Partial success').waitFor()
    await page.getByRole('button', { name: 'Node details' }).click()
    const details = page.getByRole('list', { name: 'Node details' })
    const mainLine = details.getByRole('listitem').filter({ hasText: 'Main image generation' })
    await mainLine.getByText('Failed', { exact: true }).waitFor()
    await screenshot(page, 'automation-refused-plan')
    await mainLine.getByRole('button', { name: 'Retry' }).click()
    await page.getByText('Main image generation re-run completed.').waitFor({ timeout: 120_000 })
    await mainLine.getByText('Success', { exact: true }).waitFor()
    await page.getByText('All succeeded').waitFor()
    await screenshot(page, 'automation-retried')

    const [again] = await records(serve)
    assert.equal(again.status, 'completed_success')
    assert.equal(again.id, refused.id)
    assert.equal(await analysesSeen(doubles.control), 1)
    assert.deepEqual(run.errors, [])
  } finally {
    await run.stop()
    rmSync(scratch, { recursive: true, force: true })
  }
})
