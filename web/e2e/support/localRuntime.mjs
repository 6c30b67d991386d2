// What a browser test of local tasks puts on disk before the application
// starts: its configuration (a runtime that is already running elsewhere, so
// nothing is started or installed), a product's workflow the way preparation
// leaves it installed, real images, and a desktop whose folder handler
// records what it was asked to open.
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'

// LoadImage → ImageInvert → SaveImage, with the placeholders the local
// executor fills.
export const INVERT_WORKFLOW = {
  1: { class_type: 'LoadImage', inputs: { image: '{{image}}' } },
  2: { class_type: 'ImageInvert', inputs: { image: ['1', 0] } },
  3: { class_type: 'SaveImage', inputs: { images: ['2', 0], filename_prefix: '{{output_prefix}}' } },
}

function writeJson(path, value) {
  mkdirSync(dirname(path), { recursive: true })
  writeFileSync(path, JSON.stringify(value))
}

// The runtime's interpreter for tests: the system Python with stand-ins of
// the NumPy and PyTorch the runtime ships, so the stack check that comes
// before a preparation passes without installing anything.
export function runtimeInterpreter(folder) {
  const modules = join(folder, 'modules')
  mkdirSync(join(modules, 'numpy'), { recursive: true })
  mkdirSync(join(modules, 'torch'), { recursive: true })
  writeFileSync(join(modules, 'numpy', '__init__.py'), "__version__ = '1.26.4'\n")
  writeFileSync(join(modules, 'torch', '__init__.py'), "__version__ = '2.5.1'\n\ndef tensor(values):\n    return list(values)\n")
  const python = join(folder, 'python3')
  writeFileSync(python, `#!/bin/sh\nPYTHONPATH=${JSON.stringify(modules)} exec /usr/bin/python3 "$@"\n`)
  chmodSync(python, 0o700)
  return python
}

// `.local/app_config.json` of a per-user folder: the engine is not started
// by the application (the ComfyUI double already runs), its files live in
// `runtimeRoot` (where the double keeps its input and output folders), and
// `python` stands in for the runtime's own interpreter, so the runtime
// counts as installed without a bundle.
export function writeAppConfig(appRoot, { runtimeRoot, python = '/usr/bin/python3' }) {
  writeJson(join(appRoot, '.local', 'app_config.json'), {
    runtime: { autostart_comfyui: false, runtime_root: runtimeRoot, python_path: python },
  })
}

// A product package's workflow as preparation leaves it: its
// `workspace.json` in the package's folder under the data root.
export function installWorkflow(appRoot, sourceEntry, prompt = INVERT_WORKFLOW) {
  writeJson(join(appRoot, '.local', 'data', 'product-packages', sourceEntry, 'workspace.json'), { prompt, version: 1 })
}

// The same workflow zipped as a package download serves it.
export function zippedWorkflow(folder, name, prompt = INVERT_WORKFLOW) {
  const source = join(folder, `${name}-source`)
  mkdirSync(source, { recursive: true })
  writeFileSync(join(source, 'workspace.json'), JSON.stringify({ prompt, version: 1 }))
  const archive = join(folder, `${name}.zip`)
  execFileSync('python3', [
    '-c',
    'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z: z.write(sys.argv[2], "workspace.json")',
    archive,
    join(source, 'workspace.json'),
  ])
  return readFileSync(archive)
}

// A system setting written into the application's database while it is
// not running (the scheduler reads its worker count once, at start).
export function writeSystemSetting(database, key, value) {
  execFileSync('python3', [
    '-c',
    'import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n' +
      'db.execute("INSERT INTO system_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", (sys.argv[2], sys.argv[3]))\n' +
      'db.commit()\n',
    database,
    key,
    value,
  ])
}

// A real image, made by ffmpeg: a solid colour of the given size.
export function writeImage(path, { width = 40, height = 30, colour = 'red' } = {}) {
  mkdirSync(dirname(path), { recursive: true })
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=${width}x${height}`, '-frames:v', '1', path])
  return path
}

// A photo with detail, for painting on.
export function writePhoto(path, { width = 640, height = 480 } = {}) {
  mkdirSync(dirname(path), { recursive: true })
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=s=${width}x${height}`, '-frames:v', '1', path])
  return path
}

// A desktop for the serve process: one handler for folders and web links
// that appends the arguments it was given (as Python's repr of the list) to
// a log, found through the XDG variables. No session bus, so a reveal falls
// back to opening the folder.
export function desktopStandIn(root) {
  mkdirSync(join(root, 'data', 'applications'), { recursive: true })
  mkdirSync(join(root, 'config'), { recursive: true })
  mkdirSync(join(root, 'empty'), { recursive: true })
  const log = join(root, 'opened')
  const recorder = join(root, 'record')
  writeFileSync(recorder, `#!/usr/bin/python3\nimport sys\nopen(${JSON.stringify(log)}, 'a').write(repr(sys.argv[1:]) + '\\n')\n`)
  chmodSync(recorder, 0o700)
  writeFileSync(
    join(root, 'data', 'applications', 'vantro-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n',
  )
  writeFileSync(
    join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vantro-recorder.desktop\n' +
      'x-scheme-handler/https=vantro-recorder.desktop\ninode/directory=vantro-recorder.desktop\n',
  )
  return {
    log,
    // Undefined removes a variable from the child's environment.
    environment: {
      XDG_DATA_HOME: join(root, 'data'),
      XDG_DATA_DIRS: '/usr/share',
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CONFIG_DIRS: join(root, 'empty'),
      XDG_CURRENT_DESKTOP: undefined,
      DISPLAY: undefined,
      WAYLAND_DISPLAY: undefined,
      DBUS_SESSION_BUS_ADDRESS: undefined,
    },
    // The complete lines logged so far.
    opened() {
      if (!existsSync(log)) return []
      return readFileSync(log, 'utf8').split('\n').filter((line) => line !== '')
    },
  }
}
