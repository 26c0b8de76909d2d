import { test, expect } from '../support/fixtures';
import { ADMIN_USER } from '../support/shop';
import { loginAsOwner } from '../support/admin';

test('the owner is refused with a wrong password and let in with the right one', async ({ page, shop, shot }) => {
  await page.goto(shop.url + '/admin');
  await expect(page).toHaveURL(/\/admin\/page\/user\/login\.html/);
  await page.locator(':is(input[data-test=login-user], [data-test=login-user] input)').fill(ADMIN_USER);
  await page.locator(':is(input[data-test=login-password], [data-test=login-password] input)').fill('not-the-password');
  await page.locator('[data-test=login-submit]').click();
  await expect(page.locator('[data-test=login-error]')).toBeVisible();
  await expect(page).toHaveURL(/login\.html/);
  await shot('login-refused');

  await loginAsOwner(page, shop);
  for (const group of ['概览', '商品', '订单', '用户', '资金', '支付', '内容', '系统'])
    await expect(page.locator('[data-test=nav]').getByText(group, { exact: true })).toBeVisible();
  await shot('dashboard-after-login');

  // Logging out ends the session: the app sends the owner back to the login page.
  await page.locator('[data-test=account-menu]').click();
  await page.locator('[data-test=logout]').click();
  await expect(page).toHaveURL(/login\.html/);
});
