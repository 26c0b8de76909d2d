import { test, expect } from '../support/fixtures';
import { FakeEpay, addBuyer, addEpayChannel, addKeyGoods, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

test('the goods page says what stands in the way before an order is made', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `检查卡密${tag}`;
  const id = await addKeyGoods(shop, { name: goodsName, price: 1000, keys: [`CHK-${tag}-1`, `CHK-${tag}-2`] });
  const orders = async () => (await shop.admin<{ max?: number; nub?: number; list: unknown[] }>('/api/order/select', { page: 1, limit: 50 })).list.length;
  const before = await orders();

  // A guest on a shop without any payment channel is told so.
  await page.goto(`${shop.url}/#/goods/${id}`);
  await expect(page.getByRole('heading', { name: goodsName })).toBeVisible();
  await expect(page.getByTestId('no-payments')).toContainText('店主尚未设置收款方式');
  await shot('no-payments');

  // A buyer with ¥3.00 paying ¥20.00 from the balance sees the shortfall and a top-up button.
  const token = await addBuyer(shop, `short${tag}`);
  const found = await shop.admin<{ list: { id: number; name: string }[] }>('/api/user/select', { word: `short${tag}` });
  await shop.admin('/api/user/add', { id: found.list[0].id, money: 300 });
  await page.evaluate(([t, u]) => {
    localStorage.setItem('token', t);
    localStorage.setItem('user', u);
  }, [token, `short${tag}`]);
  await page.reload();
  await expect(page.getByRole('heading', { name: goodsName })).toBeVisible();

  // Above the stock the page says how many are left and keeps the number.
  const stepper = page.getByRole('spinbutton');
  await stepper.fill('5');
  await stepper.press('Tab');
  await expect(stepper).toHaveValue('5');
  await expect(page.getByTestId('stock-short')).toHaveText('库存仅剩 2 件，请减少购买数量');
  await shot('stock-short');

  await stepper.fill('2');
  await stepper.press('Tab');
  await expect(page.getByTestId('stock-short')).toHaveCount(0);
  await page.getByRole('radio', { name: /余额/ }).click();
  await expect(page.getByTestId('balance-short')).toContainText('还差 ¥17.00');
  await shot('balance-short');
  await page.getByRole('button', { name: '立即购买' }).click();
  await expect(page.getByText('余额不足，还差 ¥17.00')).toBeVisible();
  expect(await orders()).toBe(before);

  await page.getByTestId('balance-short').getByRole('button', { name: '去充值' }).click();
  await expect(page).toHaveURL(/#\/about\/topup\?money=1700/);
});

test('a pending order offers 继续付款 through its channel beside 重新下单', async ({ page, shop, shot }) => {
  const gateway = await FakeEpay.start();
  try {
    const tag = uniqueTag();
    const goodsName = `续付卡密${tag}`;
    await addKeyGoods(shop, { name: goodsName, price: 500, keys: [`CONT-${tag}-1`] });
    await addEpayChannel(shop, gateway, '续付易支付');
    const id = Number((await shop.admin<{ list: { id: number; name: string }[] }>('/api/goods/select', { word: goodsName })).list[0].id);

    await page.goto(`${shop.url}/#/goods/${id}`);
    await expect(page).toHaveTitle(new RegExp(`^${goodsName} - `));
    await page.getByTestId('contact').locator('input').fill('later@example.com');
    await page.getByRole('radio', { name: /续付易支付/ }).click();
    await page.getByRole('button', { name: '立即购买' }).click();
    await expect(page.getByRole('heading', { name: '测试收银台' })).toBeVisible();
    const orderId = [...gateway.submitted.keys()].pop()!;

    // The buyer leaves the gateway without paying and comes back to the order.
    await page.goto(`${shop.url}/#/goodsorder?order_id=${orderId}`);
    await expect(page.getByTestId('continue-info')).toContainText('续付易支付');
    await expect(page.getByTestId('continue-info')).toContainText('¥5.00');
    await expect(page.getByTestId('continue-info')).toContainText(/剩余 \d\d:\d\d/);
    await expect(page.getByRole('button', { name: '重新下单' })).toBeVisible();
    await shot('continue-pay');
    await page.getByTestId('continue-pay').click();
    await expect(page.getByRole('heading', { name: '测试收银台' })).toBeVisible();
    await page.getByRole('button', { name: '确认付款' }).click();
    await expect(page.getByTestId('order-state')).toHaveText('已完成');
  } finally {
    await gateway.stop();
  }
});
