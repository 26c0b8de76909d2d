import { test, expect } from '../support/fixtures';
import { addKeyGoods, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

test('a registered buyer tops up by refill card, buys with the balance and finds the order', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `余额卡密${tag}`;
  await addKeyGoods(shop, { name: goodsName, price: 800, keys: [`BAL-${tag}-1`, `BAL-${tag}-2`] });
  const cards = await shop.admin<{ list: string[] }>('/api/refill-card/create', { word: 'E2E', money: 2000, nub: 1 });
  const user = `buyer${tag}`;

  // Register through the page; it logs the new buyer in.
  await page.goto(shop.url + '/#/reg');
  await page.getByLabel('账号').fill(user);
  await page.getByLabel('密码', { exact: true }).fill('secret123');
  await page.getByLabel('确认密码').fill('secret123');
  await page.getByLabel('QQ号').fill('123456');
  await shot('register');
  await page.getByRole('button', { name: '注册' }).last().click();
  await expect(page).toHaveURL(/#\/about$/);
  await expect(page.getByTestId('balance').first()).toHaveText('¥0.00');
  await shot('user-centre');

  // Top up with the refill card.
  await page.goto(shop.url + '/#/about/topup');
  await page.getByTestId('card-code').locator('input').fill(cards.list[0]);
  await page.getByRole('button', { name: '立即兑换' }).click();
  await expect(page.getByTestId('balance')).toHaveText('¥20.00');
  await shot('topped-up');

  // A wrong card is refused with the server's reason.
  await page.getByTestId('card-code').locator('input').fill('E2E-no-such-card');
  await page.getByRole('button', { name: '立即兑换' }).click();
  await expect(page.getByText(/充值失败/)).toBeVisible();

  // Buy with the balance.
  await page.goto(shop.url + '/');
  await page.getByTestId('goods-tile').filter({ hasText: goodsName }).click();
  await page.getByRole('radio', { name: /余额/ }).click();
  await shot('goods-balance');
  await page.getByRole('button', { name: '立即购买' }).click();
  await expect(page.getByTestId('order-state')).toHaveText('已完成');
  await expect(page.getByTestId('key')).toHaveText([/BAL-/]);
  const orderId = (await page.getByTestId('order-id').textContent())!.trim();
  await shot('result');

  // The order is in the buyer's list and the balance went down by the price.
  await page.goto(shop.url + '/#/about/orders');
  const card = page.getByTestId('order-card').filter({ hasText: orderId });
  await expect(card).toContainText(goodsName);
  await expect(card).toContainText('已完成');
  await shot('my-orders');
  await page.goto(shop.url + '/#/about/money');
  await expect(page.getByTestId('ledger')).toContainText(`购买${goodsName}`);
  await expect(page.getByTestId('ledger')).toContainText('充值卡充值');
  await expect(page.getByTestId('ledger')).toContainText('余额 ¥12.00');
  await shot('ledger');
});
