import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The start-up page, its icon and mark live in static/; the page is the entry and static/ doubles as the
// public folder so that "/corvane-icon.svg" and "/corvane-mark.svg" keep their fixed names.
export default defineConfig({
  root: here('./static'),
  publicDir: here('./static'),
  base: '/',
  plugins: [tailwindcss(), svelte({ configFile: here('./svelte.config.js') })],
  resolve: {
    // The page sits in static/, the code beside it in src/.
    alias: [
      { find: /^\/src\//, replacement: `${here('./src')}/` },
      { find: '$lib', replacement: here('./src/lib') },
    ],
    // Unit tests run the client build of svelte, as the window does.
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
  },
  build: {
    outDir: here('./dist'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  server: { host: '127.0.0.1', fs: { allow: [here('.')] } },
  preview: { host: '127.0.0.1' },
  test: {
    root: here('.'),
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
