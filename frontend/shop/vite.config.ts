import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import Components from 'unplugin-vue-components/vite';
import { VantResolver } from '@vant/auto-import-resolver';
import { resolve } from 'node:path';

// The build writes a tree shaped like the site folder: assets under
// 网页/shop/, and scripts/place.mjs moves the page to 模板/index.esp.
const out = process.env.ORVANE_FRONTEND_OUT || resolve(__dirname, 'dist');

export default defineConfig({
  base: '/shop/',
  plugins: [vue(), Components({ dts: false, resolvers: [VantResolver()] })],
  build: {
    outDir: resolve(out, '网页/shop'),
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2019',
    cssCodeSplit: true,
    chunkSizeWarningLimit: 400,
  },
  server: { proxy: { '/api': 'http://127.0.0.1:8080' } },
});
