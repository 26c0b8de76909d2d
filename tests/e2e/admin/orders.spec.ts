import { test, expect } from '../support/fixtures';
import { buy, loginAsOwner, makeBuyer, makeGoods, openPage } from '../support/admin';

test('a buyer’s order shows in the orders page; the owner delivers a manual order by hand and refunds another', async ({ page, shop, shot }) => {
  const buyer = await makeBuyer(shop, 100000);
  const keyed = await makeGoods(shop, { name: '季卡激活码', type: 1, price: 2990 });
  await shop.admin('/api/keys/add', { goods_id: keyed, list: ['SEASON-A1', 'SEASON-A2'] });
  const manual = await makeGoods(shop, { name: '代充服务', type: 5, price: 5000, api_parameter: '账号' });
  const keyedOrder = await buy(shop, buyer, keyed, 1);
  const manualOrder = await buy(shop, buyer, manual, 1, { api_parameter: JSON.stringify([{ name: '账号', data: 'player-42' }]) });

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/orders', '订单列表');
  const list = page.locator('[data-test=order-list]');
  const keyedRow = list.locator('tr', { hasText: keyedOrder });
  await expect(keyedRow).toContainText('季卡激活码');
  await expect(keyedRow).toContainText('已完成');
  await expect(keyedRow).toContainText('¥29.90');
  const manualRow = list.locator('tr', { hasText: manualOrder });
  await expect(manualRow).toContainText('处理中');
  await shot('orders');

  // The detail shows the delivered key.
  await keyedRow.getByRole('button', { name: '详情' }).click();
  await expect(page.locator('[data-test=order-detail]')).toContainText('SEASON-A1');
  await shot('order-detail');
  await page.keyboard.press('Escape');

  // Manual delivery from the work list of the manual goods.
  await openPage(page, shop, '/manual', '手动发货');
  await page.locator('[data-test=manual-goods]').click();
  await page.getByRole('option', { name: /代充服务/ }).click();
  await page.getByRole('button', { name: '搜索' }).click();
  const work = page.locator('[data-test=manual-list] tr', { hasText: manualOrder });
  await expect(work).toContainText('player-42');
  await shot('manual-work-list');
  await work.locator('[data-test=manual-deliver]').click();
  await page.locator(':is(textarea[data-test=manual-text], [data-test=manual-text] textarea)').fill('已为 player-42 充值 50 元');
  await page.locator('[data-test=manual-submit]').click();
  await expect(page.getByText('编辑成功！')).toBeVisible();

  // Refund of the other order, after the confirmation that names it.
  await openPage(page, shop, '/orders', '订单列表');
  await list.locator('tr', { hasText: keyedOrder }).locator('[data-test=order-refund]').click();
  const confirm = page.getByRole('dialog', { name: '退款' });
  await expect(confirm).toContainText(keyedOrder);
  await shot('refund-confirm');
  await confirm.getByRole('button', { name: '确认退款' }).click();
  await expect(list.locator('tr', { hasText: keyedOrder })).toContainText('已退款');
  await expect(list.locator('tr', { hasText: manualOrder })).toContainText('已完成');
  await shot('orders-after');

  const delivered = await shop.api<{ status: number; data: string }>('/api/order/info', { order_id: manualOrder }, buyer.token);
  expect(delivered.data.status).toBe(3);
  expect(delivered.data.data).toBe('已为 player-42 充值 50 元');
  const refunded = await shop.api<{ status: number }>('/api/order/info', { order_id: keyedOrder }, buyer.token);
  expect(refunded.data.status).toBe(6);
});
