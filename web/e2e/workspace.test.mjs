// The product workspace on the real executable: a product made from the
// start view opens on its canvas with its base image, a picture is
// imported beside it and moved, the product renamed, and Back leads home.
// What the canvas shows is read back from the stored document and from
// what the page says about the selection, never through a hook in the page.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { serveCommand } from './support/command.mjs'
import { launchBrowser, screenshot, signInAtOnce, skipEngineSetupIfAsked, startDoubles, startServe, watchPage } from './support/index.mjs'

function picture(path, colour, size) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}`, '-frames:v', '1', path])
}

// Waits for the stored document to satisfy `holds`, as the page stores it
// on its own schedule.
async function storedUntil(serve, productId, holds) {
  for (;;) {
    const text = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } })
    const document = text ? JSON.parse(text) : null
    if (document && holds(document)) return document
    await new Promise((resolve) => setImmediate(resolve))
  }
}

test('a product opens on its canvas, takes an imported picture, is renamed and leads back home', { timeout: 240_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-workspace-'))
  const workspace = join(folder, 'workspace')
  const photos = join(folder, 'photos')
  mkdirSync(photos)
  const base = join(photos, 'lamp.png')
  const extra = join(photos, 'detail.png')
  picture(base, 'red', '320x240')
  picture(extra, 'blue', '200x100')

  const doubles = await startDoubles()
  const serve = await startServe({ folder, cloudBaseUrl: doubles.addresses.cloudBaseUrl, dialogAnswers: [workspace, base, [extra]] })
  const browser = await launchBrowser()
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    const page = await context.newPage()
    const errors = watchPage(page)
    await page.goto(serve.address)
    await signInAtOnce(page, doubles.control)
    await page.getByRole('button', { name: 'Choose folder' }).click()
    await skipEngineSetupIfAsked(page)

    // The start view makes the product and opens its workspace.
    await page.getByRole('button', { name: /Upload a product image to start/ }).click()
    const canvas = page.getByRole('region', { name: 'Product canvas' })
    await canvas.waitFor({ timeout: 60_000 })
    const [product] = await serveCommand(serve, 'list_library_products')
    await page.getByRole('button', { name: product.name }).waitFor()

    // The base image stands centred: a press at the canvas's centre selects
    // it, and the page shows its natural size.
    const box = await canvas.boundingBox()
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
    await page.getByText('320 x 240').waitFor()
    await screenshot(page, 'workspace-base-image')

    // Dragging it moves it, and the move is stored.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2 + 40, { steps: 5 })
    await page.mouse.up()
    const centred = { x: (box.width - 320) / 2, y: (box.height - 240) / 2 }
    const movedDocument = await storedUntil(serve, product.id, (document) => document.items[0]?.x !== centred.x)
    assert.equal(movedDocument.items.length, 1)
    const [moved] = movedDocument.items
    assert.equal(moved.assetPath, product.baseImagePath)
    assert.ok(Math.abs(moved.x - (centred.x + 60)) < 0.5, `x ${moved.x}`)
    assert.ok(Math.abs(moved.y - (centred.y + 40)) < 0.5, `y ${moved.y}`)

    // Import through the dialog: the picture lands in a free place, selected.
    await page.getByRole('button', { name: 'Import' }).click()
    await page.getByText('Imported 1 asset(s).').waitFor()
    await page.getByText('200 x 100').waitFor()
    const withImport = await storedUntil(serve, product.id, (document) => document.items.length === 2)
    assert.deepEqual(
      withImport.items.map((item) => [item.assetPath, item.mediaType]),
      [
        [product.baseImagePath, 'image'],
        [extra, 'image'],
      ],
    )
    await screenshot(page, 'workspace-imported')

    // Rename in the header.
    await page.getByRole('button', { name: product.name }).click()
    const name = page.getByRole('textbox', { name: 'Click to edit product name' })
    await name.fill('Reading lamp')
    await name.press('Enter')
    await page.getByText('Product name updated.').waitFor()
    const renamed = await serveCommand(serve, 'get_library_product', { payload: { id: product.id } })
    assert.equal(renamed.name, 'Reading lamp')

    // Zoom in from the toolbar: the stored view follows the next interaction.
    await page.getByRole('button', { name: 'Zoom in' }).click()
    await page.mouse.click(box.x + 10, box.y + 10)
    const zoomed = await storedUntil(serve, product.id, (document) => Math.abs(document.zoomScale - 1.1) < 1e-9)
    assert.equal(zoomed.items.length, 2)

    await page.getByRole('button', { name: 'Back to home' }).click()
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor()
    await screenshot(page, 'workspace-back-home')
    assert.deepEqual(errors, [])
  } finally {
    await browser.close()
    await serve.stop()
    await doubles.stop()
    rmSync(folder, { recursive: true, force: true })
  }
})
