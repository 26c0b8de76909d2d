import { test, expect } from '../support/fixtures';
import { buy, loginAsOwner, makeBuyer, makeGoods } from '../support/admin';

test('the dashboard counts and charts the day’s order', async ({ page, shop, shot }) => {
  const buyer = await makeBuyer(shop, 10000);
  const goods = await makeGoods(shop, { name: '周卡', type: 2, price: 1250, keys: 'https://example.com/week' });
  await buy(shop, buyer, goods, 1);

  await loginAsOwner(page, shop);
  await expect(page.locator('[data-test=figure-orders]')).toContainText('1');
  await expect(page.locator('[data-test=figure-money]')).toContainText('¥12.50');
  await expect(page.locator('[data-test=latest-orders]')).toContainText('周卡');
  // Daily rows are written after midnight for the day before; today is the chart's live last point.
  await page.getByText('查看数据').click();
  // Thirty days, the days without a daily row at zero.
  await expect(page.locator('[data-test=trend-table] tbody tr')).toHaveCount(30);
  const today = page.locator('[data-test=trend-table] tbody tr').last();
  await expect(today).toContainText('今日');
  await expect(today.locator('td').nth(1)).toHaveText('1');
  await expect(today.locator('td').nth(2)).toHaveText('¥12.50');
  await expect(page.locator('canvas').first()).toBeVisible();
  await shot('dashboard');
});
