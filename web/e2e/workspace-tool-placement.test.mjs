// The image tools over a picture near the edges of the view, on the real
// executable and the doubles, in a 1440 × 900 window: with the picture at
// each edge and corner, the "Image tools" bar and every row and panel opened
// from it stand inside the canvas area and apart from each other; and in each
// of the seven languages no text of the bar or the panels is cut. Each test
// stores the document it starts from and opens the product anew.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { screenshot, serveCommand, signedInStart, startDoubles } from './support/index.mjs'

const LANGUAGES = ['en', 'zh-CN', 'zh-TW', 'es', 'pt', 'ja-JP', 'fr']
const texts = Object.fromEntries(
  LANGUAGES.map((language) => [language, JSON.parse(readFileSync(new URL(`../src/shared/i18n/locales/${language}.json`, import.meta.url)))]),
)

// The tools of the bar's default row, as the texts name them: a row of the
// bar, a panel beside the picture, or the crop's own row.
const ROWS = [
  ['removeBackground', 'removeBackground'],
  ['enhance', 'imageEnhance'],
  ['angleAdjust', 'angleAdjust'],
  ['translate', 'imageTranslate'],
]
const PANELS = [
  ['textEdit', (words) => words.productWorkspace.canvas.editText],
  ['freeEdit', (words) => words.productWorkspace.features.freeEdit],
]

const PICTURE = { width: 360, height: 280 }
const OCR_LINES = ['Warm light', 'Made of oak and linen, finished by hand']

let doubles
let run
let media
let product

before(async () => {
  doubles = await startDoubles()
  media = mkdtempSync(join(tmpdir(), 'vantro-e2e-tool-placement-'))
  const base = join(media, 'lamp.png')
  await doubles.control.makeImage(base, { ...PICTURE, pixel: [220, 60, 40] })
  run = await signedInStart({
    doubles,
    setUp: async (control) => {
      await control.workspaceCatalog()
      await control.profile({ startingBalance: 500 })
      // No local recogniser here: the cloud's reads the picture.
      await control.always('POST', '/ocr/workspace', {
        status: 200,
        body: JSON.stringify({ texts: OCR_LINES, regions: [] }),
        contentType: 'application/json',
      })
    },
  })
  product = await serveCommand(run.serve, 'create_product_with_base_image', {
    payload: { name: 'Desk lamp', sellingPoints: '', imagePath: base },
  })
})

after(async () => {
  await run?.stop()
  await doubles?.stop()
  if (media) rmSync(media, { recursive: true, force: true })
})

// The page in `language` at home, the product's document holding the
// picture at (x, y) of the canvas area at zoom 1; then the product opened
// from the library and the picture selected. Written while the product is
// closed, so no save of the page's overtakes it.
async function openWithPictureAt(language, at) {
  const { page, serve } = run
  const words = texts[language]
  await page.evaluate((locale) => localStorage.setItem('quorvel-app-locale', locale), language)
  await page.reload()
  await page.getByRole('navigation', { name: words.nav.mainNav }).waitFor({ timeout: 120_000 })
  const document = {
    zoomScale: 1,
    viewOffsetX: 0,
    viewOffsetY: 0,
    items: [{ assetPath: product.baseImagePath, assetName: 'lamp', mediaType: 'image', x: at.x, y: at.y, scaleX: 1, scaleY: 1 }],
  }
  await serveCommand(serve, 'save_product_workspace_snapshot', { payload: { productId: product.id, snapshotJson: JSON.stringify(document) } })
  await page.getByRole('navigation', { name: words.nav.mainNav }).getByRole('button', { name: new RegExp(`^${words.nav.productLibrary}`) }).click()
  await page.getByRole('button', { name: /Desk lamp/ }).click()
  const canvas = page.getByRole('region', { name: words.workspaceAccess.canvasRegion })
  await canvas.waitFor({ timeout: 90_000 })
  const box = await canvas.boundingBox()
  // The middle of the part of the picture in view.
  const left = Math.max(at.x, 0)
  const top = Math.max(at.y, 0)
  const right = Math.min(at.x + PICTURE.width, box.width)
  const bottom = Math.min(at.y + PICTURE.height, box.height)
  const press = { x: box.x + (left + right) / 2, y: box.y + (top + bottom) / 2 }
  await page.waitForFunction(([x, y]) => document.elementFromPoint(x, y)?.tagName === 'CANVAS', [press.x, press.y], { timeout: 90_000 })
  await page.mouse.click(press.x, press.y)
  const bar = page.getByRole('toolbar', { name: words.workspaceAccess.selectionBar })
  await bar.waitFor({ timeout: 90_000 })
  return { page, words, box, bar }
}

// Each edge and corner of the view, the picture standing a little past it.
function spots(box) {
  const xs = { left: -60, middle: (box.width - PICTURE.width) / 2, right: box.width - PICTURE.width + 60 }
  const ys = { top: -60, middle: (box.height - PICTURE.height) / 2, bottom: box.height - PICTURE.height + 60 }
  return Object.fromEntries(
    Object.entries(ys).flatMap(([row, y]) =>
      Object.entries(xs)
        .filter(([column]) => !(row === 'middle' && column === 'middle'))
        .map(([column, x]) => [row === 'middle' ? `${column} edge` : column === 'middle' ? `${row} edge` : `${row}-${column} corner`, { x, y }]),
    ),
  )
}

// The canvas area of the window, below the header and above the toolbar,
// before the product is open to measure it.
function canvasArea(page) {
  const viewport = page.viewportSize()
  return { width: viewport.width, height: viewport.height - 106 }
}

const SPOT_NAMES = ['top-left corner', 'top edge', 'top-right corner', 'left edge', 'right edge', 'bottom-left corner', 'bottom edge', 'bottom-right corner']

function assertInside(what, inner, outer) {
  const fits =
    inner.x >= outer.x - 0.5 &&
    inner.y >= outer.y - 0.5 &&
    inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5
  assert.ok(fits, `${what} ${JSON.stringify(inner)} is inside ${JSON.stringify(outer)}`)
}

function assertApart(what, a, b) {
  const apart = a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5
  assert.ok(apart, `${what}: ${JSON.stringify(a)} and ${JSON.stringify(b)} do not overlap`)
}

// The texts of `root` that do not show whole: an element whose content is
// wider than its box, a text that stands out of `root`, a placeholder or a
// chosen option wider than its field.
function cutTexts(root) {
  return root.evaluate((element) => {
    const outer = element.getBoundingClientRect()
    const measure = document.createElement('canvas').getContext('2d')
    const textWidth = (text, style) => {
      measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
      return measure.measureText(text).width
    }
    const inner = (node, style) => node.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
    const cut = []
    for (const node of [element, ...element.querySelectorAll('*')]) {
      if (!(node instanceof HTMLElement) || node.getClientRects().length === 0) continue
      const style = getComputedStyle(node)
      if (style.visibility === 'hidden') continue
      const own = [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim() !== '')
      const name = node.textContent.trim() || node.getAttribute('placeholder') || node.getAttribute('aria-label')
      if ((node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement) && node.value === '' && node.placeholder) {
        if (textWidth(node.placeholder, style) > inner(node, style) + 0.5) cut.push(`placeholder "${node.placeholder}"`)
        continue
      }
      if (node instanceof HTMLSelectElement) {
        const chosen = node.selectedOptions[0]?.textContent ?? ''
        // Room is kept for the arrow.
        if (textWidth(chosen, style) > inner(node, style) + 0.5) cut.push(`option "${chosen}"`)
        continue
      }
      if (!own) continue
      if (node.scrollWidth > node.clientWidth + 1 && style.overflowX !== 'visible') cut.push(`"${name}" scrolls`)
      if (style.textOverflow === 'ellipsis' && node.scrollWidth > node.clientWidth) cut.push(`"${name}" ends in an ellipsis`)
      const box = node.getBoundingClientRect()
      if (box.left < outer.left - 0.5 || box.right > outer.right + 0.5) cut.push(`"${name}" stands out of its bar or panel`)
    }
    return cut
  })
}

const boxOf = async (locator) => {
  const box = await locator.boundingBox()
  assert.ok(box, 'shown')
  return box
}

// Opens each tool from the bar in turn; `check` sees the bar and, for a
// panel, the panel, with its name; each is closed again before the next.
async function eachTool({ page, words, bar }, check) {
  const canvasWords = words.productWorkspace.canvas
  await check(`the default row`, bar, null)
  for (const [button, group] of ROWS) {
    await bar.getByRole('button', { name: canvasWords[button], exact: true }).click()
    await bar.getByRole('group', { name: words.productWorkspace.features[group] }).waitFor()
    await check(canvasWords[button], bar, null)
    await bar.getByRole('button', { name: canvasWords.back }).click()
    await bar.getByRole('button', { name: canvasWords.crop, exact: true }).waitFor()
  }
  for (const [button, regionName] of PANELS) {
    await bar.getByRole('button', { name: canvasWords[button], exact: true }).click()
    const panel = page.getByRole('region', { name: regionName(words) })
    await panel.waitFor()
    if (button === 'textEdit') await panel.getByRole('textbox', { name: OCR_LINES[0] }).waitFor({ timeout: 90_000 })
    await check(regionName(words), bar, panel)
    await panel.getByRole('button', { name: words.common.close }).click()
    await panel.waitFor({ state: 'detached' })
  }
  await bar.getByRole('button', { name: canvasWords.crop, exact: true }).click()
  const cancel = bar.getByRole('button', { name: canvasWords.cancel })
  await cancel.waitFor()
  await check(canvasWords.crop, bar, null)
  await cancel.click()
  await bar.getByRole('button', { name: canvasWords.crop, exact: true }).waitFor()
}

for (const spot of SPOT_NAMES) {
  test(`with the picture at the ${spot} the bar and each tool's row or panel stay inside the canvas and apart`, { timeout: 240_000 }, async () => {
    const { page } = run
    const opened = await openWithPictureAt('en', spots(canvasArea(page))[spot])
    // The picture stands where it was meant to: the canvas area is as large as assumed.
    assert.ok(Math.abs(opened.box.height - canvasArea(page).height) < 8, JSON.stringify(opened.box))
    await eachTool(opened, async (tool, bar, panel) => {
      const barBox = await boxOf(bar)
      assertInside(`${tool}: the bar`, barBox, opened.box)
      if (!panel) return
      const panelBox = await boxOf(panel)
      assertInside(`${tool}: the panel`, panelBox, opened.box)
      assertApart(tool, barBox, panelBox)
      if (spot === 'right edge') await screenshot(page, `tool-placement-right-edge-${tool.toLowerCase().replace(/\W+/g, '-')}`)
    })
  })
}

for (const language of LANGUAGES) {
  test(`in ${language} no text of the bar, its rows or the panels is cut`, { timeout: 240_000 }, async () => {
    const { page } = run
    const opened = await openWithPictureAt(language, spots(canvasArea(page))['right edge'])
    try {
      await eachTool(opened, async (tool, bar, panel) => {
        assert.deepEqual(await cutTexts(bar), [], `${tool}: the bar`)
        if (panel) assert.deepEqual(await cutTexts(panel), [], `${tool}: the panel`)
        if (language === 'fr' && panel) await screenshot(page, `tool-placement-fr-${tool.toLowerCase().replace(/\W+/g, '-')}`)
      })
    } finally {
      await page.evaluate(() => localStorage.setItem('quorvel-app-locale', 'en'))
    }
  })
}
