/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The desktop shell serves the build from its own URL scheme (kavelo-app://ui/),
// so every asset path is relative and everything is bundled: Qt 6.4 cannot answer
// fetch() on that scheme.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    reportCompressedSize: true,
    modulePreload: { polyfill: false },
  },
  esbuild: { target: 'chrome102' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['src/testing/vitestSetup.ts'],
  },
});
