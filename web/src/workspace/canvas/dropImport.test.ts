// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { pathFromDropLine, pathsFromTransfer, uniqueDropPaths } from './dropImport'

describe('a dropped line as a path', () => {
  it.each([
    ['file:///home/me/My%20Photos/a%23b.png', '/home/me/My Photos/a#b.png'],
    ['file:///C:/Users/me/%E5%9B%BE.png', 'C:/Users/me/图.png'],
    ['file://server/share/a.png', '//server/share/a.png'],
    ['  "C:\\Users\\me\\a.png"  ', 'C:/Users/me/a.png'],
    ["'/tmp/quoted one.jpg'", '/tmp/quoted one.jpg'],
    ['"file:///tmp/x%20y.mp4"', '/tmp/x y.mp4'],
    ['/plain/path.webp', '/plain/path.webp'],
    ['# a comment of the uri-list', ''],
    ['   ', ''],
  ])('%s', (line, path) => {
    expect(pathFromDropLine(line)).toBe(path)
  })

  it('leaves repeats and blanks out, first kept', () => {
    expect(uniqueDropPaths(['/a.png', ' ', '/b.png', '/a.png', ''])).toEqual(['/a.png', '/b.png'])
  })
})

describe("a web-view drop's transfer", () => {
  const transfer = (data: Record<string, string>, files: { path?: string }[] = []) =>
    ({
      files: files as unknown as FileList,
      items: files.map((file) => ({ kind: 'file', getAsFile: () => file })) as unknown as DataTransferItemList,
      getData: (type: string) => {
        if (type === 'text') throw new Error('unsupported type')
        return data[type] ?? ''
      },
    }) as unknown as DataTransfer

  it('names each file once, from its path, its item and every address line', () => {
    const dropped = transfer(
      {
        'text/uri-list': '# dragged from the file manager\r\nfile:///tmp/a.png\r\nfile:///tmp/c%20d.mp4\r\n',
        'text/plain': '/tmp/a.png\n/tmp/e.txt',
      },
      [{ path: '/tmp/a.png' }, {}],
    )
    expect(pathsFromTransfer(dropped)).toEqual(['/tmp/a.png', '/tmp/c d.mp4', '/tmp/e.txt'])
  })

  it('names nothing when nothing usable came', () => {
    expect(pathsFromTransfer(transfer({ 'text/plain': '\n  \n# only a comment' }))).toEqual([])
    expect(pathsFromTransfer(null)).toEqual([])
  })
})
