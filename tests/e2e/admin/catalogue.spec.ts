import { test, expect } from '../support/fixtures';
import { asOwner, loginAsOwner, openPage, PNG } from '../support/admin';

test('the owner adds a category and a goods item with a picture, then imports 1000 keys from a file', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);

  await openPage(page, shop, '/categories', '商品分类');
  await page.locator('[data-test=sort-add]').click();
  const dialog = page.getByRole('dialog', { name: '添加分类' });
  await dialog.locator(':is(input[data-test=field-name], [data-test=field-name] input)').fill('游戏点卡');
  await dialog.locator('[data-test=dialog-save]').click();
  await expect(page.locator('[data-test=sort-list]').getByRole('cell', { name: '游戏点卡' })).toBeVisible();
  await shot('categories');

  await openPage(page, shop, '/goods', '商品管理');
  await page.locator('[data-test=goods-add]').click();
  await expect(page.getByRole('heading', { name: '添加商品' })).toBeVisible();
  await page.locator(':is(input[data-test=field-name], [data-test=field-name] input)').fill('星河月卡');
  await page.locator('[data-test=field-sort]').click();
  await page.getByRole('option', { name: '游戏点卡' }).click();
  await page.locator(':is(input[data-test=field-price], [data-test=field-price] input)').fill('29.9');
  await page.locator('[data-test=image-file]').setInputFiles({ name: 'month-card.png', mimeType: 'image/png', buffer: PNG });
  await expect(page.locator('[data-test=image-preview]')).toHaveAttribute('src', /\/file\//);
  await shot('goods-form');
  await page.locator('[data-test=goods-save]').click();
  await expect(page.getByRole('heading', { name: '商品管理' })).toBeVisible();
  const row = page.locator('[data-test=goods-list] tr', { hasText: '星河月卡' });
  await expect(row).toContainText('¥29.90');
  await expect(row.locator('img')).toHaveAttribute('src', /\/file\//);

  const goods = await asOwner<{ list: { id: number; name: string; sort: number; image: string }[] }>(page, shop, '/api/goods/select', { word: '星河月卡' });
  expect(goods.list).toHaveLength(1);
  const sorts = await shop.api<{ list: { id: number; name: string }[] }>('/api/sort/select');
  expect(goods.list[0].sort).toBe(sorts.data.list.find((s) => s.name === '游戏点卡')?.id);

  await openPage(page, shop, '/keys', '卡密库存');
  await page.locator('[data-test=keys-import]').click();
  await page.locator('[data-test=import-goods]').click();
  await page.getByRole('option', { name: /星河月卡/ }).click();
  const keys = Array.from({ length: 1000 }, (_, i) => `MONTH-${String(i).padStart(4, '0')}-XQ7`);
  // Three repeats in the file: skipped by default.
  const file = [...keys, keys[0], keys[1], keys[2]].join('\r\n');
  await page.locator('[data-test=import-file]').setInputFiles({ name: 'keys.txt', mimeType: 'text/plain', buffer: Buffer.from(file) });
  await expect(page.locator('[data-test=import-count]')).toHaveText('待导入 1003 张');
  await page.locator('[data-test=import-submit]').click();
  await expect(page.locator('[data-test=import-result]')).toContainText('本次加入1003张卡密,成功：1000张,跳过重复：3张');
  await shot('keys-imported');
  await page.locator('[data-test=import-close]').click();
  await expect(page.locator('[data-test=keys-total]')).toHaveText('共 1000 张');
  await shot('keys-list');

  await openPage(page, shop, '/goods', '商品管理');
  await expect(page.locator('[data-test=goods-list] tr', { hasText: '星河月卡' })).toContainText('1000');
  await shot('goods-with-stock');
});
