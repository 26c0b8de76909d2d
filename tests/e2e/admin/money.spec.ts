import { test, expect } from '../support/fixtures';
import { loginAsOwner, makeBuyer, makeGoods, openPage } from '../support/admin';
import { ADMIN_PASSWORD, ADMIN_USER } from '../support/shop';

test('the owner confirms a payment by hand once, however often it is clicked', async ({ page, shop, shot }) => {
  const buyer = await makeBuyer(shop, 0);
  const goods = await makeGoods(shop, { name: '年卡激活码', type: 1, price: 3990 });
  await shop.admin('/api/keys/add', { goods_id: goods, list: ['YEAR-A1', 'YEAR-A2', 'YEAR-A3'] });
  const created = await shop.api<{ order_id: string }>('/api/goods/buy', { goods_id: goods, nub: 1 }, buyer.token);
  expect(created.code).toBe(0);
  const number = created.data.order_id;

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/orders', '订单列表');
  const row = page.locator('[data-test=order-list] tr', { hasText: number });
  await expect(row).toContainText('待付款');
  await row.locator('[data-test=order-confirm-paid]').click();
  await page.locator(':is(input[data-test=confirm-trade-no], [data-test=confirm-trade-no] input)').fill('BANK-20261214-01');
  await shot('confirm-paid');
  await page.locator('[data-test=confirm-submit]').click();
  await expect(page.getByText('确认收款成功，订单已完成')).toBeVisible();
  await expect(row).toContainText('已完成');

  // Twenty more clicks at once complete nothing more.
  // The page's log-in replaced the owner's earlier token.
  const owner = await shop.login(ADMIN_USER, ADMIN_PASSWORD, true);
  const repeats = await Promise.all(
    Array.from({ length: 20 }, () => shop.api('/api/order/confirm-paid', { order_id: number, trade_no: 'X' }, owner)),
  );
  expect(repeats.filter((reply) => reply.code === 0)).toHaveLength(0);
  expect(repeats.filter((reply) => reply.message === '订单已支付或已关闭')).toHaveLength(20);
  const info = await shop.api<{ status: number; keys: string }>('/api/order/info', { order_id: number }, buyer.token);
  expect(info.data.status).toBe(3);
  expect((info.data.keys.match(/YEAR-A/g) ?? []).length).toBe(1);
  await loginAsOwner(page, shop);
  await openPage(page, shop, '/orders', '订单列表');

  // The order's detail lists the confirmation with its operator.
  await row.getByRole('button', { name: '详情' }).click();
  await expect(page.locator('[data-test=order-actions]')).toContainText('确认收款');
  await expect(page.locator('[data-test=order-actions]')).toContainText('BANK-20261214-01');
  await shot('confirm-paid-detail');
  await page.keyboard.press('Escape');

  await openPage(page, shop, '/actions', '操作记录');
  await expect(page.locator('[data-test=action-log]')).toContainText(number);
  await shot('action-log');
});

test('an unmatched code-pay payment is attached to its order once', async ({ page, shop, shot }) => {
  const first = await shop.login(ADMIN_USER, ADMIN_PASSWORD, true);
  const bind = (await shop.api<{ key: string }>('/api/Kelpay/getcode', {}, first)).data;
  expect(bind.key).toBeTruthy();
  // Money arrived on the owner's phone that no pending payment asked for.
  const report = await shop.api('/api/Kelpay/pay', { key: bind.key, packages: 'com.tencent.mm', money: '12.34' });
  expect(report.message, JSON.stringify(report)).toBe('匹配订单失败');
  const buyer = await makeBuyer(shop, 0);
  const goods = await makeGoods(shop, { name: '月卡激活码', type: 1, price: 1234 });
  await shop.admin('/api/keys/add', { goods_id: goods, list: ['MONTH-A1', 'MONTH-A2'] });
  const created = await shop.api<{ order_id: string }>('/api/goods/buy', { goods_id: goods, nub: 1 }, buyer.token);
  const number = created.data.order_id;

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/unmatched', '未匹配付款');
  const row = page.locator('[data-test=unmatched-list] tr', { hasText: '¥12.34' });
  await expect(row).toContainText('待处理');
  await shot('unmatched');
  await row.locator('[data-test=unmatched-attach]').click();
  const prompt = page.getByRole('dialog', { name: '关联订单' });
  await prompt.locator('input').fill(number);
  await prompt.getByRole('button', { name: '确定' }).click();
  await expect(page.getByText('已关联订单并完成')).toBeVisible();
  await expect(row).toContainText('已关联订单');
  await expect(row.locator('[data-test=unmatched-attach]')).toHaveCount(0);
  await shot('unmatched-attached');

  // The page's log-in replaced the owner's earlier token.
  const owner = await shop.login(ADMIN_USER, ADMIN_PASSWORD, true);
  const list = await shop.api<{ list: { id: number; money: number }[] }>('/api/order/unmatched', {}, owner);
  const id = list.data.list.find((p) => p.money === 1234)!.id;
  const repeats = await Promise.all(
    Array.from({ length: 20 }, () => shop.api('/api/order/unmatched/attach', { id, order_id: number }, owner)),
  );
  expect(repeats.filter((reply) => reply.code === 0)).toHaveLength(0);
  expect(repeats.filter((reply) => reply.message === '该付款已处理或不存在')).toHaveLength(20);
  const info = await shop.api<{ status: number; keys: string }>('/api/order/info', { order_id: number }, buyer.token);
  expect(info.data.status).toBe(3);
  expect((info.data.keys.match(/MONTH-A/g) ?? []).length).toBe(1);
});
