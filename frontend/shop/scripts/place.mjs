// Moves the built page to the shop template and adds the small token pages.
import { copyFileSync, mkdirSync, renameSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.env.ORVANE_FRONTEND_OUT || resolve(here, '../dist');
mkdirSync(join(out, '模板'), { recursive: true });
renameSync(join(out, '网页/shop/index.html'), join(out, '模板/index.esp'));
mkdirSync(join(out, '网页/admin'), { recursive: true });
for (const name of readdirSync(resolve(here, '../static'))) {
  copyFileSync(resolve(here, '../static', name), join(out, '网页/admin', name));
}
