import { test, expect } from '../support/fixtures';
import { Phone, addKeyGoods, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

const WECHAT = 'com.tencent.mm';

test('code-pay shows the unique amount and completes when the phone reports it', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `扫码卡密${tag}`;
  const goodsId = await addKeyGoods(shop, { name: goodsName, price: 1000, keys: [`QR-${tag}-1`, `QR-${tag}-2`] });
  await shop.admin('/api/Kelpay/open', { id: 2, open: true });
  const phone = await Phone.pair(shop);
  // Another buyer paying the same price holds 10.00 first.
  const first = await shop.api<{ order_id: string }>('/api/order/add', { goods_id: goodsId, nub: 1, info: 'first@example.com' });
  const taken = await shop.api<{ money: number }>('/api/order/pay', { order_id: first.data.order_id, type: 10002 });
  expect(taken.data.money).toBe(1000);

  await page.goto(shop.url + '/');
  await page.getByTestId('goods-tile').filter({ hasText: goodsName }).click();
  await page.getByTestId('contact').locator('input').fill('qr@example.com');
  await page.getByRole('radio', { name: /微信/ }).click();
  await page.getByRole('button', { name: '立即购买' }).click();

  await expect(page.getByTestId('pay-amount')).toHaveText('¥10.01');
  await expect(page.getByText('请务必支付 ¥10.01，金额不符无法自动到账')).toBeVisible();
  await expect(page.getByTestId('countdown')).toHaveText(/^0[0-9]:[0-5][0-9]$/);
  await expect(page.getByRole('img', { name: '付款二维码' })).toBeVisible();
  await shot('qr');

  await phone.beat();
  const report = await phone.report(WECHAT, '10.01');
  expect(report.message).toBe('订单支付成功！');
  await expect(page).toHaveURL(/#\/goodsorder\?order_id=/);
  await expect(page.getByTestId('order-state')).toHaveText('已完成');
  await expect(page.getByTestId('key')).toHaveText([/QR-/]);
  await shot('paid');
});
