import { test, expect, type Page } from '../support/fixtures';
import { asOwner, loginAsOwner, openPage } from '../support/admin';
import type { Shop } from '../support/shop';

const field = (test: string) => `:is(input[data-test=${test}], [data-test=${test}] input)`;

/** A 120x90 PNG of one colour, drawn by the browser. */
async function picture(page: Page, colour: string): Promise<Buffer> {
  const data = await page.evaluate((fill) => {
    const canvas = document.createElement('canvas');
    canvas.width = 120;
    canvas.height = 90;
    const context = canvas.getContext('2d')!;
    context.fillStyle = fill;
    context.fillRect(0, 0, 120, 90);
    return canvas.toDataURL('image/png').split(',')[1];
  }, colour);
  return Buffer.from(data, 'base64');
}

async function addGoodsWithPicture(page: Page, shop: Shop, name: string, png: Buffer): Promise<string> {
  await openPage(page, shop, '/goods', '商品管理');
  await page.locator('[data-test=goods-add]').click();
  await expect(page.getByRole('heading', { name: '添加商品' })).toBeVisible();
  await page.locator(field('field-name')).fill(name);
  await page.locator('[data-test=field-sort]').click();
  await page.getByRole('option').first().click();
  await page.locator(field('field-price')).fill('9.9');
  await page.locator('[data-test=image-file]').setInputFiles({ name: 'goods.png', mimeType: 'image/png', buffer: png });
  const preview = page.locator('[data-test=image-preview]');
  await expect(preview).toHaveAttribute('src', /^\/file\/[0-9a-f]{32}\.png$/);
  const url = (await preview.getAttribute('src'))!;
  await page.locator('[data-test=goods-save]').click();
  await expect(page.getByRole('heading', { name: '商品管理' })).toBeVisible();
  return url;
}

test('two pictures uploaded as goods.png keep their own links; the grid shows their small versions', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  const red = await picture(page, '#d03a26');
  const blue = await picture(page, '#2563eb');
  const redUrl = await addGoodsWithPicture(page, shop, '红色礼品卡', red);
  const blueUrl = await addGoodsWithPicture(page, shop, '蓝色礼品卡', blue);
  expect(redUrl).not.toBe(blueUrl);
  for (const [url, bytes] of [[redUrl, red], [blueUrl, blue]] as const) {
    const served = Buffer.from(await (await fetch(shop.url + url)).arrayBuffer());
    expect(served.equals(bytes)).toBe(true);
  }

  // A refused upload leaves the field as it was.
  await page.goto(`${shop.url}/admin/index.html#/goods/edit`);
  await expect(page.getByRole('heading', { name: '添加商品' })).toBeVisible();
  await page.locator('[data-test=image-file]').setInputFiles({ name: 'page.html', mimeType: 'text/html', buffer: Buffer.from('<b>x</b>') });
  await expect(page.getByText('不允许上传此类型的文件')).toBeVisible();
  await expect(page.locator('[data-test=image-preview]')).toHaveCount(0);
  await expect(page.getByRole('textbox', { name: '商品图片' })).toHaveValue('');

  // The file page lists what is on the server, both goods.png among them.
  await openPage(page, shop, '/files', '文件管理');
  const rows = page.locator('[data-test=files-list] tr', { hasText: 'goods.png' });
  await expect(rows).toHaveCount(2);
  await shot('files');

  // The shop's grid shows each goods' own small picture, not the full upload.
  await page.goto(shop.url + '/');
  for (const [name, url] of [['红色礼品卡', redUrl], ['蓝色礼品卡', blueUrl]]) {
    const img = page.locator('[data-test=goods-tile]', { hasText: name }).locator('[data-test=goods-picture]');
    await img.scrollIntoViewIfNeeded();
    await expect(img).toHaveAttribute('src', url.replace(/\.png$/, '-s.jpg'));
    await expect.poll(() => img.evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
  }
  await shot('shop-grid');
  const goods = await asOwner<{ list: { name: string; image: string }[] }>(page, shop, '/api/goods/select', { word: '礼品卡' });
  expect(goods.list.map((g) => [g.name, g.image]).sort()).toEqual([['红色礼品卡', redUrl], ['蓝色礼品卡', blueUrl]].sort());
});
