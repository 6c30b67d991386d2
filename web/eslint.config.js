import { defineConfig, globalIgnores } from 'eslint/config'
import { globals, js, tseslint } from 'vantro-page-lint'

// The page reaches the network and the native side only through the command
// layer (src/shared/commands): screens never call fetch or the bridge. The
// cloud client (src/shared/cloud) is the one other place that may fetch: it
// speaks to the cloud, never to the native side.
const COMMAND_LAYER = 'src/shared/commands/**'
const CLOUD_CLIENT = 'src/shared/cloud/**'
const THROUGH_COMMANDS = 'Go through a command module in src/shared/commands.'

const BRIDGE_CALL = {
  group: ['**/commands/bridge', '**/commands/bridge.ts'],
  importNames: ['call', 'findBridge'],
  message: `The native call belongs to the command layer. ${THROUGH_COMMANDS}`,
}

// The canvas engine stays inside the workspace canvas, so no other chunk
// grows by it.
const CANVAS_ENGINE = {
  group: ['konva', 'konva/*', 'react-konva', 'react-konva/*'],
  message: 'The canvas engine is used only under src/workspace/canvas.',
}

const commandLayerOnly = {
  'no-restricted-globals': [
    'error',
    { name: 'fetch', message: THROUGH_COMMANDS },
    { name: 'XMLHttpRequest', message: THROUGH_COMMANDS },
  ],
  'no-restricted-properties': [
    'error',
    ...['window', 'globalThis', 'self'].map((object) => ({ object, property: 'fetch', message: THROUGH_COMMANDS })),
  ],
  'no-restricted-imports': [
    'error',
    {
      patterns: [BRIDGE_CALL, CANVAS_ENGINE],
    },
  ],
  'no-restricted-syntax': [
    'error',
    {
      selector: "MemberExpression[property.name='__VANTRO_SHELL__']",
      message: `The window shell's bridge belongs to the command layer. ${THROUGH_COMMANDS}`,
    },
  ],
}

// The canvas's scene is plain TypeScript, so its rules are tested as tables
// on a scene alone: no React, no canvas engine, no page, no commands.
const SCENE_ONLY = 'The scene knows no React, Konva, page or command: the view and the shell do.'
const PLAIN_SCENE = {
  'no-restricted-imports': [
    'error',
    {
      patterns: [
        { group: ['react', 'react/*', 'react-dom', 'react-dom/*', 'konva', 'konva/*', 'react-konva', 'react-konva/*', 'sonner'], message: SCENE_ONLY },
        { group: ['**/shared/commands/*', '**/shared/i18n', '**/shared/i18n/*', '../view/*', '../*.tsx'], message: SCENE_ONLY },
      ],
    },
  ],
  'no-restricted-globals': [
    'error',
    ...commandLayerOnly['no-restricted-globals'].slice(1),
    ...['window', 'document', 'Image', 'requestAnimationFrame', 'setTimeout'].map((name) => ({ name, message: SCENE_ONLY })),
  ],
}

export default defineConfig(
  globalIgnores(['dist/**', 'lint/node_modules/**']),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['e2e/**', 'bench/**', 'scripts/**', 'lint/**', '*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  { rules: commandLayerOnly },
  {
    files: [COMMAND_LAYER],
    rules: {
      'no-restricted-globals': 'off',
      'no-restricted-properties': 'off',
      'no-restricted-imports': 'off',
      'no-restricted-syntax': 'off',
    },
  },
  {
    files: ['src/workspace/canvas/**'],
    rules: { 'no-restricted-imports': ['error', { patterns: [BRIDGE_CALL] }] },
  },
  {
    files: ['src/workspace/canvas/scene/**'],
    rules: PLAIN_SCENE,
  },
  {
    files: [CLOUD_CLIENT],
    rules: {
      'no-restricted-globals': 'off',
      'no-restricted-properties': 'off',
    },
  },
)
