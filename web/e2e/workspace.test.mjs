// The product workspace on the real executable: a product made from the
// start view opens on its canvas with its base image, a picture is
// imported beside it and moved, the product renamed, and Back leads home.
// What the canvas shows is read back from the stored document and from
// what the page says about the selection, never through a hook in the page.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { test } from 'node:test'
import { serveCommand } from './support/command.mjs'
import { screenshot, signedInStart } from './support/index.mjs'

function picture(path, colour, size) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}`, '-frames:v', '1', path])
}

// Waits for the stored document to satisfy `holds`, as the page stores it
// on its own schedule.
// A document that never comes names what was stored instead.
async function storedUntil(serve, productId, holds, limitMs = 60_000) {
  const deadline = Date.now() + limitMs
  for (;;) {
    const text = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId } })
    const document = text ? JSON.parse(text) : null
    if (document && holds(document)) return document
    if (Date.now() > deadline) throw new Error(`the stored document never held what was waited for: ${text}`)
    await new Promise((resolve) => setImmediate(resolve))
  }
}

test('a product opens on its canvas, takes an imported picture, is renamed and leads back home', {
  timeout: 240_000,
}, async () => {
  const photos = mkdtempSync(join(tmpdir(), 'vantro-e2e-workspace-photos-'))
  const base = join(photos, 'lamp.png')
  const extra = join(photos, 'detail.png')
  picture(base, 'red', '320x240')
  picture(extra, 'blue', '200x100')
  const dropped = join(photos, 'dropped one.png')
  picture(dropped, 'purple', '120x90')
  const notes = join(photos, 'notes.txt')
  execFileSync('python3', ['-c', 'import sys; open(sys.argv[1], "w").write("not a picture")', notes])
  // Its first frames are black: the cover is a later, brighter one.
  const clip = join(photos, 'clip.webm')
  execFileSync('ffmpeg', [
    '-v', 'error', '-y',
    '-f', 'lavfi', '-i', 'color=c=black:s=320x180:d=0.3',
    '-f', 'lavfi', '-i', 'color=c=yellow:s=320x180:d=1.7',
    '-filter_complex', '[0:v][1:v]concat=n=2:v=1,format=yuv420p',
    '-c:v', 'libvpx', '-b:v', '1M', clip,
  ])

  // The start view's photo, then the two imports.
  const run = await signedInStart({ dialogAnswers: [base, [extra], [clip]] })
  try {
    const { page, serve, errors } = run
    // The start view makes the product and opens its workspace.
    await page.getByRole('button', { name: /Upload a product image to start/ }).click()
    const canvas = page.getByRole('region', { name: 'Product canvas' })
    await canvas.waitFor({ timeout: 120_000 })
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
    // The document the start view made holds the picture without a place
    // (it is centred when shown): waited for is the page's own, moved.
    const movedDocument = await storedUntil(serve, product.id, (document) => Math.abs((document.items[0]?.x ?? 0) - (centred.x + 60)) < 0.5)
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

    // Zoom in from the toolbar: the new view is stored.
    await page.getByRole('button', { name: 'Zoom in' }).click()
    await page.mouse.click(box.x + 10, box.y + 10)
    const zoomed = await storedUntil(serve, product.id, (document) => Math.abs(document.zoomScale - 1.1) < 1e-9)
    assert.equal(zoomed.items.length, 2)

    // Ctrl-wheel zooms by 1.02 about the pointer, and the view is stored once
    // the wheel rests.
    const pointer = { x: 300, y: 200 }
    await page.mouse.move(box.x + pointer.x, box.y + pointer.y)
    await page.keyboard.down('Control')
    await page.mouse.wheel(0, -100)
    await page.keyboard.up('Control')
    const wheeled = await storedUntil(serve, product.id, (document) => document.zoomScale > zoomed.zoomScale + 1e-9)
    assert.ok(Math.abs(wheeled.zoomScale - zoomed.zoomScale * 1.02) < 1e-9, `zoom ${wheeled.zoomScale}`)
    const fixedX = pointer.x - ((pointer.x - zoomed.viewOffsetX) / zoomed.zoomScale) * wheeled.zoomScale
    const fixedY = pointer.y - ((pointer.y - zoomed.viewOffsetY) / zoomed.zoomScale) * wheeled.zoomScale
    assert.ok(Math.abs(wheeled.viewOffsetX - fixedX) < 1e-6 && Math.abs(wheeled.viewOffsetY - fixedY) < 1e-6, JSON.stringify(wheeled))

    // A marquee over the whole canvas selects both; Delete asks about both.
    await page.mouse.move(box.x + 4, box.y + 4)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width - 4, box.y + box.height - 4, { steps: 6 })
    await page.mouse.up()
    await page.keyboard.press('Delete')
    const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
    await dialog.getByText('You are deleting 2 selected item(s). Also delete 2 file(s) on disk?。This cannot be undone.').waitFor()
    await screenshot(page, 'workspace-delete-two')
    await dialog.getByRole('button', { name: 'Cancel' }).click()

    // The imported picture alone, deleted with its file.
    const screenOf = (document, item, fx, fy) => ({
      x: box.x + document.viewOffsetX + (item.x + fx) * document.zoomScale,
      y: box.y + document.viewOffsetY + (item.y + fy) * document.zoomScale,
    })
    // A press on a member of a multiple selection moves them all: clear it
    // on empty canvas first.
    await page.mouse.click(box.x + box.width - 4, box.y + box.height - 4)
    const blue = screenOf(wheeled, wheeled.items[1], 100, 50)
    await page.mouse.click(blue.x, blue.y)
    await page.getByText('200 x 100').waitFor()
    await page.getByRole('button', { name: 'Delete' }).click()
    await dialog.getByRole('button', { name: 'Delete files too' }).click()
    await page.getByText('Selected items deleted.').waitFor()
    assert.equal(existsSync(extra), false)
    const afterDelete = await storedUntil(serve, product.id, (document) => document.items.length === 1)
    assert.equal(afterDelete.items[0].assetPath, product.baseImagePath)

    // A video gets a cover from its first bright frame.
    await page.getByRole('button', { name: 'Import' }).click()
    await page.getByText('Imported 1 asset(s).').last().waitFor()
    // The page may store the video before its cover is made; the cover follows.
    const withVideo = await storedUntil(serve, product.id, (document) => document.items.length === 2 && Boolean(document.items[1].coverDataUrl))
    assert.equal(withVideo.items[1].assetPath, clip)
    assert.equal(withVideo.items[1].mediaType, 'video')
    assert.match(withVideo.items[1].coverDataUrl ?? '', /^data:image\/jpeg;base64,/)
    await page.getByText('320 x 180').waitFor()
    await screenshot(page, 'workspace-video')

    // The video plays in place and its player closes.
    await page.getByRole('button', { name: 'Play video' }).click()
    const close = page.getByRole('button', { name: 'Close player' })
    await close.waitFor()
    await page.waitForFunction(() => [...document.querySelectorAll('video')].some((video) => video.controls && video.readyState >= 1))
    await screenshot(page, 'workspace-video-playing')
    await close.click()
    await close.waitFor({ state: 'detached' })

    // Files dropped from the file manager: the same picture twice (as an
    // address and as a path) is imported once, the text file is refused.
    const transfer = await page.evaluateHandle(
      ({ addresses, paths }) => {
        const data = new DataTransfer()
        data.setData('text/uri-list', `# from the file manager\r\n${addresses.join('\r\n')}`)
        data.setData('text/plain', paths.join('\n'))
        return data
      },
      { addresses: [pathToFileURL(dropped).href, pathToFileURL(notes).href], paths: [dropped] },
    )
    const at = { clientX: box.x + 700, clientY: box.y + 500 }
    await canvas.dispatchEvent('dragover', { dataTransfer: transfer, ...at })
    await page.getByText('Release to import image or video').waitFor()
    await screenshot(page, 'workspace-drop-highlight')
    await canvas.dispatchEvent('drop', { dataTransfer: transfer, ...at })
    await page.getByText('Added to canvas.').waitFor()
    await page.getByText('notes.txt: Images and videos only').waitFor()
    assert.equal(await page.getByText('Release to import image or video').count(), 0)
    const withDrop = await storedUntil(serve, product.id, (document) => document.items.length === 3)
    assert.deepEqual(withDrop.items[2].assetPath, dropped)

    // Pan mode moves the view by the pointer's travel.
    const pan = page.getByRole('button', { name: 'Pan' })
    await pan.click()
    assert.equal(await pan.getAttribute('aria-pressed'), 'true')
    await page.mouse.move(box.x + 600, box.y + 600)
    await page.mouse.down()
    await page.mouse.move(box.x + 650, box.y + 570, { steps: 4 })
    await page.mouse.up()
    const panned = await storedUntil(serve, product.id, (document) => document.viewOffsetX !== withVideo.viewOffsetX)
    assert.ok(Math.abs(panned.viewOffsetX - (withVideo.viewOffsetX + 50)) < 1e-6, `x ${panned.viewOffsetX}`)
    assert.ok(Math.abs(panned.viewOffsetY - (withVideo.viewOffsetY - 30)) < 1e-6, `y ${panned.viewOffsetY}`)
    assert.equal(panned.zoomScale, withVideo.zoomScale)
    await pan.click()
    assert.equal(await pan.getAttribute('aria-pressed'), 'false')

    // A corner pulls the picture larger about the opposite corner.
    const [red] = panned.items
    const redCentre = screenOf(panned, red, 160, 120)
    await page.mouse.click(redCentre.x, redCentre.y)
    await page.getByText('320 x 240').waitFor()
    const corner = screenOf(panned, red, 320, 240)
    await page.mouse.move(corner.x, corner.y)
    await page.mouse.down()
    await page.mouse.move(corner.x + 50, corner.y, { steps: 5 })
    await page.mouse.up()
    const resized = await storedUntil(serve, product.id, (document) => document.items[0].scaleX !== 1)
    // Pointer positions land on fractions of a pixel.
    assert.ok(Math.abs(resized.items[0].scaleX - (1 + (50 * 1.6) / 320)) < 1e-4, `scale ${resized.items[0].scaleX}`)
    assert.equal(resized.items[0].scaleY, resized.items[0].scaleX)
    assert.equal(resized.items[0].x, red.x)
    assert.equal(resized.items[0].y, red.y)
    await screenshot(page, 'workspace-resized')

    // Its menu puts it back at its natural size on screen.
    const resizedCentre = screenOf(resized, resized.items[0], 160, 120)
    await page.mouse.click(resizedCentre.x, resizedCentre.y, { button: 'right' })
    const menu = page.getByRole('menu')
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
      'Generate images',
      'Generate videos',
      'Original size',
      'Open in folder',
      'Set as base image',
      'Delete',
    ])
    await screenshot(page, 'workspace-menu')
    await menu.getByRole('menuitem', { name: 'Original size' }).click()
    await page.getByText('Restored to original size.').waitFor()
    const restored = await storedUntil(serve, product.id, (document) => document.items[0].scaleX !== resized.items[0].scaleX)
    assert.ok(Math.abs(restored.items[0].scaleX - 1 / restored.zoomScale) < 1e-9, `scale ${restored.items[0].scaleX}`)

    await page.getByRole('button', { name: 'Back to home' }).click()
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor()
    await screenshot(page, 'workspace-back-home')
    assert.deepEqual(errors, [])
  } finally {
    await run.stop()
    rmSync(photos, { recursive: true, force: true })
  }
})

test('a product opened from the library shows its stored cards; a running one cannot be deleted, a failed one leaves the canvas only', {
  timeout: 240_000,
}, async () => {
  const run = await signedInStart({ setUp: (control) => control.workspaceCatalog() })
  try {
    const { page, serve } = run
    const photo = join(run.folder, 'mug.png')
    picture(photo, 'green', '300x200')
    const product = await serveCommand(serve, 'create_product_with_base_image', {
      payload: { name: 'Travel mug', sellingPoints: '', imagePath: photo },
    })
    // Only a picture of the product's own folder can become its base image.
    const side = join(product.productDirPath, 'side.png')
    picture(side, 'white', '100x100')
    // The running card's task runs on in the cloud: the page looks it up
    // once it has opened, and a task it cannot find fails its card.
    await run.doubles.control.scriptProductTasks('cloud.product_set_image', { statuses: ['running'] })
    const [token] = (await run.doubles.control.tokens()).slice(-1)
    // The catalog arrives with the home page's synchronisation.
    let runningTask
    for (const end = Date.now() + 60_000; !runningTask; ) {
      try {
        runningTask = await serveCommand(serve, 'create_task', {
          payload: {
            productType: 'cloud.product_set_image',
            input: { image: photo, output_dir: product.productDirPath, prompt: 'on a desk', custom_base_name: 'Main product image' },
            accessToken: token,
          },
        })
      } catch (failure) {
        if (!/product not found/.test(String(failure?.message ?? failure)) || Date.now() > end) throw failure
        await new Promise((resolve) => setImmediate(resolve))
      }
    }
    const card = (childTaskId, status, x) => ({
      assetPath: `generating://${childTaskId}`,
      assetName: 'Main product image',
      mediaType: 'image',
      x,
      y: 40,
      scaleX: 1,
      scaleY: 1,
      generating: { parentTaskId: 'root-1', childTaskId, typeLabel: 'Main product image', status },
    })
    const stored = {
      zoomScale: 0.5,
      viewOffsetX: 0,
      viewOffsetY: 0,
      items: [
        { assetPath: product.baseImagePath, assetName: 'mug.png', mediaType: 'image', x: 1400, y: 100, scaleX: 1, scaleY: 1 },
        card(runningTask.id, 'pending', 40),
        card('task-failed', 'failed', 736),
        { assetPath: side, mediaType: 'image', x: 1400, y: 800, scaleX: 1, scaleY: 1 },
      ],
    }
    await serveCommand(serve, 'save_product_workspace_snapshot', { payload: { productId: product.id, snapshotJson: JSON.stringify(stored) } })

    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: /^Products/ }).click()
    await page.getByRole('button', { name: /Travel mug/ }).click()
    const canvas = page.getByRole('region', { name: 'Product canvas' })
    await canvas.waitFor({ timeout: 120_000 })
    const box = await canvas.boundingBox()
    // A card keeps its centre and shows 250 px wide at any zoom.
    const centreOf = (x) => ({ x: box.x + (x + 320) * 0.5, y: box.y + (40 + 320) * 0.5 })
    await screenshot(page, 'workspace-cards')

    const running = centreOf(40)
    await page.mouse.click(running.x, running.y)
    await page.keyboard.press('Delete')
    await page.getByText('This item cannot be deleted.').waitFor()

    // A running card has no menu.
    await page.mouse.click(running.x, running.y, { button: 'right' })
    assert.equal(await page.getByRole('menu').count(), 0)

    // A failed card's menu, from the keyboard, offers only Delete.
    const failed = centreOf(736)
    await page.mouse.click(failed.x, failed.y)
    await canvas.focus()
    await page.keyboard.press('Shift+F10')
    const menu = page.getByRole('menu')
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Regenerate', 'Delete'])
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })
    await page.getByRole('button', { name: 'Delete' }).click()
    const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' })
    await dialog.getByText('You are deleting this item. No local files to delete; items will be removed from canvas only.').waitFor()
    assert.equal(await dialog.getByRole('button', { name: 'Delete files too' }).isDisabled(), true)
    await dialog.getByRole('button', { name: 'Delete items' }).click()
    await page.getByText('Selected items deleted.').waitFor()

    const left = await storedUntil(serve, product.id, (document) => document.items.length === 3)
    assert.deepEqual(left.items[0], stored.items[0])
    assert.equal(left.items[1].assetPath, `generating://${runningTask.id}`)
    assert.deepEqual(left.items[1].generating, stored.items[1].generating)
    const cardSide = 640 * left.items[1].scaleX * 0.5
    assert.ok(Math.abs(cardSide - 250) < 1e-9, `card side ${cardSide}`)
    assert.equal(left.zoomScale, 0.5)
    assert.equal(left.items[2].assetPath, side)

    // Another picture becomes the base image: the native side rewrites the
    // document, the canvas shows that, and the next change is stored over it.
    const white = { x: box.x + (1400 + 50) * 0.5, y: box.y + (800 + 50) * 0.5 }
    await page.mouse.click(white.x, white.y, { button: 'right' })
    await page.getByRole('menuitem', { name: 'Set as base image' }).click()
    await page.getByText('New base image set.').waitFor()
    // The chosen file takes the base image's name and the old one moves aside.
    const rewritten = await serveCommand(serve, 'get_product_workspace_snapshot', { payload: { productId: product.id } })
    const paths = (document) => document.items.map((item) => item.assetPath)
    assert.equal(JSON.parse(rewritten).items[2].assetPath, product.baseImagePath)
    assert.notDeepEqual(paths(JSON.parse(rewritten)), paths(left))
    await page.mouse.move(white.x, white.y)
    await page.mouse.down()
    await page.mouse.move(white.x + 30, white.y, { steps: 3 })
    await page.mouse.up()
    const afterMove = await storedUntil(serve, product.id, (document) => document.items.some((item) => item.x === 1460))
    const before = JSON.parse(rewritten)
    assert.deepEqual(paths(afterMove), paths(before))
    assert.equal(afterMove.items.length, 3)
    await screenshot(page, 'workspace-rebased')

    // Back returns to the product library it was opened from.
    await page.getByRole('button', { name: 'Back to home' }).click()
    await page.getByRole('button', { name: /Travel mug/ }).waitFor()
    assert.deepEqual(run.errors, [])
  } finally {
    await run.stop()
  }
})
