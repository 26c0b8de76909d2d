// Front-end figures of a running shop: the gzipped JS+CSS of the initial load
// of "/" and "/admin/index.html", and the time until the goods grid of "/" is
// visible in headless chromium. Prints figures; asserts nothing.
//   node bench/frontend_bench.mjs --url http://127.0.0.1:8080 [--runs 5]
import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const require = createRequire(fileURLToPath(new URL('../tests/e2e/package.json', import.meta.url)));
const { chromium } = require('@playwright/test');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
};
const base = option('--url', 'http://127.0.0.1:8080').replace(/\/$/, '');
const runs = Number(option('--runs', '5'));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});

async function initialLoad(path) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const assets = [];
  page.on('response', (response) => {
    const type = response.request().resourceType();
    if (type === 'script' || type === 'stylesheet') assets.push(response);
  });
  await page.goto(base + path, { waitUntil: 'networkidle' });
  let js = 0;
  let css = 0;
  for (const response of assets) {
    const body = await response.body().catch(() => Buffer.alloc(0));
    const size = gzipSync(body, { level: 9 }).length;
    if (response.request().resourceType() === 'script') js += size;
    else css += size;
  }
  await context.close();
  return { js, css, files: assets.length };
}

async function gridTime() {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  const start = performance.now();
  await page.goto(base + '/', { waitUntil: 'commit' });
  await page.locator('[data-test="goods-grid"]').first().waitFor({ state: 'visible', timeout: 30_000 });
  const elapsed = performance.now() - start;
  await context.close();
  return elapsed;
}

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
for (const path of ['/', '/admin/index.html']) {
  const load = await initialLoad(path);
  console.log(
    `initial load ${path.padEnd(18)} JS ${kb(load.js).padStart(9)} + CSS ${kb(load.css).padStart(9)} = ${kb(load.js + load.css).padStart(9)} gzipped (${load.files} files)`,
  );
}
const times = [];
for (let i = 0; i < runs; i += 1) times.push(await gridTime());
times.sort((a, b) => a - b);
console.log(
  `goods grid visible on /        median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, best ${times[0].toFixed(0)} ms (${runs} cold loads, 390x844)`,
);
await browser.close();
