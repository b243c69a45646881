import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';
import { loadSettings } from './src/lib/config/loadSettings';

const settings = loadSettings(import.meta.dirname);

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  define: { __VELMORA_SETTINGS__: JSON.stringify(settings) },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'jsdom'
  }
});
