import { test, expect } from '../support/fixtures';
import { buy, loginAsOwner, makeBuyer, makeGoods, openPage } from '../support/admin';

test('delivered keys show as a list with copy buttons; the orders list names the buyer and picks columns', async ({ page, shop, shot }) => {
  const buyer = await makeBuyer(shop, 100000);
  const goods = await makeGoods(shop, { name: '双卡套餐', type: 1, price: 1000 });
  await shop.admin('/api/keys/add', { goods_id: goods, list: ['PAIR-KEY-0001', 'PAIR-KEY-0002', 'PAIR-KEY-0003'] });
  const order = await buy(shop, buyer, goods, 2);

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/orders', '订单列表');
  const list = page.locator('[data-test=order-list]');
  const row = list.locator('tr', { hasText: order });
  await expect(row).toContainText('双卡套餐 × 2');
  await expect(row.locator('[data-test=order-buyer]')).toHaveText(buyer.name);

  // The column picker shows a hidden column and remembers it.
  await expect(list.getByRole('columnheader', { name: '付款时间' })).toHaveCount(0);
  await page.locator('[data-test=column-picker]').click();
  await page.locator('[data-test=column-choices]').getByText('付款时间').click();
  await expect(list.getByRole('columnheader', { name: '付款时间' })).toBeVisible();
  await page.reload();
  await expect(list.getByRole('columnheader', { name: '付款时间' })).toBeVisible();
  for (const always of ['状态', '买家', '联系方式', '支付方式', '金额', '下单时间'])
    await expect(list.getByRole('columnheader', { name: always, exact: true })).toBeInViewport();
  await shot('orders');

  await list.locator('tr', { hasText: order }).getByRole('button', { name: '详情' }).click();
  const detail = page.locator('[data-test=order-detail]');
  const lines = detail.locator('[data-test=key-line]');
  await expect(lines).toHaveCount(2);
  const keys = (await lines.allTextContents()).map((k) => k.trim());
  for (const key of keys) expect(key).toMatch(/^PAIR-KEY-000[123]$/);
  await expect(detail).not.toContainText('["');
  await expect(detail.locator('[data-test=copy-all-keys]')).toContainText('复制全部（2）');
  await shot('order-detail');
  await page.keyboard.press('Escape');

  // The delivery records list the same keys, one a line.
  await openPage(page, shop, '/deliveries', '出卡记录');
  const record = page.locator('[data-test=delivery-list] tr', { hasText: order });
  await expect(record).toContainText('2 张');
  await expect(record).not.toContainText('["');
  await record.locator('.el-table__expand-icon').click();
  await expect(page.locator('[data-test=delivery-list] [data-test=key-line]')).toHaveCount(2);
  await shot('deliveries');
});
