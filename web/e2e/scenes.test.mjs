// The scene and model libraries on the real executable in serve mode, signed
// in through the cloud double: a picture the user has is imported as a scene,
// shown in the grid and deleted again with its file; without the cloud
// product a new item is refused with the catalog's reason.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { launchBrowser, screenshot, signInAtOnce, skipEngineSetupIfAsked, startDoubles, startServe, watchPage } from './support/index.mjs'

// A command called the way the page calls it, with the run's token.
function command(serve, name, body = {}) {
  const token = new URL(serve.address).searchParams.get('token')
  const payload = JSON.stringify(body)
  return new Promise((resolve, reject) => {
    const sent = request(
      `${serve.origin}/ipc/${name}`,
      {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          'Content-Length': Buffer.byteLength(payload),
          'X-Vantro-Token': token,
        },
      },
      (answer) => {
        let text = ''
        answer.setEncoding('utf8')
        answer.on('data', (chunk) => (text += chunk))
        answer.on('end', () => {
          if (answer.statusCode !== 200) reject(new Error(`${name}: ${answer.statusCode} ${text}`))
          else resolve(JSON.parse(text))
        })
      },
    )
    sent.on('error', reject)
    sent.end(payload)
  })
}

// Signed in with a fresh per-user folder; the file dialog answers the
// workspace folder first, then `dialogAnswers` in turn.
async function signedIn(t, dialogAnswers = []) {
  const folder = mkdtempSync(join(tmpdir(), 'vantro-e2e-scenes-'))
  const workspace = join(folder, 'workspace')
  const doubles = await startDoubles()
  const serve = await startServe({
    folder,
    cloudBaseUrl: doubles.addresses.cloudBaseUrl,
    dialogAnswers: [workspace, ...dialogAnswers],
  })
  const browser = await launchBrowser()
  t.after(async () => {
    await browser.close()
    await serve.stop()
    await doubles.stop()
    rmSync(folder, { recursive: true, force: true })
  })
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  const errors = watchPage(page)
  await page.goto(serve.address)
  await signInAtOnce(page, doubles.control)
  await page.getByRole('button', { name: 'Choose folder' }).click()
  await skipEngineSetupIfAsked(page)
  return { folder, workspace, doubles, serve, page, errors }
}

const nav = (page, name) =>
  page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name, exact: true })

test('a picture is imported as a scene, shown without Regenerate, and deleted with its file', async (t) => {
  const photos = mkdtempSync(join(tmpdir(), 'vantro-e2e-scene-photo-'))
  t.after(() => rmSync(photos, { recursive: true, force: true }))
  const photo = join(photos, 'beach.jpg')
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=skyblue:s=480x360', '-frames:v', '1', photo])
  const { serve, workspace, page, errors } = await signedIn(t, [photo])

  await nav(page, 'Scenes').click()
  await page.getByRole('heading', { name: 'Scenes' }).waitFor()
  await page.getByText('No scenes yet. Click Add scene to start generating.').waitFor()

  // The catalog of the double has no scene product: a new scene is refused
  // with the reason, and no dialog opens.
  await page.getByRole('button', { name: 'Add scene' }).click()
  await page.getByText('Product definition cloud.scene_generate not found').waitFor()
  assert.equal(await page.getByRole('dialog').count(), 0)

  await page.getByRole('button', { name: 'Import scene' }).click()
  const dialog = page.getByRole('dialog', { name: 'Import scene' })
  await dialog.getByRole('button', { name: 'Import', exact: true }).click()
  await page.getByText('Please enter a scene name').waitFor()
  await dialog.getByRole('textbox', { name: 'Scene name' }).fill('  Beach at noon ')
  await dialog.getByRole('button', { name: 'Choose scene image' }).click()
  await dialog.getByRole('img', { name: 'Scene image' }).waitFor()
  await screenshot(page, 'scenes-import-dialog')
  await dialog.getByRole('button', { name: 'Import', exact: true }).click()
  await page.getByText('Scene imported.').waitFor()
  assert.equal(await dialog.count(), 0)

  const card = page.getByRole('listitem').filter({ has: page.getByRole('button', { name: 'Beach at noon' }) })
  await card.waitFor()
  await page.getByText('1 scene(s) total').waitFor()
  assert.equal(await card.getByRole('button', { name: 'Regenerate' }).count(), 0)
  // The picture the card shows has loaded from the workspace copy.
  await card.getByRole('img', { name: 'Beach at noon' }).waitFor()
  assert.ok(await card.getByRole('img').evaluate((img) => img.complete && img.naturalWidth === 480))
  await screenshot(page, 'e2e-scenes')

  const [scene] = await command(serve, 'list_scene_library_items')
  assert.equal(scene.name, 'Beach at noon')
  assert.equal(scene.imported, true)
  assert.ok(scene.imagePath.startsWith(workspace), scene.imagePath)
  assert.ok(existsSync(scene.imagePath))
  assert.ok(existsSync(photo), 'the original stays where it was')

  // Its preview, and then its removal through the card's menu.
  await card.getByRole('button', { name: 'Beach at noon' }).click()
  const preview = page.getByRole('dialog', { name: 'Beach at noon' })
  await preview.getByRole('img', { name: 'Beach at noon' }).waitFor()
  await preview.getByRole('button', { name: 'Close' }).click()

  await card.click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  const confirm = page.getByRole('alertdialog', { name: 'Confirm delete' })
  await confirm.getByText('Delete 「Beach at noon」? The generated image file will also be removed.').waitFor()
  await screenshot(page, 'scenes-confirm-delete')
  await confirm.getByRole('button', { name: 'Delete' }).click()
  await page.getByText('Scene deleted.').waitFor()
  await page.getByText('No scenes yet. Click Add scene to start generating.').waitFor()
  assert.deepEqual(await command(serve, 'list_scene_library_items'), [])
  assert.ok(!existsSync(scene.imagePath), 'the scene file went with it')
  assert.deepEqual(errors, [])
})

test('the model library names what keeps it from generating', async (t) => {
  const { page, errors } = await signedIn(t)
  await nav(page, 'Models').click()
  await page.getByRole('heading', { name: 'Models' }).waitFor()
  await page.getByText('No models yet. Click Add model to start generating.').waitFor()
  await page.getByText('0 model(s) total').waitFor()
  await page.getByRole('button', { name: 'Add model' }).click()
  await page.getByText('Product definition cloud.model_generate not found').waitFor()
  assert.equal(await page.getByRole('dialog').count(), 0)
  await screenshot(page, 'e2e-models')
  assert.deepEqual(errors, [])
})
