// The home start view on the real executable: one product photo, analysed by
// the cloud double, becomes a library product whose canvas holds that photo.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import {
  launchBrowser,
  newContext,
  screenshot,
  serveCommand,
  signInAtOnce,
  skipEngineSetupIfAsked,
  startDoubles,
  startServe,
  watchPage,
} from './support/index.mjs'

test('a product photo becomes a stored product with its canvas seeded', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-start-'))
  const workspace = join(folder, 'workspace')
  const photos = join(folder, 'photos')
  mkdirSync(photos)
  const photo = join(photos, '保温杯 photo.png')
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=320x240', '-frames:v', '1', photo])

  const doubles = await startDoubles()
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [workspace, photo],
  })
  const browser = await launchBrowser()
  try {
    const context = await newContext(browser, { viewport: { width: 1440, height: 900 } })
    const page = await context.newPage()
    const errors = watchPage(page)
    await page.goto(serve.address)
    await signInAtOnce(page, doubles.control)
    await page.getByRole('button', { name: 'Choose folder' }).click()
    await skipEngineSetupIfAsked(page)

    await page.getByRole('button', { name: /Upload a product image to start/ }).click()
    await page.getByText('Product created successfully.').waitFor({ timeout: 120_000 })
    await screenshot(page, 'start-view-created')

    const products = await serveCommand(serve, 'list_library_products')
    assert.equal(products.length, 1)
    const [product] = products
    assert.equal(product.name, '双层保温杯')
    assert.ok(existsSync(product.baseImagePath), 'the base image is copied into the workspace')
    assert.ok(product.baseImagePath.startsWith(workspace), product.baseImagePath)

    const snapshotText = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } })
    assert.equal(typeof snapshotText, 'string')
    assert.ok(snapshotText.includes(JSON.stringify(product.baseImagePath).slice(1, -1)), snapshotText)
    assert.deepEqual(errors, [])
  } finally {
    await browser.close()
    await serve.stop()
    await doubles.stop()
    rmSync(folder, { recursive: true, force: true })
  }
})
