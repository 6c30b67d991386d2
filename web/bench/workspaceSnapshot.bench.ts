// What a placeholder's completion costs the home page on a crowded canvas:
// completeSnapshotPlaceholder then dedupeSnapshotItems over 2,000 items, 200
// of them placeholders, beside two bare JSON.parse and JSON.stringify rounds
// of the same text (each helper parses and serialises once, so this is the
// floor). Aim: within 1.5× of the baseline, which no quadratic search meets.
//
//   npm run bench:page
import { bench, describe } from 'vitest'
import { completeSnapshotPlaceholder, dedupeSnapshotItems } from '../src/shared/workspaceSnapshot'

const ITEMS = 2000
const PLACEHOLDERS = 200

function crowdedCanvas(): string {
  const items = []
  for (let index = 0; index < ITEMS; index += 1) {
    const position = { x: 40 + (index % 2) * 696, y: 40 + Math.floor(index / 2) * 696, scaleX: 0.35, scaleY: 0.35 }
    // Every tenth item is a running task's placeholder, spread through the list.
    if (index % (ITEMS / PLACEHOLDERS) === 5) {
      const childTaskId = `task-${index.toString().padStart(5, '0')}-5c1e2a94`
      items.push({
        assetPath: `generating://${childTaskId}`,
        assetName: 'Main product image',
        mediaType: 'image',
        ...position,
        generating: { parentTaskId: 'group-7f3d', childTaskId, typeLabel: 'Main product image', status: 'pending' },
      })
    } else {
      const folder = index % 3 === 0 ? 'C:\\Users\\shop\\VANTRO\\products\\Ceramic mug 陶瓷杯\\outputs' : '/home/shop/VANTRO/products/mug/outputs'
      const separator = folder.startsWith('C:') ? '\\' : '/'
      items.push({ assetPath: `${folder}${separator}image-${index}.png`, assetName: `image-${index}.png`, mediaType: 'image', ...position })
    }
  }
  return JSON.stringify({ zoomScale: 0.42, viewOffsetX: 120, viewOffsetY: -80, items })
}

const text = crowdedCanvas()
// The last placeholder: the search for it walks the whole list.
const lastTask = `task-${(ITEMS - ITEMS / PLACEHOLDERS + 5).toString().padStart(5, '0')}-5c1e2a94`
const output = '/home/shop/VANTRO/products/mug/outputs/main-result.png'

// Vitest prints both rows and, in its summary, how many times faster one is.
describe(`completing a placeholder among ${ITEMS} items (${(text.length / 1024).toFixed(0)} KiB)`, () => {
  bench('baseline: two JSON.parse and JSON.stringify rounds', () => {
    JSON.stringify(JSON.parse(JSON.stringify(JSON.parse(text))))
  }, { time: 3000 })
  bench('measured: completeSnapshotPlaceholder + dedupeSnapshotItems', () => {
    dedupeSnapshotItems(completeSnapshotPlaceholder(text, lastTask, output, 'Main image'))
  }, { time: 3000 })
})
