/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { availableParallelism } from 'node:os'

// Records each module's rendered size per chunk beside Vite's manifest, for
// scripts/report-size.mjs; that script removes both before the page files
// are embedded.
function moduleSizes(): Plugin {
  return {
    name: 'vantro-module-sizes',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks: Record<string, Record<string, number>> = {}
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue
        chunks[output.fileName] = Object.fromEntries(
          Object.entries(output.modules).map(([id, module]) => [id, module.renderedLength]),
        )
      }
      this.emitFile({ type: 'asset', fileName: '.vite/modules.json', source: JSON.stringify(chunks) })
    },
  }
}

// The native build sets VANTRO_WEB_OUT_DIR so that each build folder embeds
// its own page build.
export default defineConfig({
  plugins: [react(), tailwindcss(), moduleSizes()],
  base: '/',
  build: {
    outDir: process.env.VANTRO_WEB_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    manifest: true,
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test-setup.ts'],
    // One worker more than there are cores: a worker often waits, on the
    // main process that transforms the modules it imports or on a timer, and
    // the spare one keeps the cores busy meanwhile. On two cores this runs
    // the suite about a fifth faster than one worker a core.
    maxWorkers: availableParallelism() + 1,
    // Bounds for a test that waits on events: a machine with two busy cores
    // renders a dialog many times slower than a desk machine, and a test
    // that would pass must not fail on the bound alone.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
