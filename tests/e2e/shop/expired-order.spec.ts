import { test, expect } from '../support/fixtures';
import { addKeyGoods, sql, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

test('an expired order says so and offers to order again', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `过期卡密${tag}`;
  const goodsId = await addKeyGoods(shop, { name: goodsName, price: 500, keys: [`EXP-${tag}`] });
  const order = await shop.api<{ order_id: string }>('/api/order/add', { goods_id: goodsId, nub: 1, info: 'late@example.com' });
  expect(order.code).toBe(0);
  sql(shop, `UPDATE orders SET time_out = strftime('%s','now') - 5 WHERE order_id = '${order.data.order_id}';`);

  await page.goto(`${shop.url}/#/pay?order_id=${order.data.order_id}&type=10002&goods=${goodsId}`);
  const box = page.getByTestId('pay-expired');
  await expect(box).toContainText('订单已过期');
  await expect(box).toContainText('请重新下单');
  await shot('expired');
  await box.getByRole('button', { name: '重新下单' }).click();
  await expect(page.getByRole('heading', { name: goodsName })).toBeVisible();

  // An order the minute job already removed reads the same way.
  await page.goto(`${shop.url}/#/pay?order_id=1700000000000ABCDEFGHIJKL&type=10002`);
  await expect(page.getByTestId('pay-expired')).toContainText('订单已过期或不存在');
  await shot('gone');
});
