import { readFileSync } from 'node:fs';
import { test, expect } from '../support/fixtures';
import { loginAsOwner, openPage } from '../support/admin';

test('the owner creates refill cards, copies them from the list and exports them', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  await openPage(page, shop, '/refill-cards', '充值卡');
  await page.locator('[data-test=cards-create]').click();
  const dialog = page.getByRole('dialog', { name: '生成充值卡' });
  await dialog.locator(':is(input[data-test=field-word], [data-test=field-word] input)').fill('VIP');
  await dialog.locator(':is(input[data-test=field-money], [data-test=field-money] input)').fill('50');
  await dialog.locator(':is(input[data-test=field-nub], [data-test=field-nub] input)').fill('5');
  await dialog.locator('[data-test=dialog-save]').click();

  const created = page.locator(':is(textarea[data-test=cards-created], [data-test=cards-created] textarea)');
  await expect(created).toBeVisible();
  const codes = (await created.inputValue()).split('\n');
  expect(codes).toHaveLength(5);
  for (const code of codes) expect(code).toMatch(/^VIP[a-zA-Z]{32}$/);
  await expect(page.locator('[data-test=card-list] tbody tr')).toHaveCount(5);
  await expect(page.locator('[data-test=card-list]')).toContainText('¥50.00');
  await shot('cards-created');

  const download = page.waitForEvent('download');
  await page.locator('[data-test=cards-export]').click();
  const file = await download;
  const text = new TextDecoder('gbk').decode(readFileSync(await file.path()));
  for (const code of codes) expect(text).toContain(code);
  expect(text).toContain('导出数量：5');
  await shot('cards-exported');
});
