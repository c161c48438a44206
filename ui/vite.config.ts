import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';

// public/theme-start.js must run before the first paint, as a classic script from a file
// (the page allows no inline scripts). Vite only bundles module scripts, so the tag is
// added here, at the end of the head, instead of being written into index.html.
function themeStartScript(): Plugin {
  return {
    name: 'velmora-theme-start',
    transformIndexHtml: {
      order: 'post',
      handler: () => [{ tag: 'script', attrs: { src: './theme-start.js' }, injectTo: 'head' }],
    },
  };
}

// The bundle is embedded into the executable and served from velmora://app/ or the dev
// server, so every path is relative and nothing is fetched from anywhere else.
export default defineConfig({
  plugins: [preact({ devtoolsInProd: false, prefreshEnabled: false }), themeStartScript()],
  base: './',
  logLevel: 'warn',
  build: {
    outDir: process.env.VELMORA_UI_OUT || 'dist',
    emptyOutDir: true,
    // Fonts and images stay files: data: URLs would hide them inside the CSS size.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    target: ['es2022', 'safari15', 'chrome110'],
  },
});
