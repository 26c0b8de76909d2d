// One fresh shop per test file: the journeys change stock, balances and
// settings, so files never share a data folder. Tests inside one file share
// it and run in order.
import { test as base, expect, type Page, type TestInfo } from '@playwright/test';
import { Shop } from './shop';

interface Current {
  file: string;
  shop: Shop | null;
}

export const test = base.extend<{ shop: Shop; shot: (name: string) => Promise<void> }, { current: Current }>({
  current: [
    async ({}, use) => {
      const current: Current = { file: '', shop: null };
      await use(current);
      await current.shop?.stop();
    },
    { scope: 'worker' },
  ],
  shop: async ({ current }, use, testInfo) => {
    if (current.file !== testInfo.file || !current.shop) {
      await current.shop?.stop();
      current.shop = await Shop.start();
      current.file = testInfo.file;
    }
    await use(current.shop);
  },
  // Saves a full-page screenshot of the current step as a test artefact.
  shot: async ({ page }, use, testInfo: TestInfo) => {
    let step = 0;
    await use(async (name: string) => {
      step += 1;
      const file = testInfo.outputPath(`${String(step).padStart(2, '0')}-${name}.png`);
      await page.screenshot({ path: file, fullPage: true });
      await testInfo.attach(name, { path: file, contentType: 'image/png' });
    });
  },
});

export { expect, type Page };
